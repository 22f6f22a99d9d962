/*
 * Unit tests for the marrick option-type layer, which turns a parameter description (JSON with a
 * "type" string and optional "enum_values" and "structured" keys) into a cli::ParamType and
 * converts command-line text with it. kind_of maps a produced type back to one of five kinds, and
 * failure runs convert and returns the BadParameter message. A repeated ("list<...>") parameter
 * comes back wrapped in DelimitedValues around its scalar type, and flatten_repeated then joins
 * the arrays produced by each occurrence. JsonValueTest gives each test a temporary directory for
 * files read through the "@path" form.
 */
#include "orvex/marrick.h"
#include "orvex/text_forms.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

using orvex::json;
namespace marrick = orvex::marrick;

namespace {

// The five type families the tests tell apart; Choice covers every CanonicalChoice whatever its
// choices.
enum class Kind { Int, Float, Text, Json, Choice };

// Framework types are recognised by shared_ptr equality with the singletons, so only those exact
// objects match. Anything unrecognised records a test failure and falls back to Text, so the
// caller's comparison still runs.
Kind kind_of(const cli::ParamTypePtr& t) {
  if (t == cli::int_type()) return Kind::Int;
  if (t == cli::float_type()) return Kind::Float;
  if (t == cli::text_type()) return Kind::Text;
  if (t == marrick::JSON_VALUE) return Kind::Json;
  // Choice types are built per parameter rather than shared, so they are recognised by their
  // dynamic class.
  if (dynamic_cast<const marrick::CanonicalChoice*>(t.get())) return Kind::Choice;
  ADD_FAILURE() << "unexpected option type " << t->name();
  return Kind::Text;
}

// The failure message of a conversion, or "" when it succeeded.
std::string failure(const cli::ParamTypePtr& type, const json& value) {
  try {
    type->convert(value, nullptr);
  } catch (const cli::BadParameter& e) {
    return e.what();
  }
  return "";
}

TEST(ClickType, ChosenFromTypeEnumAndStructured) {
  struct Case {
    json param;
    bool repeated;
    Kind kind;
  };
  // Each row holds a description, whether it is repeated, and the kind of its scalar type.
  // Examples: "Map" stays Text while "map" and "map<string, int>" give Json; "list<string" without
  // the closing bracket is still repeated, with Text items; an empty enum_values gives plain Text
  // rather than a Choice; a structured list<Object> is one Json value, not repeated.
  const Case cases[] = {
      {{{"type", "int"}}, false, Kind::Int},
      {{{"type", "unsigned int"}}, false, Kind::Int},
      {{{"type", "float"}}, false, Kind::Float},
      {{{"type", "string"}}, false, Kind::Text},
      {{{"type", "bool"}}, false, Kind::Text},
      {{{"type", "Object"}}, false, Kind::Json},
      {{{"type", "map"}}, false, Kind::Json},
      {{{"type", "map<string, int>"}}, false, Kind::Json},
      {{{"type", "Map"}}, false, Kind::Text},
      {{{"type", "AdCreative"}, {"structured", true}}, false, Kind::Json},
      {{{"type", "list<int>"}}, true, Kind::Int},
      {{{"type", "list<int>"}, {"structured", false}}, true, Kind::Int},
      {{{"type", "list<float>"}}, true, Kind::Float},
      {{{"type", "list<Object>"}, {"structured", true}}, false, Kind::Json},
      {{{"type", "list<map>"}}, true, Kind::Json},
      {{{"type", "list<string"}}, true, Kind::Text},
      {{{"type", "list<bool>"}}, true, Kind::Text},
      {{{"type", "string"}, {"enum_values", json::array()}}, false, Kind::Text},
      {{{"type", "string"}, {"enum_values", {"A", "B"}}}, false, Kind::Choice},
      {{{"type", "int"}, {"enum_values", {"1", "2"}}}, false, Kind::Choice},
      {{{"type", "list<string>"}, {"enum_values", {"A", "B"}}}, true, Kind::Choice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param.dump());
    EXPECT_EQ(marrick::is_repeated(c.param), c.repeated);
    // The scalar type is checked on its own and also through click_type, which must wrap it in
    // DelimitedValues exactly when the parameter is repeated.
    EXPECT_EQ(kind_of(marrick::_scalar_click_type(c.param)), c.kind);
    cli::ParamTypePtr t = marrick::click_type(c.param);
    auto delimited = std::dynamic_pointer_cast<const marrick::DelimitedValues>(t);
    EXPECT_EQ(delimited != nullptr, c.repeated);
    // For a repeated parameter, the kind is read from the wrapped inner type.
    EXPECT_EQ(kind_of(delimited ? delimited->inner() : t), c.kind);
  }
}

TEST(ClickType, MissingTypeFails) {
  // Without a "type" key both calls throw, even when enum_values is present.
  EXPECT_ANY_THROW(marrick::click_type(json{{"enum_values", {"A"}}}));
  EXPECT_ANY_THROW(marrick::is_boolean(json::object()));
}

TEST(ClickType, IsBooleanOnlyForExactBool) {
  EXPECT_TRUE(marrick::is_boolean({{"type", "bool"}}));
  EXPECT_FALSE(marrick::is_boolean({{"type", "Bool"}}));
  EXPECT_FALSE(marrick::is_boolean({{"type", "list<bool>"}}));
}

// Float conversion refuses every spelling of infinity and NaN tried here. "unsigned int" maps to
// the framework int type, so -3 is accepted.
TEST(ClickType, NumbersUseTheFrameworkConversionsAndRefuseNonFinite) {
  const auto f = marrick::click_type({{"type", "float"}});
  EXPECT_EQ(f->convert("1.5", nullptr), json(1.5));
  for (const char* bad : {"inf", "-inf", "nan", "Infinity", "x"})
    EXPECT_NE(failure(f, bad), "") << bad;
  const auto i = marrick::click_type({{"type", "unsigned int"}});
  EXPECT_EQ(i->convert("-3", nullptr), json(-3));
  EXPECT_NE(failure(i, "1.5"), "");
}

TEST(ClickType, RepeatedIntsFromCommasAndOccurrences) {
  const auto t = marrick::click_type({{"type", "list<int>"}});
  // Each occurrence converts to its own array ([1,2] and [3]), and flatten_repeated joins them in
  // order. One bad item fails its whole occurrence.
  json occurrences = json::array({t->convert("1,2", nullptr), t->convert("3", nullptr)});
  EXPECT_EQ(marrick::flatten_repeated(occurrences), json::array({1, 2, 3}));
  EXPECT_NE(failure(t, "1,x,3"), "");
}

TEST(CanonicalChoice, MatchesAnyCaseAndReturnsCanonicalCasing) {
  const auto t = std::make_shared<const marrick::CanonicalChoice>(
      std::vector<std::string>{"ACTIVE", "PAUSED"});
  for (const char* input : {"paused", "PAUSED", "PaUsEd"})
    EXPECT_EQ(t->convert(input, nullptr), json("PAUSED")) << input;
  // The error lists the canonical spellings, not the folded forms used for matching.
  const std::string message = failure(t, "deleted");
  EXPECT_NE(message.find("ACTIVE"), std::string::npos) << message;
  EXPECT_NE(message.find("PAUSED"), std::string::npos) << message;
  EXPECT_EQ(message.find("paused"), std::string::npos) << message;
  EXPECT_EQ(t->metavar(), "[ACTIVE|PAUSED]");
}

// Full case folding turns the sharp s into "ss", so "straße" matches "STRASSE"; simple
// lower-casing would leave that letter unchanged.
TEST(CanonicalChoice, UsesFullCaseFolding) {
  const auto t =
      std::make_shared<const marrick::CanonicalChoice>(std::vector<std::string>{"STRASSE"});
  EXPECT_EQ(t->convert("stra\u00dfe", nullptr), json("STRASSE"));
  EXPECT_EQ(t->convert("Strasse", nullptr), json("STRASSE"));
  EXPECT_EQ(marrick::casefold("Stra\u00dfe"), "strasse");
  // A capital sigma folds to the ordinary small sigma, not the word-final form.
  EXPECT_EQ(marrick::casefold("\u03a3\u0391"), "\u03c3\u03b1");
}

// Both choices fold to the same key. The one listed later is returned for every spelling, even the
// exact casing of the earlier one.
TEST(CanonicalChoice, LaterOfTwoCaseVariantsWins) {
  const auto t = std::make_shared<const marrick::CanonicalChoice>(
      std::vector<std::string>{"Foo", "FOO"});
  for (const char* input : {"Foo", "foo", "FOO"})
    EXPECT_EQ(t->convert(input, nullptr), json("FOO")) << input;
}

TEST(DelimitedValues, SplitsStripsAndDropsEmpties) {
  const auto t = std::make_shared<const marrick::DelimitedValues>(cli::text_type());
  struct Case {
    json input;
    json expected;
  };
  // Input is split on commas, each piece is trimmed, and empty pieces are dropped. So "" and " ,
  // ," give an empty array, not one empty item.
  const Case cases[] = {
      {" a , ,b,, ", json::array({"a", "b"})},
      {"", json::array()},
      {" , ,", json::array()},
      {"one", json::array({"one"})},
  };
  for (const auto& c : cases) EXPECT_EQ(t->convert(c.input, nullptr), c.expected) << c.input;
  // A typed item (a default) is one item, converted by the inner type.
  const auto ints = std::make_shared<const marrick::DelimitedValues>(cli::int_type());
  // A value that is not a string, such as a default of 7, is not split; the inner type converts it
  // as a single item.
  EXPECT_EQ(ints->convert(7, nullptr), json::array({7}));
  EXPECT_EQ(ints->convert("7, 8", nullptr), json::array({7, 8}));
  // The wrapper reports its inner type's name and metavar, so help text shows the item type.
  EXPECT_EQ(t->name(), cli::text_type()->name());
  EXPECT_EQ(t->metavar(), cli::text_type()->metavar());
}

TEST(DelimitedValues, ConvertsEachItemWithItsChoice) {
  const auto t = marrick::click_type(
      {{"type", "list<string>"}, {"enum_values", {"ACTIVE", "PAUSED", "ARCHIVED"}}});
  // Each item is matched case-insensitively on its own, and a single unknown item fails the whole
  // value.
  EXPECT_EQ(t->convert("active, Paused", nullptr), json::array({"ACTIVE", "PAUSED"}));
  EXPECT_NE(failure(t, "ACTIVE,bogus"), "");
  EXPECT_EQ(t->metavar(), "[ACTIVE|PAUSED|ARCHIVED]");
}

TEST(DelimitedValues, CompletesOnlyAfterTheLastComma) {
  const auto t = marrick::click_type(
      {{"type", "list<string>"}, {"enum_values", {"ACTIVE", "PAUSED", "ARCHIVED"}}});
  std::vector<std::string> offered;
  // Only the text after the last comma ("A") is completed. Items already given do not narrow the
  // offer, and matches come back as bare items in listed order.
  for (const auto& item : t->shell_complete("PAUSED,A")) offered.push_back(item.value);
  EXPECT_EQ(offered, (std::vector<std::string>{"ACTIVE", "ARCHIVED"}));
  offered.clear();
  for (const auto& item : t->shell_complete("P")) offered.push_back(item.value);
  EXPECT_EQ(offered, (std::vector<std::string>{"PAUSED"}));
}

TEST(FlattenRepeated, Table) {
  struct Case {
    json input;
    json expected;
  };
  // Flattening goes one level deep: empty occurrences vanish and objects inside are kept whole. A
  // string element is split into its characters, so ["ab"] gives ["a","b"]. A non-array input or a
  // number element throws.
  const Case cases[] = {
      {json::array(), json::array()},
      {json::array({json::array(), json::array({1}), json::array()}), json::array({1})},
      {json::array({json::array({"a", "b"}), json::array({"c"})}), json::array({"a", "b", "c"})},
      {json::array({json::array({json{{"k", 1}}})}), json::array({json{{"k", 1}}})},
      {json::array({"ab"}), json::array({"a", "b"})},
  };
  for (const auto& c : cases) EXPECT_EQ(marrick::flatten_repeated(c.input), c.expected) << c.input;
  EXPECT_ANY_THROW(marrick::flatten_repeated(json(5)));
  EXPECT_ANY_THROW(marrick::flatten_repeated(json::array({5})));
}

// Before each test, creates a directory under the system temp directory named after the process
// id; TearDown removes it with everything inside.
class JsonValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("marrick_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is returned. Binary mode keeps bytes such as an embedded NUL exactly.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(JsonValueTest, ParsesInlineText) {
  const auto& t = marrick::JSON_VALUE;
  EXPECT_EQ(t->name(), "json");
  // The dump comparison shows that object keys keep their written order, b before a.
  EXPECT_EQ(t->convert(R"({"b": 1, "a": [true]})", nullptr).dump(), R"({"b":1,"a":[true]})");
  EXPECT_EQ(t->convert("[1, 2]", nullptr), json::array({1, 2}));
  EXPECT_EQ(t->convert("3", nullptr), json(3));
  EXPECT_EQ(t->convert("\"s\"", nullptr), json("s"));
  EXPECT_EQ(t->convert("null", nullptr), json(nullptr));
  const json given_default = json{{"kept", true}};
  // A value that is already JSON, such as a default, is returned unchanged rather than parsed as
  // text.
  EXPECT_EQ(t->convert(given_default, nullptr), given_default);
}

TEST_F(JsonValueTest, ReadsAFileAfterAt) {
  const std::string path = write("spec.json", "{\"name\": \"caf\u00e9\"}\n");
  // A leading @ makes the rest a file path whose contents are parsed; UTF-8 text and a trailing
  // newline are accepted.
  EXPECT_EQ(marrick::JSON_VALUE->convert("@" + path, nullptr), json({{"name", "caf\u00e9"}}));
}

TEST_F(JsonValueTest, KeepsWideIntegersAndValuesAtTheDepthBound) {
  // An integer too wide for 64 bits keeps all its digits, as text_form shows.
  const json wide = marrick::JSON_VALUE->convert(json("{\"n\": 123456789012345678901234567890}"), nullptr);
  EXPECT_EQ(orvex::text_form(wide), "{'n': 123456789012345678901234567890}");
  // Exactly 1000 levels of nesting read from a file are accepted; the next test shows 1001
  // refused.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(marrick::JSON_VALUE->convert(json("@" + write("deep.json", deep)), nullptr).dump(), deep);
}

TEST_F(JsonValueTest, RefusesWithOneMessageShape) {
  const std::string bad_file = write("bad.json", "{oops");
  // The explicit length of 15 keeps the NUL and the bytes after it, which the C-string constructor
  // would cut off.
  const std::string nul_file = write("nul.json", std::string("{\"a\":1}\0garbage", 15));
  struct Case {
    std::string input;
    std::string contains;
  };
  // Every refusal has the same prefix plus a reason, whether the cause is parsing, number range,
  // the file system, an embedded NUL, the nesting limit or the 64 MiB size limit. /dev/zero never
  // ends, so it reaches the size limit.
  const Case cases[] = {
      {"{bad", "parse error"},
      {"1 2", "parse error"},
      {"1e400", "number overflow"},
      {"[-1e400]", "number overflow"},
      {"NaN", "parse error"},
      {"Infinity", "parse error"},
      {"@", "No such file or directory"},
      {"@" + (dir_ / "missing.json").string(), "No such file or directory"},
      {"@" + dir_.string(), "Is a directory"},
      {"@" + bad_file, "parse error"},
      {"@" + nul_file, "a NUL byte"},
      {std::string(1001, '[') + std::string(1001, ']'), "nested deeper than 1000 levels"},
      {"@/dev/zero", "file is longer than 64 MiB: '/dev/zero'"},
  };
  for (const auto& c : cases) {
    const std::string message = failure(marrick::JSON_VALUE, c.input);
    EXPECT_EQ(message.rfind("invalid JSON value: ", 0), 0u) << c.input << ": " << message;
    EXPECT_NE(message.find(c.contains), std::string::npos) << c.input << ": " << message;
    // The JSON library's own exception tag must not leak into the message.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

}  // namespace
