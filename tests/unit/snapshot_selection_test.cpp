// Selection rules of the snapshot builder: what is kept, in which order, and every check
// with its exact message.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "autogen_test_util.h"
#include "orvex/autogen/model.h"
#include "orvex/autogen/snapshot.h"

namespace {

using autogen_test::TempDir;
using autogen_test::write_file;
using orvex::json;
using orvex::autogen::build_snapshot;
using orvex::autogen::SchemaError;
using orvex::autogen::SnapshotFiles;
using orvex::autogen::stable_id;

// A small export: two owners with operations, a structure type, an enumeration reached only
// through a field list, one reached through a parameter list, and types nobody needs.
struct Export {
  // The export keeps its owner files directly under dir, next to the policy file.
  TempDir dir;
  std::string ex = dir / "export";
  std::string policy = dir / "policy.json";

  Export() {
    write_file(ex + "/AdAccount.json", R"({
      "name": "AdAccount",
      "apis": [
        {"method": "GET", "endpoint": "campaigns", "return": "Campaign",
         "params": [{"name": "effective_status", "type": "list<Status>", "required": false}]},
        {"method": "POST", "endpoint": "campaigns", "return": "Object", "extra": {"kept": [1, 2]},
         "params": [{"name": "targeting", "type": "Targeting", "required": false},
                    {"name": "name", "type": "string", "required": true}]},
        {"method": "GET", "endpoint": "insights", "return": "Insights", "params": []}
      ],
      "fields": [{"name": "id", "type": "string"}]
    })");
    // Campaign has two operations and five fields; which of them survive depends on the policy set
    // by each test.
    write_file(ex + "/Campaign.json", R"({
      "apis": [
        {"method": "GET", "name": "#get", "return": "Campaign"},
        {"method": "DELETE", "name": "#delete", "return": "Object"}
      ],
      "fields": [
        {"name": "name", "type": "string"},
        {"name": "labels", "type": "list<Label>"},
        {"name": "id", "type": "string", "note": "kept"},
        {"name": "secret", "type": "string"},
        {"name": "owner", "type": "Business"}
      ]
    })");
    write_file(ex + "/Targeting.json", R"({"fields": [{"name": "geo", "type": "Geo"}]})");
    write_file(ex + "/Geo.json", R"({"fields": []})");
    write_file(ex + "/Business.json", R"({"fields": [{"name": "id", "type": "string"}]})");
    // Nothing points to Unused.json, so its invalid content only breaks a build that reads it.
    write_file(ex + "/Unused.json", "this is not JSON");
    // Status is the type of a parameter and Label the element type of a field; Unrelated is used
    // nowhere.
    write_file(ex + "/enum_types.json", R"([
      {"name": "Status", "values": ["ACTIVE", "PAUSED"]},
      {"name": "Label", "values": ["A"]},
      {"name": "Unrelated", "values": ["X"]}
    ])");
  }

  void set_policy(const std::string& text) { write_file(policy, text); }
  // Builds the snapshot in memory from this export and policy; the default version matches the
  // metadata the tests expect.
  SnapshotFiles build(const std::string& version = "v24.0") { return build_snapshot(ex, policy, version); }
};

// Operation ids have the form owner:method:endpoint-or-name; these three select two AdAccount
// operations and the Campaign delete.
const char* const kPolicy = R"({"operations": {
  "AdAccount:GET:campaigns": {"default_fields": ["name", "id"], "default_columns": ["id"]},
  "AdAccount:POST:campaigns": {"refetch_as": "Campaign", "default_fields": ["labels"]},
  "Campaign:DELETE:#delete": {"confirm_fields": ["owner"]}
}})";

// Keeps the order in which the builder returned the files, so tests can check that order.
std::vector<std::string> names_of(const SnapshotFiles& files) {
  std::vector<std::string> names;
  for (const auto& [name, text] : files) names.push_back(name);
  return names;
}

// A missing file is recorded as a test failure and yields a null json, so the calling test
// continues and fails on its next comparison.
json file_json(const SnapshotFiles& files, const std::string& name) {
  for (const auto& [n, text] : files)
    if (n == name) return json::parse(text);
  ADD_FAILURE() << "no file " << name;
  return json();
}

// Returns the exact bytes of a generated file, or "" if no file has that name.
std::string text_of(const SnapshotFiles& files, const std::string& name) {
  for (const auto& [n, text] : files)
    if (n == name) return text;
  return "";
}

