// The one JSON reader, the object type it builds and the answer scan for "error".
#include <gtest/gtest.h>

#include <string>

#include "fake_transport.h"
#include "orvex/json_object.h"
#include "orvex/json_reader.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace {

using orvex::json;
using orvex::JsonReadError;
using orvex::read_json;

std::string nested(size_t depth, const std::string& core = "1") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += core;
  for (size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

std::string refusal(const std::string& text, JsonReadError::Kind* kind = nullptr) {
  try {
    read_json(text);
  } catch (const JsonReadError& e) {
    if (kind) *kind = e.kind();
    return e.what();
  }
  return "(accepted)";
}

TEST(JsonReader, KeepsMemberOrderAndTheFirstPlaceOfARepeatedKey) {
  struct Case {
    std::string text, compact;
  };
  std::string wide = "{";  // crosses the size from which keys are hashed
  std::string wide_compact = "{";
  for (int i = 40; i > 0; --i) {
    wide += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    wide_compact += "\"k" + std::to_string(i) + "\":" + (i == 7 ? "\"last\"" : std::to_string(i)) + ",";
  }
  wide += "\"k7\": \"last\"}";
  wide_compact.back() = '}';
  const Case cases[] = {
      {R"({"z": 1, "a": 2, "m": {"y": null, "b": [true, false]}})", R"({"z":1,"a":2,"m":{"y":null,"b":[true,false]}})"},
      {R"({"a": 1, "b": 2, "a": 3})", R"({"a":3,"b":2})"},
      {wide, wide_compact},
      {" \t\n[1, -2, 2.5, \"x\"] \r\n", R"([1,-2,2.5,"x"])"},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_json(c.text).dump(), c.compact) << c.text;
}

TEST(JsonReader, RefusesWhatIsNotOneJsonValue) {
  using Kind = JsonReadError::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string contains;
  };
  const Case cases[] = {
      {std::string("{\"a\":1}\0garbage", 15), Kind::Syntax, "line 1, column 8: syntax error: a NUL byte"},
      {std::string("[1,\n\0]", 6), Kind::Syntax, "line 2, column 1"},
      {std::string("\"a\0\"", 4), Kind::Syntax, "NUL byte"},
      {std::string("\0", 1), Kind::Syntax, "NUL byte"},
      {"{\"a\":1}x", Kind::Syntax, "expected end of input"},
      {"", Kind::Syntax, "unexpected end of input"},
      {"NaN", Kind::Syntax, "syntax error"},
      {"1e400", Kind::Syntax, "number overflow"},
      {"1" + std::string(400, '0'), Kind::Syntax, "number overflow"},
      {nested(1001), Kind::TooDeep, "nested deeper than 1000 levels"},
      {nested(1001, "{}"), Kind::TooDeep, "nested deeper than 1000 levels"},
      {std::string(100000, '['), Kind::TooDeep, "nested deeper than 1000 levels"},
      {std::string(orvex::JSON_MAX_BYTES + 1, ' '), Kind::TooLong, "longer than 64 MiB"},
  };
  for (const auto& c : cases) {
    Kind kind{};
    const std::string message = refusal(c.text, &kind);
    EXPECT_NE(message.find(c.contains), std::string::npos) << c.text.substr(0, 40) << ": " << message;
    EXPECT_EQ(kind, c.kind) << c.text.substr(0, 40);
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

// Everything within the bound is copied, written in every form, scrubbed and destroyed
// (under the sanitizers too, where stack frames are larger).
TEST(JsonReader, ValueAtTheDepthBoundSurvivesEveryUse) {
  const json value = read_json(nested(1000, "\"tok-secret-123\""));
  json copy = value;
  EXPECT_EQ(copy, value);
  EXPECT_EQ(orvex::json_text(copy).find("[\n  {\n    \"k\": [\n"), 0u);
  EXPECT_EQ(orvex::canonical_json_text(copy).back(), '\n');
  const std::string text = orvex::text_form(copy);
  EXPECT_EQ(text.substr(0, 9), "[{'k': [{");
  EXPECT_NE(trellan_business::encode_value("v", copy)->find("tok-secret-123"), std::string::npos);

  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->secret_value = "tok-secret-123";
  fake->reply_text("{\"error\": {\"message\": \"m\"}, \"x\": " + nested(999, "\"tok-secret-123\"") + "}", 400);
  trellan_business::Api api(fake);
  try {
    api.call("GET", {"1"});
    FAIL() << "no error";
  } catch (const trellan_business::TrellanRequestError& e) {
    const json scrubbed = e.body();
    EXPECT_EQ(orvex::json_text(scrubbed).find("tok-secret-123"), std::string::npos);
    EXPECT_NE(orvex::json_text(scrubbed).find("***"), std::string::npos);
  }
}

TEST(JsonReader, IntegersBeyondSixtyFourBitsKeepTheirDigits) {
  const std::string literals[] = {"123456789012345678901234567890", "-123456789012345678901234567890",
                                  "18446744073709551616", "-9223372036854775809"};
  for (const auto& literal : literals) {
    const json value = read_json(literal);
    ASSERT_TRUE(orvex::is_big_integer(value)) << literal;
    EXPECT_EQ(orvex::text_form(value), literal);
    EXPECT_EQ(orvex::json_text(read_json("[" + literal + "]")), "[\n  " + literal + "\n]");
    EXPECT_EQ(orvex::text_form(read_json("{\"n\": " + literal + "}")), "{'n': " + literal + "}");
    EXPECT_EQ(trellan_business::encode_value("n", value), literal);
    EXPECT_EQ(trellan_business::encode_value("spec", read_json("{\"n\": [" + literal + ", 1.5]}")),
              "{\"n\":[" + literal + ",1.5]}");
    EXPECT_EQ(read_json(literal), value);
  }
  // What fits 64 bits stays a number, and a float stays a float.
  EXPECT_TRUE(read_json("-9223372036854775808").is_number_integer());
  EXPECT_TRUE(read_json("18446744073709551615").is_number_unsigned());
  EXPECT_TRUE(read_json("1.5e30").is_number_float());
  EXPECT_EQ(orvex::text_form(read_json("1.5e30")), "1.5e+30");
}

TEST(JsonReader, ErrorScanAgreesWithTheTree) {
  const std::string texts[] = {
      R"({"error": {"code": 1}})",
      R"({"data": [{"error": 1}], "paging": {"error": 2}})",
      R"({"error": null})",
      R"({"error": 1, "error": null})",
      R"({"error": null, "error": "x"})",
      R"({"a": "x\"}, \"error\": 1", "b": [1, "]", {"c": "["}]})",
      R"({"a": "\\", "error": false})",
      R"(  {  "error"  :  0  }  )",
      R"({"\u0065rror": {"message": "escaped"}})",
      R"({"errors": 1, "error_x": 2})",
      R"([{"error": 1}])",
      R"("error")",
      R"({})",
      "{\"data\": " + nested(999) + ", \"error\": {}}",
      "\xEF\xBB\xBF{\"error\": {\"message\": \"after a byte-order mark\"}}",
      "\xEF\xBB\xBF {\"data\": []}",
  };
  for (const auto& text : texts) {
    const bool tree = !orvex::get_or_null(read_json(text), "error").is_null();
    EXPECT_EQ(orvex::may_hold_error_member(text), tree) << text.substr(0, 80);
  }
  // Text that is not JSON may be scanned either way; the reader then refuses it.
  EXPECT_FALSE(orvex::may_hold_error_member("<html>error</html>"));
}

