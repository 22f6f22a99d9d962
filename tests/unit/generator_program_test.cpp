// The manifest generator program: files in, manifest out, check mode and command line.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "autogen_test_util.h"
#include "orvex/autogen/generator.h"
#include "orvex/autogen/parser.h"

namespace {

using namespace orvex::autogen;
using autogen_test::read_file;
using autogen_test::sha256_of_pieces;
using autogen_test::TempDir;
using autogen_test::write_file;
using orvex::json;

const char* const CAMPAIGN = R"({"apis": [
  {"method": "GET", "name": "#get", "return": "Campaign"},
  {"method": "DELETE", "name": "#delete", "return": "Object"},
  {"method": "POST", "name": "#update", "return": "Object",
   "params": [{"name": "status", "type": "Campaign_status"}, {"name": "name", "type": "string"}]}],
 "fields": [{"name": "id", "type": "string"}, {"name": "name", "type": "string"}]})";

const char* const POLICY = R"({"operations": {
  "Campaign:GET:#get": {"resource": "campaign", "command": "get", "id_argument": "campaign_id",
                        "default_fields": ["id", "name"], "help": "Show a caf\u00e9 \ud83d\ude00"},
  "Campaign:DELETE:#delete": {"resource": "campaign", "command": "delete", "id_argument": "campaign_id",
                              "confirm": "Delete {name}?", "confirm_fields": ["name"]},
  "Campaign:POST:#update": {"command": "update", "resource": "campaign", "exposed_parameters": ["status", "name"]}}})";

struct Fixture {
  TempDir dir;
  // These initialisers use dir, so dir must stay declared first. The output sits in an out/
  // subdirectory that does not exist yet, so write mode has to create it.
  std::string snap = dir / "snap", policy = dir / "policy.json", output = dir / "out/manifest.json";
  Fixture() {
    write_file(snap + "/Campaign.json", CAMPAIGN);
    write_file(snap + "/enum_types.json", R"([{"name": "Campaign_status", "values": ["ACTIVE", "PAUSED"]}])");
    write_file(snap + "/metadata.json", R"({"api_version": "v24.0"})");
    // notes.txt does not end in .json, so it is neither parsed nor counted in the input digest.
    write_file(snap + "/notes.txt", "not digested");
    write_file(policy, POLICY);
  }
  // Gives a complete, valid command line aimed at out; with check set it also asks for --check,
  // which compares and does not write.
  std::vector<std::string> args(const std::string& out, bool check = false) const {
    std::vector<std::string> a = {"--schema-dir", snap, "--policy", policy, "--api-version", "v24.0", "--output", out};
    if (check) a.push_back("--check");
    return a;
  }
};

struct Outcome {
  int status;
  std::string out, err;
};

// Calls generator_main with string streams, so a test sees the exit status and both streams
// without starting a process.
Outcome run(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  int status = generator_main(argv, out, err);
  return {status, out.str(), err.str()};
}


