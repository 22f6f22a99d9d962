// The schema model's checks, the build tools' shared utilities and the schema parser.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "autogen_test_util.h"
#include "orvex/autogen/model.h"
#include "orvex/autogen/parser.h"
#include "orvex/autogen/tooling.h"
#include "orvex/exit.h"

namespace {

using namespace orvex::autogen;
using autogen_test::sha256_of_pieces;
using autogen_test::TempDir;
using autogen_test::write_file;
using orvex::json;

// Runs `f` and returns the what() text of any std::exception it throws. When nothing is thrown it
// returns "(no error)", so a comparison against an expected message fails visibly instead of
// passing silently.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// ---- model ----

TEST(AutogenModel, ChecksReturnTheValueOrFailWithTheLocation) {
  struct Case {
    json value;
    bool dict_ok, list_ok, string_ok;
  };
  // Only an object passes require_dict, and only an array passes require_list. A string passes
  // require_string when it is non-empty, so "  " passes and "" does not. Null, booleans, integers
  // and floats fail all three checks.
  const Case cases[] = {
      {json::object(), true, false, false}, {json::array(), false, true, false},
      {json("  "), false, false, true},     {json(""), false, false, false},
      {json(nullptr), false, false, false}, {json(true), false, false, false},
      {json(3), false, false, false},       {json(1.5), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // On success each check returns a reference to the argument itself, which the address
    // comparison proves; it does not return a copy.
    if (c.dict_ok) EXPECT_EQ(&require_dict(c.value, "loc"), &c.value);
    else EXPECT_EQ(error_of([&] { require_dict(c.value, "loc"); }), "loc: expected an object");
    if (c.list_ok) EXPECT_EQ(&require_list(c.value, "loc"), &c.value);
    else EXPECT_EQ(error_of([&] { require_list(c.value, "loc"); }), "loc: expected an array");
    if (c.string_ok) EXPECT_EQ(&require_string(c.value, "loc"), &c.value);
    else EXPECT_EQ(error_of([&] { require_string(c.value, "loc"); }), "loc: expected a non-empty string");
  }
  // The location is used verbatim as the message prefix, so an empty location leaves the message
  // starting with ": ".
  EXPECT_EQ(error_of([] { require_dict(json::array(), ""); }), ": expected an object");
  EXPECT_THROW(require_dict(json(1), "x"), std::invalid_argument);  // a kind of invalid-value error
}

// Operations and parameters compare by every member. An endpoint of std::nullopt differs from an
// empty endpoint string, and a parameter's required flag counts in the comparison.
TEST(AutogenModel, RecordsCompareByValue) {
  OperationSpec a("C:GET:#get", "C", "GET", std::nullopt, "C", {ParameterSpec("p", "string", false)});
  OperationSpec b("C:GET:#get", "C", "GET", std::nullopt, "C", {ParameterSpec("p", "string", false)});
  OperationSpec empty_endpoint("C:GET:#get", "C", "GET", std::string(), "C", {ParameterSpec("p", "string", false)});
  EXPECT_EQ(a, b);
  EXPECT_NE(a, empty_endpoint);
  EXPECT_NE(ParameterSpec("p", "string", false), ParameterSpec("p", "string", true));
}

// ---- paths ----

TEST(AutogenTooling, NormalisesPaths) {
  // Repeated slashes collapse, "." parts and trailing slashes are dropped, and an empty path
  // becomes ".". ".." parts are kept rather than resolved, and a leading "//" becomes "/".
  const std::pair<const char*, const char*> cases[] = {
      {"a//b/./c/", "a/b/c"}, {"./x", "x"},     {"", "."},       {".", "."},  {"/", "/"},
      {"//a//", "/a"},        {"../a/..", "../a/.."}, {"snap/", "snap"}, {"/tmp/./m.json", "/tmp/m.json"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_path(in), out) << in;
  // Joining onto "." gives the bare name, and joining onto "/" does not double the slash.
  EXPECT_EQ(join_path(".", "x.json"), "x.json");
  EXPECT_EQ(join_path("/", "x.json"), "/x.json");
  EXPECT_EQ(join_path("a/b", "x.json"), "a/b/x.json");
}

// The comparison goes component by component, so a directory's contents sort before a sibling
// whose name extends the directory name. Bytes compare case-sensitively: 'B' sorts before 'a'. A
// path is never less than itself.
TEST(AutogenTooling, OrdersPathsComponentByComponent) {
  // A whole-text comparison would put "snap.json" first ('.' < '/').
  EXPECT_TRUE(path_less("snap/x.json", "snap.json"));
  EXPECT_FALSE(path_less("snap.json", "snap/x.json"));
  EXPECT_TRUE(path_less("a/b", "a/b/c"));
  EXPECT_TRUE(path_less("d/B.json", "d/a.json"));
  EXPECT_FALSE(path_less("a", "a"));
}

// Only a "/" or a NUL byte makes a type name unusable. ".." and names with spaces are accepted,
// and the refusal names the location and the offending type.
TEST(AutogenTooling, RefusesTypeNamesThatCannotNameAFile) {
  EXPECT_NO_THROW(check_file_name("AdAccount", "x"));
  EXPECT_NO_THROW(check_file_name("..", "x"));  // becomes "...json", inside the directory
  EXPECT_EQ(error_of([] { check_file_name("../../etc/passwd", "policy.operations"); }),
            "policy.operations: type name '../../etc/passwd' cannot name a file: it holds \"/\" or a NUL character");
  // The length argument keeps the embedded NUL; a plain literal would end the string at that byte.
  EXPECT_THROW(check_file_name(std::string("Ad\0x", 4), "loc"), SchemaError);
  EXPECT_FALSE(is_safe_file_name("a/b"));
  EXPECT_FALSE(is_safe_file_name(std::string(1, '\0')));
  EXPECT_TRUE(is_safe_file_name("Ad Account"));
}

// ---- JSON reader ----

TEST(AutogenTooling, ReadsJsonOfAnyKind) {
  // The reader accepts any top-level JSON value, including arrays and bare strings, and not only
  // objects.
  TempDir dir;
  write_file(dir / "a.json", "[1, \"x\"]");
  write_file(dir / "s.json", "\"text\"");
  EXPECT_EQ(load_json(dir / "a.json"), json::parse("[1, \"x\"]"));
  EXPECT_EQ(load_json(dir / "s.json"), json("text"));
}

// Each failure is a SchemaError starting "<path>: cannot read JSON: ". For a missing path or a
// directory, the system error text follows. Parse failures carry a parser reason of variable text,
// so only the prefix is fixed for them.
TEST(AutogenTooling, ReaderFailuresNameThePathAndTheReason) {
  TempDir dir;
  write_file(dir / "bad.json", "{\"a\": ");
  write_file(dir / "bom.json", "\xEF\xBB\xBF{}");
  std::filesystem::create_directory(dir / "d.json");
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.json", dir / "missing.json: cannot read JSON: No such file or directory"},
      {dir / "d.json", dir / "d.json: cannot read JSON: Is a directory"},
      {dir / "bad.json", dir / "bad.json: cannot read JSON: "},
      {dir / "bom.json", dir / "bom.json: cannot read JSON: "},
  };
  for (const auto& [path, prefix] : cases) {
    std::string message;
    try {
      load_json(path);
    } catch (const SchemaError& e) {
      message = e.what();
    }
    // rfind with position 0 matches only at the start, which makes it a starts-with test.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Prefixes ending in a space belong to parse failures, and for these some reason text must
    // follow the prefix.
    if (prefix.back() == ' ') {
      EXPECT_GT(message.size(), prefix.size()) << "the reason is missing: " << message;
    }
  }
  // read_json_file puts its own phrase between the path and the reason.
  EXPECT_EQ(error_of([&] { read_json_file(dir / "bad.json", "cannot read policy"); }).rfind(dir / "bad.json: cannot read policy: ", 0), 0u);
}

// The reader hashes the keys of large objects; the value must stay what the library's own
// parser builds: member order, a repeated key in its first place with its last value, types.
TEST(AutogenTooling, ReaderBuildsWhatTheLibraryParserBuilds) {
  // Forty keys are written in descending order. k37 and k2 then repeat with values of a different
  // type, and "z" holds a repeated key inside a nested object.
  TempDir dir;
  std::string large = "{";
  for (int i = 39; i >= 0; --i) large += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  large += "\"k37\": \"again\", \"k2\": {\"nested\": [1]}, \"z\": {\"k0\": 0, \"k0\": [true]}}";
  const std::string texts[] = {
      R"({"b": 1, "a": 2, "c": 3})",
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"a": {"x": 1}, "b": 0, "a": [1, 2], "b": {"y": null}})",
      R"([1, -2, 1.5, 1.0, 18446744073709551615, -9223372036854775808, true, null, "s\u00e9", {"k": [{}, []]}])",
      R"({"operations": {"T:GET:#get": {"resource": "r"}, "A:GET:#get": {}}})",
      "\"text\"",
      "0",
      large,
  };
  for (const auto& text : texts) {
    write_file(dir / "v.json", text);
    json got = load_json(dir / "v.json");
    json want = json::parse(text);
    EXPECT_EQ(got, want) << text;
    EXPECT_EQ(got.dump(), want.dump()) << text;  // dump keeps member order and number kinds
  }
}