// Answers: each invalid UTF-8 sequence inside a string is one U+FFFD; nothing else changes.
TEST(JsonReader, AnswersReadInvalidUtf8AndLoneSurrogatesAsReplacementCharacters) {
  const std::string R = "\uFFFD";
  const struct {
    std::string text;
    std::string value;  // the one string of ["..."], or of the key of {"...": 1}
  } cases[] = {
      {"[\"a\xFF" "b\"]", "a" + R + "b"},
      {"[\"\x80\x80\"]", R + R},                // two lone continuation bytes
      {"[\"\xE2\x82" "A\"]", R + "A"},           // a sequence cut short
      {"[\"\xE2\x82\"]", R},                     // cut short by the closing quote
      {"[\"\xED\xA0\x80!\"]", R + "!"},          // a surrogate
      {"[\"\xE0\x80\xAF\"]", R},                 // overlong
      {"[\"\xF4\x90\x80\x80\"]", R},             // past U+10FFFF
      {"[\"\xC0\xAF\"]", R + R},                 // a lead byte that never starts a character
      {"[\"\xE2\x82\xAC \xFF\"]", "\u20AC " + R},  // valid text around it stays
      {"{\"k\xFF\": 1}", "k" + R},
      // Escapes of lone UTF-16 surrogates; a whole pair stays.
      {R"(["a\ud83db"])", "a" + R + "b"},                    // a high one alone
      {R"(["\uDE00"])", R},                                    // a low one alone
      {R"(["\ude00\ud83d"])", R + R},                          // a reversed pair
      {R"(["\ud83d\ud83d\ude00"])", R + "\U0001F600"},        // then a whole pair
      {R"(["\ud83d\u0041\n"])", R + "A\n"},                   // followed by other escapes
      {R"(["\\ud83d\ude00"])", "\\ud83d" + R},               // an escaped backslash, no escape
      {R"({"k\udc00": 1})", "k" + R},
      {"[\"\xFF\\ud800\"]", R + R},                         // with a byte that is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THROW(read_json(c.text), JsonReadError);  // option values and files still refuse it
    const json value = read_json(c.text, orvex::InvalidUtf8::Replace);
    EXPECT_EQ(value.is_array() ? value[0].get<std::string>() : value.begin().key(), c.value);
  }
  // Outside strings nothing is mended: that is no JSON.
  for (const std::string text : {"[1]\xFF", "\xFF[1]", "[1, \xC3\xA9]", "[\"a\"\n\xFF"}) {
    EXPECT_THROW(read_json(text, orvex::InvalidUtf8::Replace), JsonReadError) << text;
  }
}