// Only SchemaError is caught and turned into its message; a successful build yields "(no error)",
// and any other exception propagates to the test.
std::string error_of(Export& e) {
  try {
    e.build();
  } catch (const SchemaError& err) {
    return err.what();
  }
  return "(no error)";
}

// Lowercase hexadecimal of the SHA-256 digest, 64 characters long; each byte gives its high nibble
// first, so 0x3c becomes "3c".
std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The policy requests: GET campaigns renders Campaign with fields name and id; POST campaigns is
// refetched as Campaign, adding labels; and DELETE on Campaign confirms owner.
TEST(SnapshotSelection, KeepsWhatThePolicyNeedsInFixedOrder) {
  Export e;
  e.set_policy(kPolicy);
  SnapshotFiles files = e.build();

  // Owners, shown types and one level of structure types; Geo (only Targeting refers to it),
  // Insights (unselected operation) and Unused are left out.
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"AdAccount.json", "Business.json", "Campaign.json",
                                                       "Targeting.json", "enum_types.json", "metadata.json"}));

  json account = file_json(files, "AdAccount.json");
  ASSERT_EQ(account["apis"].size(), 2u);
  EXPECT_EQ(account["apis"][0]["method"], "GET");
  EXPECT_EQ(account["apis"][1]["extra"], json::parse(R"({"kept": [1, 2]})"));  // unread keys are copied
  // AdAccount keeps only its two selected operations; its own id field is absent because id was
  // requested of Campaign, the rendered type.
  EXPECT_EQ(account["fields"], json::array());              // no field requested of the owner

  json campaign = file_json(files, "Campaign.json");
  ASSERT_EQ(campaign["apis"].size(), 1u);
  // Campaign's GET #get is not in the policy, so only the delete is kept.
  EXPECT_EQ(campaign["apis"][0]["name"], "#delete");
  // Fields of the rendered types and the confirmation fields, in export order.
  std::vector<std::string> fields;
  for (const auto& f : campaign["fields"]) fields.push_back(f["name"]);
  // name and id come from GET campaigns, labels from the POST refetch and owner from the delete
  // confirmation; secret is requested by nobody and is dropped.
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "labels", "id", "owner"}));
  EXPECT_EQ(campaign["fields"][2]["note"], "kept");

  // Structure types are written with two empty lists.
  EXPECT_EQ(text_of(files, "Targeting.json"), "{\n  \"apis\": [],\n  \"fields\": []\n}\n");
  EXPECT_EQ(file_json(files, "Business.json"), json::parse(R"({"apis": [], "fields": []})"));

  // Status is reached through a parameter list; Label only through a field list.
  EXPECT_EQ(file_json(files, "enum_types.json"), json::parse(R"([{"name": "Status", "values": ["ACTIVE", "PAUSED"]}])"));

  json meta = file_json(files, "metadata.json");
  EXPECT_EQ(meta["api_version"], "v24.0");
  EXPECT_EQ(meta["exporter"], "LattisApiSpec");
  EXPECT_EQ(meta["scope"], "operations selected by cli_policy.json");
  // Four keys: the three checked here plus source_sha256, which the next test checks.
  EXPECT_EQ(meta.size(), 4u);
}

TEST(SnapshotSelection, DigestCoversTheSourceFilesByNameAndBytesOnly) {
  Export e;
  e.set_policy(kPolicy);
  std::string expected;
  // The digest input is each source file of the snapshot, in output order, as its name, a NUL, its
  // raw bytes and another NUL; metadata.json itself is not included.
  for (const char* name : {"AdAccount.json", "Business.json", "Campaign.json", "Targeting.json", "enum_types.json"})
    expected += std::string(name) + '\0' + autogen_test::read_file(e.ex + "/" + name) + '\0';
  EXPECT_EQ(file_json(e.build(), "metadata.json")["source_sha256"], sha256_hex(expected));

  // The same export elsewhere gives byte-identical files; a changed byte changes the digest.
  TempDir other;
  std::filesystem::copy(e.ex, other / "copy", std::filesystem::copy_options::recursive);
  // A copy under another path yields equal file lists and bytes, so the export's location does not
  // enter the output.
  EXPECT_EQ(build_snapshot(other / "copy", e.policy, "v24.0"), e.build());
  // Adding a space leaves the JSON meaning the same but changes the bytes, and the digest follows
  // the bytes.
  write_file(e.ex + "/Targeting.json", R"({"fields": [] })");
  EXPECT_NE(file_json(e.build(), "metadata.json")["source_sha256"], sha256_hex(expected));
}