// The expected reason is json::parse's own message with its bracketed exception id cut off after
// "] ". The reader must report exactly the path, ": cannot read JSON: " and that text.
TEST(AutogenTooling, ReaderErrorsAreTheLibraryParserErrors) {
  TempDir dir;
  // The inputs cover empty input, truncation, trailing commas, trailing content, a missing colon,
  // a bad literal and an out-of-range number.
  const std::string texts[] = {"", "{", "[1,]", "\"x\" 1", "{\"a\" 1}", "{\"a\": 1,}", "1e999", "[1, 2", "{\"a\": tru}"};
  for (const auto& text : texts) {
    std::string reason;
    try {
      json parsed = json::parse(text);
      (void)parsed;
    } catch (const json::exception& e) {
      reason = e.what();
      reason = reason.substr(reason.find("] ") + 2);
    }
    ASSERT_FALSE(reason.empty()) << text;
    write_file(dir / "e.json", text);
    EXPECT_EQ(error_of([&] { load_json(dir / "e.json"); }), dir / "e.json: cannot read JSON: " + reason) << text;
  }
}

// Invalid UTF-8 raises DecodeError, whose message has no "cannot read JSON" prefix. The last file
// checks that well-formed multi-byte text is still accepted.
TEST(AutogenTooling, BytesThatAreNotUtf8AreADecodingError) {
  TempDir dir;
  const std::string bad[] = {"{\"a\": \"\xff\"}", "{\"a\": \"\xc0\xaf\"}", "{\"a\": \"\xed\xa0\x80\"}", "[\"\xe2\x82\"]"};
  for (const auto& text : bad) {
    write_file(dir / "x.json", text);
    EXPECT_THROW(load_json(dir / "x.json"), DecodeError);
    std::string message = error_of([&] { load_json(dir / "x.json"); });
    EXPECT_EQ(message.find("cannot read JSON"), std::string::npos) << message;
  }
  write_file(dir / "ok.json", "[\"caf\xc3\xa9 \xf0\x9f\x98\x80\"]");
  EXPECT_NO_THROW(load_json(dir / "ok.json"));
}