// Counts the entries of dir as the distance from its first entry to the end iterator. It is used
// to show that no temporary file is left beside the output.
size_t entries_in(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(GeneratorProgram, WritesTheCanonicalManifest) {
  Fixture f;
  Outcome r = run(f.args(f.output));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string text = read_file(f.output);
  // rfind with position 0 is a prefix test: the top-level keys open the file in this order with a
  // two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"api_version\": \"v24.0\",\n  \"generator_version\": 1,\n  \"input_sha256\": \"", 0), 0u);
  // delete is operation 0, and get is operation 1, which the parsed check below relies on.
  EXPECT_NE(text.find("\n  \"operations\": [\n    {\n      \"api_version\": \"v24.0\",\n      \"command\": \"delete\",\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"help\": \"Show a caf\\u00e9 \\ud83d\\ude00\""), std::string::npos);
  EXPECT_NE(text.find("\"confirm_fields\": [\n        \"name\"\n      ],"), std::string::npos);
  EXPECT_NE(text.find("\"enum_values\": [\n            \"ACTIVE\",\n            \"PAUSED\"\n          ],"), std::string::npos);
  // The file ends with the operations array, its closing brace and exactly one newline.
  EXPECT_EQ(text.substr(text.size() - 6), "  ]\n}\n");
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII byte in the manifest";
  json manifest = json::parse(text);
  // Parsing the escaped text gives back the UTF-8 bytes of the policy's help string.
  EXPECT_EQ(manifest["operations"][1]["help"], "Show a caf\xc3\xa9 \xf0\x9f\x98\x80");

  // Input digest: policy.json sorts before the snap directory's entries; notes.txt is left out.
  std::string expected = sha256_of_pieces({{"policy.json", read_file(f.policy)},
                                           {"Campaign.json", read_file(f.snap + "/Campaign.json")},
                                           {"enum_types.json", read_file(f.snap + "/enum_types.json")},
                                           {"metadata.json", read_file(f.snap + "/metadata.json")}});
  EXPECT_EQ(manifest["input_sha256"], expected);
}

// Two runs on the same inputs must give byte-identical files, so nothing in the output varies from
// run to run.
TEST(GeneratorProgram, EqualInputsGiveByteIdenticalFiles) {
  Fixture f;
  ASSERT_EQ(run(f.args(f.dir / "a.json")).status, 0);
  ASSERT_EQ(run(f.args(f.dir / "b.json")).status, 0);
  EXPECT_EQ(read_file(f.dir / "a.json"), read_file(f.dir / "b.json"));

  // The same policy with its keys in another order gives the same operations.
  json policy = json::parse(POLICY);
  // Builds a copy of the policy, inserting the operation ids and each operation's keys in reverse
  // order.
  json reversed = json::object();
  json ops = json::object();
  std::vector<std::string> ids;
  for (const auto& item : policy["operations"].items()) ids.push_back(item.key());
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    json overlay = json::object();
    auto& src = policy["operations"][*it];
    std::vector<std::string> keys;
    for (const auto& item : src.items()) keys.push_back(item.key());
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) overlay[*k] = src[*k];
    ops[*it] = overlay;
  }
  reversed["operations"] = ops;
  // The file is rewritten by dump, so its bytes and its digest change; only the operations are
  // compared.
  write_file(f.policy, reversed.dump());
  ASSERT_EQ(run(f.args(f.dir / "c.json")).status, 0);
  EXPECT_EQ(json::parse(read_file(f.dir / "c.json"))["operations"], json::parse(read_file(f.dir / "a.json"))["operations"]);
}

TEST(GeneratorProgram, WriteModeReplacesAtomicallyWithMode644) {
  Fixture f;
  // With umask 077 a new file would get 0600, so a result of 0644 shows the generator sets the
  // mode itself.
  autogen_test::ScopedUmask mask(077);
  // The old output exists with mode 0600, so replacing it must also reset its mode.
  write_file(f.output, "old");
  ::chmod(f.output.c_str(), 0600);
  ASSERT_EQ(run(f.args(f.output)).status, 0);
  EXPECT_EQ(autogen_test::mode_of(f.output), 0644u);
  EXPECT_NE(read_file(f.output), "old");
  // A single entry in out/ means no temporary file is left behind after the replace.
  EXPECT_EQ(entries_in(f.dir / "out"), 1u);

  // Parent directories that do not exist are created in write mode.
  std::string nested = f.dir / "new/deeper/manifest.json";
  ASSERT_EQ(run(f.args(nested)).status, 0);
  EXPECT_EQ(read_file(nested), read_file(f.output));
  EXPECT_EQ(autogen_test::mode_of(nested), 0644u);
}

TEST(GeneratorProgram, CheckModeComparesAndTouchesNothing) {
  Fixture f;
  // A missing output counts as out of date, and check mode does not create its directory either.
  std::string missing = f.dir / "absent/manifest.json";
  Outcome r = run(f.args(missing, true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, missing + ": generated manifest is out of date\n");
  EXPECT_FALSE(std::filesystem::exists(f.dir / "absent"));

  ASSERT_EQ(run(f.args(f.output)).status, 0);
  std::string good = read_file(f.output);
  // Equal inode and nanosecond mtime before and after a passing check show the file was not
  // rewritten.
  struct stat before;
  ::stat(f.output.c_str(), &before);
  EXPECT_EQ(run(f.args(f.output, true)).status, 0);
  struct stat after;
  ::stat(f.output.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(entries_in(f.dir / "out"), 1u);

  // Carriage-return line ends (CRLF or CR alone) read as line feeds.
  std::string crlf, cr;
  // Builds two copies of the good manifest, one with CRLF line ends and one with a lone CR in
  // place of each LF.
  for (char c : good) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  write_file(f.output, crlf);
  EXPECT_EQ(run(f.args(f.output, true)).status, 0);
  write_file(f.output, cr);
  EXPECT_EQ(run(f.args(f.output, true)).status, 0);

  // Any other difference fails the check: a missing final newline, an extra newline, a trailing
  // space or an empty file. The file is left exactly as it was.
  const std::string stale[] = {good.substr(0, good.size() - 1), good + "\n", good + " ", ""};
  for (const auto& text : stale) {
    write_file(f.output, text);
    Outcome s = run(f.args(f.output, true));
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.err, f.output + ": generated manifest is out of date\n");
    EXPECT_EQ(read_file(f.output), text);
  }

  // A lone 0xff byte is not valid UTF-8. The run still ends with status 1, but the message is not
  // the out-of-date one.
  write_file(f.output, "\xff");
  Outcome bad = run(f.args(f.output, true));
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.find("out of date"), std::string::npos) << bad.err;
}