TEST(SnapshotSelection, EmptyPolicyKeepsOnlyEnumsAndMetadata) {
  // A missing "operations" key and an empty one behave the same.
  for (const char* policy : {"{}", R"({"operations": {}})"}) {
    Export e;
    e.set_policy(policy);
    SnapshotFiles files = e.build("");
    EXPECT_EQ(names_of(files), (std::vector<std::string>{"enum_types.json", "metadata.json"}));
    // With nothing selected no enumeration is reachable, so even Status is dropped and the list is
    // empty.
    EXPECT_EQ(text_of(files, "enum_types.json"), "[]\n");
    json meta = file_json(files, "metadata.json");
    EXPECT_EQ(meta["api_version"], "");
    std::string bytes = autogen_test::read_file(e.ex + "/enum_types.json");
    // Only enum_types.json was read, so it alone makes up the digest input.
    EXPECT_EQ(meta["source_sha256"], sha256_hex(std::string("enum_types.json") + '\0' + bytes + '\0'));
  }
}

TEST(SnapshotSelection, IdWithoutColonNamesAnOwnerWithNothingSelected) {
  Export e;
  // An id with no colon still names an owner file, which is written with both lists empty even
  // though Business.json has a field.
  e.set_policy(R"({"operations": {"Business": {}}})");
  SnapshotFiles files = e.build();
  EXPECT_EQ(file_json(files, "Business.json"), json::parse(R"({"apis": [], "fields": []})"));
}

TEST(SnapshotSelection, EmptyRefetchAsFallsBackToReturn) {
  Export e;
  // An empty refetch_as counts as absent, so secret is looked up on the operation's return type,
  // Campaign.
  e.set_policy(R"({"operations": {"AdAccount:GET:campaigns": {"refetch_as": "", "default_columns": ["secret"]}}})");
  json campaign = file_json(e.build(), "Campaign.json");
  ASSERT_EQ(campaign["fields"].size(), 1u);
  EXPECT_EQ(campaign["fields"][0]["name"], "secret");
}

TEST(SnapshotSelection, RepeatedExportRecordsAreAllSelected) {
  Export e;
  // Two identical operation records and two fields that share a name; one policy entry and one
  // field request select both copies of each.
  write_file(e.ex + "/Dup.json", R"({"apis": [{"method": "GET", "name": "#get", "return": "Dup"},
                                              {"method": "GET", "name": "#get", "return": "Dup", "v": 2}],
                                     "fields": [{"name": "a", "type": "string"}, {"name": "a", "type": "int"}]})");
  e.set_policy(R"({"operations": {"Dup:GET:#get": {"default_fields": ["a"], "default_columns": ["a"]}}})");
  json dup = file_json(e.build(), "Dup.json");
  EXPECT_EQ(dup["apis"].size(), 2u);
  EXPECT_EQ(dup["fields"].size(), 2u);
}