// ---- digest ----


TEST(AutogenTooling, DigestFeedsNameZeroBytesZeroInPathOrder) {
  // The digest sorts its inputs, so both argument orders agree. Only each file's base name and its
  // bytes are hashed, so the same files under another directory give the same 64-character hex
  // digest. A changed byte or a changed name gives a different digest.
  TempDir dir;
  write_file(dir / "B.json", "bee");
  write_file(dir / "A.json", "a\0y");
  std::string expected = sha256_of_pieces({{"A.json", "a\0y"}, {"B.json", "bee"}});
  EXPECT_EQ(source_digest({dir / "B.json", dir / "A.json"}), expected);
  EXPECT_EQ(source_digest({dir / "A.json", dir / "B.json"}), expected);
  EXPECT_EQ(expected.size(), 64u);

  // Another place, same names and bytes: same digest. Any changed byte or name: another one.
  TempDir other;
  write_file(other / "sub/A.json", "a\0y");
  write_file(other / "sub/B.json", "bee");
  EXPECT_EQ(source_digest({other / "sub/A.json", other / "sub/B.json"}), expected);
  write_file(other / "sub/B.json", "bea");
  EXPECT_NE(source_digest({other / "sub/A.json", other / "sub/B.json"}), expected);
  std::filesystem::rename(other / "sub/B.json", other / "sub/C.json");
  write_file(other / "sub/C.json", "bee");
  EXPECT_NE(source_digest({other / "sub/A.json", other / "sub/C.json"}), expected);
  // A file that cannot be read raises OsError rather than SchemaError.
  EXPECT_THROW(source_digest({dir / "none.json"}), OsError);
}