// An answer holding "error" under an escaped key is an error answer, like any other.
TEST(JsonReader, EscapedErrorKeyRaises) {
  auto fake = std::make_shared<testing_support::FakeTransport>();
  fake->reply_text(R"({"\u0065rror": {"code": 17, "message": "escaped"}})");
  trellan_business::Api api(fake);
  try {
    api.call("GET", {"1"});
    FAIL() << "no error";
  } catch (const trellan_business::TrellanRequestError& e) {
    EXPECT_EQ(e.api_error_code(), 17);
    EXPECT_EQ(e.api_error_message(), "escaped");
  }
}

TEST(JsonReader, AnswersTooDeepOrWithANulAreRequestErrors) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {nested(1001), "fake.test sent an answer nested deeper than 1000 levels (HTTP 200)"},
      {std::string("{\"a\":1}\0garbage", 15), "fake.test sent an answer that is not valid JSON (HTTP 200)"},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<testing_support::FakeTransport>();
    fake->reply_text(c.body);
    trellan_business::Api api(fake);
    const trellan_business::Response response = api.call("GET", {"1"});
    try {
      response.json_body();
      ADD_FAILURE() << "accepted";
    } catch (const trellan_business::TrellanRequestError& e) {
      EXPECT_EQ(e.api_error_message(), c.message);
    }
  }
}

// ---- the object type ----

// Counts copies: growing an object must move its members, never copy them.
struct Counted {
  static inline int copies = 0;
  int value = 0;
  Counted() = default;
  Counted(int v) : value(v) {}  // NOLINT: converts like a json value does
  Counted(const Counted& o) : value(o.value) { ++copies; }
  Counted(Counted&& o) noexcept : value(o.value) {}
  Counted& operator=(const Counted& o) {
    value = o.value;
    ++copies;
    return *this;
  }
  Counted& operator=(Counted&&) noexcept = default;
  bool operator==(const Counted& o) const { return value == o.value; }
  bool operator<(const Counted& o) const { return value < o.value; }
};

TEST(IndexedObject, GrowsByMovingAndFindsEveryKey) {
  orvex::IndexedObject<std::string, Counted> object;
  Counted::copies = 0;
  for (int i = 0; i < 5000; ++i) object.emplace("key" + std::to_string(i), Counted(i));
  EXPECT_EQ(Counted::copies, 0);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(object.at("key" + std::to_string(i)).value, i);
  EXPECT_EQ(object.count("key5000"), 0u);
  EXPECT_EQ(object.find("nope"), object.end());
}

TEST(IndexedObject, KeepsOrderRulesAcrossTheIndexSize) {
  for (int size : {3, 15, 16, 17, 100}) {
    orvex::IndexedObject<std::string, Counted> object;
    for (int i = 0; i < size; ++i) object.emplace("k" + std::to_string(i), i);
    // An existing key keeps its place; operator[] reaches its value.
    EXPECT_FALSE(object.emplace("k0", 99).second);
    object["k0"] = 42;
    EXPECT_EQ(object.begin()->first, "k0");
    EXPECT_EQ(object.begin()->second.value, 42);
    // Erasing keeps the order of the rest and every lookup true.
    EXPECT_EQ(object.erase("k1"), 1u);
    EXPECT_EQ(object.erase("k1"), 0u);
    ASSERT_EQ(object.size(), static_cast<size_t>(size - 1));
    int expect = 0;
    for (const auto& [key, value] : object) {
      if (expect == 1) ++expect;
      EXPECT_EQ(key, "k" + std::to_string(expect)) << size;
      ++expect;
    }
    for (int i = 2; i < size; ++i) EXPECT_EQ(object.at("k" + std::to_string(i)).value, i) << size;
    object.emplace("k1", 1);
    EXPECT_EQ(std::prev(object.end())->first, "k1");
    EXPECT_EQ(object.at("k1").value, 1);
  }
}

TEST(IndexedObject, JsonObjectsCompareInOrderAndCopyWhole) {
  json a = read_json(R"({"x": 1, "y": [2]})");
  json b = read_json(R"({"y": [2], "x": 1})");
  EXPECT_NE(a, b);  // member order is part of the value, as before
  json c = a;
  c["y"].push_back(3);
  EXPECT_EQ(a["y"].size(), 1u);
  a.erase("x");
  EXPECT_EQ(a.dump(), R"({"y":[2]})");
  EXPECT_TRUE(a.contains("y"));
  EXPECT_FALSE(a.contains("x"));
}

}  // namespace