// The policy error wins even though the output file is absent. Its message has no file-path
// prefix.
TEST(GeneratorProgram, CheckModeReportsPolicyErrorsFirst) {
  Fixture f;
  write_file(f.policy, R"({"operations": {"Campaign:GET:#nope": {}}})");
  Outcome r = run(f.args(f.dir / "absent.json", true));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "policy.operations: unknown operation 'Campaign:GET:#nope'\n");
}

TEST(GeneratorProgram, InputFailuresEndWithStatus1) {
  Fixture f;
  struct Case {
    const char* name;
    std::string policy_text;  // empty: no policy file
    std::string message;
  };
  // An empty policy object is accepted and yields an empty operations array, which is checked
  // after the loop.
  const Case cases[] = {
      {"missing policy", "", f.policy + ": cannot read policy: No such file or directory\n"},
      {"policy array", "[]", f.policy + ": expected an object\n"},
      {"empty policy object", "{}", ""},
  };
  for (const auto& c : cases) {
    // The policy is removed on every pass, so the first case really has no file.
    std::filesystem::remove(f.policy);
    if (!c.policy_text.empty()) write_file(f.policy, c.policy_text);
    Outcome r = run(f.args(f.output));
    EXPECT_EQ(r.status, c.message.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
  }
  EXPECT_EQ(json::parse(read_file(f.output))["operations"], json::array());

  // Truncated JSON is reported with the cannot-read-policy prefix, followed by the parser's
  // reason.
  write_file(f.policy, "{\"operations\": 5,");
  Outcome bad_json = run(f.args(f.output));
  EXPECT_EQ(bad_json.err.rfind(f.policy + ": cannot read policy: ", 0), 0u) << bad_json.err;
  // A lone UTF-8 lead byte fails the run with a message other than cannot read policy.
  write_file(f.policy, "{\"a\": \"\xc3\"}");
  Outcome not_utf8 = run(f.args(f.output));
  EXPECT_EQ(not_utf8.status, 1);
  EXPECT_EQ(not_utf8.err.find("cannot read policy"), std::string::npos) << not_utf8.err;

  // The schema directory is read before the policy.
  std::filesystem::remove(f.policy);
  // With the policy removed and Campaign.json broken, the error names Campaign.json. This shows
  // the schema directory is read first.
  write_file(f.snap + "/Campaign.json", "[]");
  Outcome schema_first = run(f.args(f.output));
  EXPECT_EQ(schema_first.err, f.snap + "/Campaign.json: expected an object\n");
}

TEST(GeneratorProgram, DigestCoversJsonNamesAndThePolicy) {
  Fixture f;
  std::string base = _input_digest(f.snap, f.policy);
  // Non-JSON files and JSON files in subdirectories leave the digest unchanged.
  write_file(f.snap + "/readme.md", "x");
  write_file(f.snap + "/sub/Inner.json", "{}");
  EXPECT_EQ(_input_digest(f.snap, f.policy), base);
  // A hidden .json file changes the digest even when empty, and renaming it changes the digest
  // again, so entry names are digested.
  write_file(f.snap + "/.extra.json", "");
  std::string with_extra = _input_digest(f.snap, f.policy);
  EXPECT_NE(with_extra, base);
  std::filesystem::rename(f.snap + "/.extra.json", f.snap + "/.other.json");
  EXPECT_NE(_input_digest(f.snap, f.policy), with_extra);
  std::filesystem::remove(f.snap + "/.other.json");

  // A policy inside the schema directory is digested twice.
  std::filesystem::rename(f.policy, f.snap + "/policy.json");
  std::string campaign = read_file(f.snap + "/Campaign.json"), enums = read_file(f.snap + "/enum_types.json"),
              meta = read_file(f.snap + "/metadata.json"), policy = read_file(f.snap + "/policy.json");
  // Both policy pieces come after metadata.json, unlike the first test, where the policy outside
  // the directory came first. The file counts once as a directory entry and once as the policy.
  EXPECT_EQ(_input_digest(f.snap, f.snap + "/policy.json"),
            sha256_of_pieces({{"Campaign.json", campaign}, {"enum_types.json", enums}, {"metadata.json", meta},
                              {"policy.json", policy}, {"policy.json", policy}}));
}

TEST(GeneratorProgram, CommandLineRules) {
  Fixture f;
  // A missing required option ends with status 2 before any input is read, even with a nonexistent
  // schema directory, and nothing is written.
  Outcome missing = run({"--schema-dir", f.dir / "no-such-dir", "--policy", f.policy, "--output", f.output});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("orvex-generator: error: the following arguments are required: --api-version\n"), std::string::npos)
      << missing.err;
  // The usage line is the first line of the error output.
  EXPECT_EQ(missing.err.rfind("usage: orvex-generator [-h] --schema-dir SCHEMA_DIR --policy POLICY --api-version API_VERSION "
                              "--output OUTPUT [--check]\n", 0), 0u) << missing.err;
  EXPECT_FALSE(std::filesystem::exists(f.output));

  Outcome none = run({});
  EXPECT_EQ(none.status, 2);
  // With no arguments at all, every required option is named, in usage order.
  EXPECT_NE(none.err.find("required: --schema-dir, --policy, --api-version, --output\n"), std::string::npos);

  Outcome unknown = run({"--schema-dir", f.snap, "--policy", f.policy, "--api-version", "v24.0", "--output", f.output, "--force"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unrecognized arguments: --force"), std::string::npos);

  // Help goes to the output stream with status 0.
  Outcome help = run({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Generate the deterministic Tandro CLI command manifest."), std::string::npos);
  EXPECT_EQ(help.err, "");

  // Prefixes, "=" values, the last value winning and path normalisation.
  std::string spelled = f.dir.path() + "//out/./m.json";
  // Shows that unique prefixes work ("--c" means --check), that "=" values work, and that the
  // second --api-version overrides "v1". The doubled slash and "./" vanish from the path in the
  // message.
  Outcome prefixed = run({"--sch=" + f.snap + "/", "--pol", f.policy, "--api-v", "v1", "--api-version=v24.0", "--out", spelled, "--c"});
  EXPECT_EQ(prefixed.status, 1);
  EXPECT_EQ(prefixed.err, f.dir.path() + "/out/m.json: generated manifest is out of date\n");
  // Running without --check writes the normalised path, and the manifest's api_version shows the
  // last value won.
  EXPECT_EQ(run({"--sch=" + f.snap, "--pol", f.policy, "--api-v", "v1", "--api-version=v24.0", "--out", spelled}).status, 0);
  EXPECT_EQ(json::parse(read_file(f.dir / "out/m.json"))["api_version"], "v24.0");
}

}  // namespace

namespace {

// Every input is read by the one JSON reader: too deep, a NUL, trailing bytes end the run
// with status 1 and a message naming the file; a blank schema file describes nothing.
TEST(GeneratorProgram, RefusedInputsNameTheirFile) {
  // 1001 nested arrays, one level past the 1000-level limit.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const struct {
    const char* file;  // under the schema directory, or "policy"
    std::string content;
    std::string reason;
  } cases[] = {
      {"Extra.json", deep, "cannot read JSON: nested deeper than 1000 levels"},
      {"Extra.json", std::string("{}\0garbage", 10), "cannot read JSON: parse error at line 1, column 3"},
      {"enum_types.json", "[] []", "cannot read JSON: parse error"},
      {"policy", "{\"operations\": " + deep + "}", "cannot read policy: nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Fixture, so earlier broken files do not carry over.
    Fixture f;
    const std::string path = std::string(c.file) == "policy" ? f.policy : f.snap + "/" + c.file;
    write_file(path, c.content);
    Outcome r = run(f.args(f.output));
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err.rfind(path + ": " + c.reason, 0), 0u) << r.err;
    // A refused input leaves no output file.
    EXPECT_FALSE(std::filesystem::exists(f.output)) << c.file;
  }
}

TEST(GeneratorProgram, BlankSchemaFilesAreSkippedAndStillDigested) {
  Fixture plain;
  ASSERT_EQ(run(plain.args(plain.output)).status, 0);
  const json without = json::parse(read_file(plain.output));

  // An empty file and a whitespace-only file both add no operations but do change the digest.
  for (const char* blank : {"", " \n\t\r\n"}) {
    Fixture f;
    write_file(f.snap + "/Blank.json", blank);
    Outcome r = run(f.args(f.output));
    ASSERT_EQ(r.status, 0) << r.err;
    json manifest = json::parse(read_file(f.output));
    EXPECT_EQ(manifest["operations"], without["operations"]);
    EXPECT_NE(manifest["input_sha256"], without["input_sha256"]);
    EXPECT_EQ(manifest["input_sha256"], _input_digest(f.snap, f.policy));
  }
  // A blank enumeration file lists none.
  Fixture f;
  write_file(f.snap + "/enum_types.json", "\n");
  // A blank enum_types.json yields no enums rather than an error.
  EXPECT_TRUE(orvex::autogen::parse_schema(f.snap, "v").enums.empty());
}

}  // namespace