// Only names ending in lowercase ".json" directly in the directory are listed, hidden ones
// included, in sorted order. "Upper.JSON", "notes.txt", the "sub" directory and files inside it
// are all left out.
TEST(AutogenTooling, ListsOnlyJsonNamesDirectlyInTheDirectory) {
  TempDir dir;
  for (const char* name : {"b.json", ".hidden.json", "Upper.JSON", "notes.txt", "sub/Inner.json", "a.json"})
    write_file(dir / name, "{}");
  EXPECT_EQ(list_json_entries(dir.path()), (std::vector<std::string>{".hidden.json", "a.json", "b.json"}));
  // A missing directory raises OsError.
  EXPECT_THROW(list_json_entries(dir / "missing"), OsError);
}

// ---- atomic writer ----

TEST(AutogenTooling, AtomicWriteGivesMode644WhateverTheUmask) {
  // With umask 077 a newly created file would get mode 0600, and the old file is 0600 too. The
  // rewrite must still end with mode 0644 and the exact bytes, including "\r\n". The directory
  // must then hold a single entry, so no temporary file is left behind.
  TempDir dir;
  autogen_test::ScopedUmask mask(077);
  write_file(dir / "m.json", "old");
  ::chmod((dir / "m.json").c_str(), 0600);
  write_file_atomic(dir / "m.json", "new\r\ntext");
  EXPECT_EQ(autogen_test::read_file(dir / "m.json"), "new\r\ntext");
  EXPECT_EQ(autogen_test::mode_of(dir / "m.json"), 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file stayed";
}

// The target is a non-empty directory, so the final rename fails with OsError. The single leftover
// file starts with "tmp", holds the full content and does not end in ".json", so a listing of
// ".json" names skips it.
TEST(AutogenTooling, FailedRenameLeavesTheTemporaryFileWithoutJsonEnding) {
  TempDir dir;
  std::filesystem::create_directories(dir / "m.json/inner");  // a non-empty directory cannot be replaced
  EXPECT_THROW(write_file_atomic(dir / "m.json", "x"), OsError);
  int temps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name == "m.json") continue;
    ++temps;
    EXPECT_EQ(name.rfind("tmp", 0), 0u);
    EXPECT_FALSE(name.size() >= 5 && name.substr(name.size() - 5) == ".json");
    EXPECT_EQ(autogen_test::read_file(entry.path().string()), "x");
  }
  EXPECT_EQ(temps, 1);
}

// ---- argument parser ----

struct ParseOutcome {
  // The status stays -1 when parse() returns normally. A help or refusal exit stores its status
  // here instead.
  int status = -1;  // -1: parsed
  ArgumentParser::Result result;
  std::string out, err;
};