// stable_id joins the owner, the method and the endpoint, or the name if the record has no
// endpoint key.
TEST(SnapshotSelection, StableIdUsesTextFormsAndEndpointKeyPresence) {
  struct Case {
    const char* operation;
    const char* id;
  };
  // A present endpoint key wins over name even when it is null, which prints as None; a missing
  // method also prints as None; 7 is written in text form; and method case is kept.
  const Case cases[] = {
      {R"({"method": "GET", "endpoint": "campaigns", "name": "ignored"})", "A:GET:campaigns"},
      {R"({"method": "DELETE", "name": "#delete"})", "A:DELETE:#delete"},
      {R"({"method": "GET", "endpoint": null, "name": "#get"})", "A:GET:None"},
      {R"({"name": "#get"})", "A:None:#get"},
      {R"({"method": "get", "endpoint": 7})", "A:get:7"},
      {R"({})", "A:None:None"},
  };
  for (const auto& c : cases) EXPECT_EQ(stable_id("A", json::parse(c.operation)), c.id) << c.operation;
}

TEST(SnapshotSelection, ExportFilesNobodyNeedsAreNeverOpened) {
  Export e;  // Unused.json is not JSON at all
  // Only Campaign.json and the enumeration file are needed, so the build succeeds although
  // Unused.json is not JSON.
  e.set_policy(R"({"operations": {"Campaign:GET:#get": {}}})");
  EXPECT_NO_THROW(e.build());
}

TEST(SnapshotSelection, ReferencedNameThatIsNoFileNameIsNoStructureType) {
  Export e;
  write_file(e.ex + "/sub/Inner.json", R"({"fields": []})");
  // A type name holding a slash in a parameter list is simply not treated as a structure type; no
  // error is raised and sub/Inner.json stays out.
  write_file(e.ex + "/Odd.json", R"({"apis": [{"method": "GET", "name": "#get", "return": "Object",
                                               "params": [{"name": "x", "type": "list<sub/Inner>"}]}]})");
  e.set_policy(R"({"operations": {"Odd:GET:#get": {}}})");
  EXPECT_EQ(names_of(e.build()), (std::vector<std::string>{"Odd.json", "enum_types.json", "metadata.json"}));
}

struct ErrorCase {
  const char* name;
  const char* policy;
  std::vector<std::pair<std::string, std::string>> files;  // export files to (over)write
  std::string expected;                                   // "<ex>" and "<policy>" are replaced
  // For messages whose tail comes from the JSON parser only the leading part is compared.
  bool prefix_only = false;
};

TEST(SnapshotSelection, ChecksReportExactLocationsAndProblems) {
  const std::string simple = R"({"operations": {"Campaign:GET:#get": {"default_fields": ["name"]}}})";
  // Each case sets a policy, rewrites or deletes export files, and expects one exact SchemaError
  // message.
  const std::vector<ErrorCase> cases = {
      {"policy not JSON", "{", {}, "<policy>: cannot read JSON: ", true},
      {"policy with a byte-order mark", "\xEF\xBB\xBF{}", {}, "<policy>: cannot read JSON: ", true},
      {"policy an array", "[]", {}, "<policy>: expected an object"},
      {"operations null", R"({"operations": null})", {}, "policy.operations: expected an object"},
      {"overlay not an object", R"({"operations": {"Campaign:GET:#get": []}})", {},
       "policy.operations.Campaign:GET:#get: expected an object"},
      {"owner file missing", R"({"operations": {"Nope:GET:#get": {}}})", {}, "<ex>/Nope.json: cannot read JSON: ", true},
      {"owner file not an object", simple.c_str(), {{"Campaign.json", "[]"}}, "<ex>/Campaign.json: expected an object"},
      {"apis not an array", simple.c_str(), {{"Campaign.json", R"({"apis": {}})"}},
       "<ex>/Campaign.json.apis: expected an array"},
      {"owner without apis", simple.c_str(), {{"Campaign.json", R"({"fields": []})"}},
       "<ex>/Campaign.json: operations not found: ['Campaign:GET:#get']"},
      {"two missing ids, sorted, first owner reported",
       R"({"operations": {"Campaign:POST:#update": {}, "Zed:GET:q": {}, "Campaign:GET:zz": {}, "Ad:GET:x": {},
                          "AdAccount:GET:campaigns": {}}})",
       {{"Ad.json", R"({"apis": [{"method": "GET", "endpoint": "x"}]})"}},
       "<ex>/Campaign.json: operations not found: ['Campaign:GET:zz', 'Campaign:POST:#update']"},
      {"endpoint null is not its name", R"({"operations": {"Campaign:GET:#get": {}}})",
       {{"Campaign.json", R"({"apis": [{"method": "GET", "endpoint": null, "name": "#get"}]})"}},
       "<ex>/Campaign.json: operations not found: ['Campaign:GET:#get']"},
      {"fields not an array", simple.c_str(),
       {{"Campaign.json", R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign"}], "fields": 3})"}},
       "<ex>/Campaign.json.fields: expected an array"},
      {"unselected field entry not an object", simple.c_str(),
       {{"Campaign.json",
         R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign"}], "fields": [{"name": "name", "type": "string"}, 5]})"}},
       "<ex>/Campaign.json.fields: expected an object"},
      {"fields not found, sorted",
       R"({"operations": {"Campaign:GET:#get": {"default_fields": ["zeta", "name"], "default_columns": ["alpha"]}}})", {},
       "<ex>/Campaign.json: fields not found: ['alpha', 'zeta']"},
      {"rendered type without fields", R"({"operations": {"Campaign:GET:#get": {"refetch_as": "Geo", "default_columns": ["x"]}}})",
       {}, "<ex>/Geo.json: fields not found: ['x']"},
      {"confirmation field missing on the owner", R"({"operations": {"Campaign:DELETE:#delete": {"confirm_fields": ["nope"]}}})",
       {}, "<ex>/Campaign.json: fields not found: ['nope']"},
      {"enum file missing", R"({"operations": {}})", {{"enum_types.json", ""}}, "<ex>/enum_types.json: cannot read JSON: ", true},
      {"enum file not an array", R"({"operations": {}})", {{"enum_types.json", "{}"}}, "<ex>/enum_types.json: expected an array"},
      {"enum record not an object", R"({"operations": {}})", {{"enum_types.json", R"([{"name": "A"}, "B"])"}},
       "<ex>/enum_types.json: expected an object"},
      {"owner name holding a slash", R"({"operations": {"../etc/passwd:GET:x": {}}})", {},
       "policy.operations.../etc/passwd:GET:x: type name '../etc/passwd' cannot name a file", true},
      {"refetch_as holding a slash", R"({"operations": {"Campaign:GET:#get": {"refetch_as": "a/b", "default_fields": ["id"]}}})",
       {}, "policy.operations.Campaign:GET:#get.refetch_as: type name 'a/b' cannot name a file", true},
      {"return holding a slash", simple.c_str(),
       {{"Campaign.json", R"({"apis": [{"method": "GET", "name": "#get", "return": "../x"}]})"}},
       "<ex>/Campaign.json.apis: type name '../x' cannot name a file", true},
  };
  for (const auto& c : cases) {
    Export e;
    e.set_policy(c.policy);
    for (const auto& [name, text] : c.files) {
      // An empty text in the case means the file is deleted rather than written empty.
      if (text.empty())
        std::filesystem::remove(e.ex + "/" + name);
      else
        write_file(e.ex + "/" + name, text);
    }
    std::string expected = c.expected;
    // Each placeholder is replaced at its first occurrence only, which is enough because each
    // appears at most once.
    for (auto [token, value] : {std::pair<std::string, std::string>{"<ex>", e.ex}, {"<policy>", e.policy}})
      if (auto pos = expected.find(token); pos != std::string::npos) expected.replace(pos, token.size(), value);
    std::string got = error_of(e);
    if (c.prefix_only)
      EXPECT_EQ(got.substr(0, expected.size()), expected) << c.name << ": " << got;
    else
      EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(SnapshotSelection, NulInAnOwnerNameIsRefusedBeforeAnyFileIsRead) {
  Export e;
  // The JSON escape puts a real NUL byte into the owner name.
  e.set_policy(std::string(R"({"operations": {"Camp\u0000aign:GET:#get": {}}})"));
  // The NUL is shown escaped as \x00 in both the id and the type name, and the name is refused
  // before any export file is opened.
  EXPECT_EQ(error_of(e), "policy.operations.Camp\\x00aign:GET:#get: type name 'Camp\\x00aign' cannot name a file: "
                        "it holds \"/\" or a NUL character");
}

TEST(SnapshotSelection, ShapeViolationsWithoutOwnMessageStillFail) {
  // A record that is not an object, a missing return while fields are requested, params that is
  // not an array, a parameter without a type, and a field without a type.
  const char* const owner_files[] = {
      R"({"apis": [7]})",                                                            // entry not an object
      R"({"apis": [{"method": "GET", "name": "#get"}]})",                            // no "return" but fields requested
      R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign", "params": {}}]})",
      R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign", "params": [{"name": "x"}]}]})",
      R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign"}], "fields": [{"name": "name"}]})",
  };
  for (const char* text : owner_files) {
    Export e;
    write_file(e.ex + "/Campaign.json", text);
    e.set_policy(R"({"operations": {"Campaign:GET:#get": {"default_fields": ["name"]}}})");
    EXPECT_THROW(e.build(), SchemaError) << text;
  }
}

// Invalid UTF-8 in the policy must surface as some exception other than SchemaError.
TEST(SnapshotSelection, InvalidUtf8IsADecodingErrorNotASchemaError) {
  Export e;
  // The byte 0xff sits in a key the builder does not otherwise use, so the failure can only come
  // from decoding.
  e.set_policy("{\"operations\": {}, \"x\": \"\xff\"}");
  try {
    e.build();
    FAIL() << "no error";
  } catch (const SchemaError& err) {
    FAIL() << "schema error: " << err.what();
  } catch (const std::exception&) {
  }
}

}  // namespace