// Builds the same parser each time: three required options (two paths and one text) and one flag.
// Any ExitRequest is turned into a status, and both streams are captured for the checks.
ParseOutcome parse(const std::vector<std::string>& argv) {
  ArgumentParser parser("tool", "Describe the tool.");
  parser.add_option("--schema-dir", ArgumentParser::Kind::Path, true);
  parser.add_option("--policy", ArgumentParser::Kind::Path, true);
  parser.add_option("--api-version", ArgumentParser::Kind::Text, true);
  parser.add_option("--check", ArgumentParser::Kind::Flag, false);
  ParseOutcome outcome;
  std::ostringstream out, err;
  try {
    outcome.result = parser.parse(argv, out, err);
  } catch (const orvex::ExitRequest& e) {
    outcome.status = e.status;
  }
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(AutogenTooling, ArgumentParserAcceptsTheStandardForms) {
  // Unique prefixes such as "--schema" and "--ch" are accepted, as is the "--opt=value" form. Path
  // values are normalised ("a//b/" becomes "a/b"), text values are kept as given, and result keys
  // use underscores.
  auto r = parse({"--schema", "a//b/", "--policy=./p.json", "--api-version", "1", "--api-version=", "--ch"});
  ASSERT_EQ(r.status, -1) << r.err;
  EXPECT_EQ(r.result.get("schema_dir"), "a/b");
  EXPECT_EQ(r.result.get("policy"), "p.json");
  EXPECT_EQ(r.result.get("api_version"), "");  // the last value wins, the empty text included
  EXPECT_TRUE(r.result.flag("check"));
  // A value that starts with a dash, such as "-1", is still taken as the option's argument.
  auto dash = parse({"--schema-dir", "s", "--policy", "p", "--api-version", "-1"});
  ASSERT_EQ(dash.status, -1) << dash.err;
  EXPECT_EQ(dash.result.get("api_version"), "-1");
  EXPECT_FALSE(dash.result.flag("check"));
}

TEST(AutogenTooling, ArgumentParserRefusesWithStatus2) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  // Required options are listed in declaration order, and only the missing ones are named. An
  // option in the value position counts as a missing argument. Leftover words are reported
  // together, and a flag given "=value" is refused. After "--", nothing counts as an option, so
  // all three required options are reported missing.
  const Case cases[] = {
      {{}, "tool: error: the following arguments are required: --schema-dir, --policy, --api-version"},
      {{"--policy", "p"}, "tool: error: the following arguments are required: --schema-dir, --api-version"},
      {{"--schema-dir", "s", "--policy", "p", "--api-version"}, "tool: error: argument --api-version: expected one argument"},
      {{"--schema-dir", "--policy", "p", "--api-version", "v"}, "tool: error: argument --schema-dir: expected one argument"},
      {{"--schema-dir", "s", "--policy", "p", "--api-version", "v", "extra", "--bogus"},
       "tool: error: unrecognized arguments: extra --bogus"},
      {{"--schema-dir", "s", "--policy", "p", "--api-version", "v", "--check=yes"},
       "tool: error: argument --check: ignored explicit argument 'yes'"},
      {{"--", "--schema-dir", "s"}, "tool: error: the following arguments are required: --schema-dir, --policy, --api-version"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.argv);
    EXPECT_EQ(r.status, 2);
    // Every refusal prints the usage line first on standard error, then the error line, and writes
    // nothing to standard output.
    EXPECT_EQ(r.err.rfind("usage: tool [-h] --schema-dir SCHEMA_DIR --policy POLICY --api-version API_VERSION [--check]\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.error + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A prefix that matches several options is refused with status 2, and the candidates are listed in
// declaration order.
TEST(AutogenTooling, ArgumentParserRefusesAnAmbiguousPrefix) {
  ArgumentParser parser("tool", "d");
  parser.add_option("--policy", ArgumentParser::Kind::Path, true);
  parser.add_option("--polish", ArgumentParser::Kind::Path, true);
  std::ostringstream out, err;
  int status = 0;
  try {
    parser.parse({"--pol", "x"}, out, err);
  } catch (const orvex::ExitRequest& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.str().find("ambiguous option: --pol could match --policy, --polish"), std::string::npos) << err.str();
}

// Help wins even after an unknown option: the status is 0, the text goes to standard output only,
// and a prefix like "--he" also works.
TEST(AutogenTooling, HelpGoesToStandardOutputWithStatus0) {
  for (const char* flag : {"-h", "--help", "--he"}) {
    auto r = parse({"--bogus", flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Describe the tool."), std::string::npos);
    EXPECT_NE(r.out.find("--api-version API_VERSION"), std::string::npos);
  }
}

// A returned value passes through unchanged, and exit_with becomes the returned status. A
// SchemaError becomes status 1 with its message and a newline on `err`; the shared stream shows it
// is the only output of all three runs.
TEST(AutogenTooling, RunToolMapsOutcomesToStatuses) {
  std::ostringstream err;
  EXPECT_EQ(run_tool([] { return 0; }, err), 0);
  EXPECT_EQ(run_tool([]() -> int { orvex::exit_with(2); }, err), 2);
  EXPECT_EQ(run_tool([]() -> int { throw SchemaError("loc: problem"); }, err), 1);
  EXPECT_EQ(err.str(), "loc: problem\n");
}

// ---- schema parser ----

TEST(AutogenParser, ReadsTypeFilesAndEnums) {
  // Resources come from the type files in name order. enum_types.json feeds the enums, and neither
  // it, metadata.json nor notes.txt becomes a resource. The version comes from the argument, not
  // from metadata. Stable ids join the type, the method, and the endpoint or else the name. A
  // missing endpoint stays nullopt, and `required` defaults to false.
  TempDir dir;
  write_file(dir / "Campaign.json", R"({"apis": [
      {"method": "GET", "name": "#get", "return": "Campaign"},
      {"method": "POST", "name": "#update", "return": "Object",
       "params": [{"name": "status", "type": "Campaign_status", "required": true}, {"name": "name", "type": "string"}]}],
    "fields": [{"name": "id", "type": "string"}]})");
  write_file(dir / "AdAccount.json", R"({"apis": [{"method": "GET", "endpoint": "campaigns", "name": "get_campaigns", "return": "Campaign"}]})");
  write_file(dir / "Targeting.json", R"({"apis": [], "fields": []})");
  write_file(dir / "enum_types.json", R"([{"name": "Campaign_status", "values": ["ACTIVE", "PAUSED"]}])");
  write_file(dir / "metadata.json", R"({"api_version": "v24.0", "exporter": "LattisApiSpec"})");
  write_file(dir / "notes.txt", "not a type");
  ApiSchema schema = parse_schema(dir.path(), "v9");
  EXPECT_EQ(schema.api_version, "v9");
  ASSERT_EQ(schema.resources.size(), 3u);
  EXPECT_EQ(schema.resources[0].name, "AdAccount");
  EXPECT_EQ(schema.resources[0].operations[0],
            OperationSpec("AdAccount:GET:campaigns", "AdAccount", "GET", std::string("campaigns"), "Campaign", {}));
  const ResourceSpec& campaign = schema.resources[1];
  EXPECT_EQ(campaign.fields, std::vector<FieldSpec>{FieldSpec("id", "string")});
  ASSERT_EQ(campaign.operations.size(), 2u);
  EXPECT_EQ(campaign.operations[0].stable_id, "Campaign:GET:#get");
  EXPECT_FALSE(campaign.operations[0].endpoint.has_value());
  EXPECT_EQ(campaign.operations[1].parameters,
            (std::vector<ParameterSpec>{ParameterSpec("status", "Campaign_status", true), ParameterSpec("name", "string", false)}));
  // A type file with empty lists still yields a resource, with no fields and no operations.
  EXPECT_EQ(schema.resources[2], ResourceSpec("Targeting", {}, {}));
  EXPECT_EQ(schema.enums.at("Campaign_status"), (std::vector<std::string>{"ACTIVE", "PAUSED"}));
}

// Each message starts with the directory, a slash and the file name, followed by dotted keys and
// [index] steps down to the bad value. Every directory is given an empty enum_types.json first,
// and the enum cases overwrite it.
TEST(AutogenParser, BadShapesFailAtTheirLocation) {
  struct Case {
    const char* file;
    const char* content;
    std::string message_suffix;
  };
  const Case cases[] = {
      {"T.json", "[]", "T.json: expected an object"},
      {"T.json", R"({"apis": {}})", "T.json.apis: expected an array"},
      {"T.json", R"({"apis": [{"name": "#get", "return": "T"}]})", "T.json.apis[0].method: expected a non-empty string"},
      {"T.json", R"({"apis": [{"method": "GET", "return": "T"}]})", "T.json.apis[0].name: expected a non-empty string"},
      {"T.json", R"({"apis": [{"method": "GET", "endpoint": null, "name": "x", "return": "T"}]})",
       "T.json.apis[0].endpoint: expected a non-empty string"},
      {"T.json", R"({"apis": [{"method": "GET", "name": "#get", "return": "T", "params": [{"name": "a", "type": "int", "required": "yes"}]}]})",
       "T.json.apis[0].params[0].required: expected a boolean"},
      {"T.json", R"({"fields": [{"name": "id"}]})", "T.json.fields[0].type: expected a non-empty string"},
      {"enum_types.json", R"([{"name": "E", "values": [1]}])", "enum_types.json[0].values: expected an array of strings"},
      {"enum_types.json", R"({})", "enum_types.json: expected an array"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "enum_types.json", "[]");
    write_file(dir / c.file, c.content);
    EXPECT_EQ(error_of([&] { parse_schema(dir.path(), "v"); }), dir.path() + "/" + c.message_suffix);
  }
  TempDir empty;
  // enum_types.json must exist: without it the parse fails with the reader's error.
  EXPECT_NE(error_of([&] { parse_schema(empty.path(), "v"); }).find("enum_types.json: cannot read JSON"), std::string::npos);
}

}  // namespace
