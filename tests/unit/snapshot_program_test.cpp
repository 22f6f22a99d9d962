// The snapshot builder program: command line, exit statuses, atomic writing, stale-file
// removal and the refusal of output directories that would destroy an input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "autogen_test_util.h"
#include "orvex/autogen/snapshot.h"

namespace {

namespace fs = std::filesystem;
using autogen_test::mode_of;
using autogen_test::read_file;
using autogen_test::ScopedUmask;
using autogen_test::TempDir;
using autogen_test::write_file;
using orvex::autogen::snapshot_main;

// Outcome of one in-process run of the program: its exit status and the full text it wrote to its
// output and error streams.
struct ToolRun {
  int status;
  std::string out, err;
};

// The argument vector holds only options, with no program name in front, so run({}) is a call with
// no arguments at all; both streams are captured in memory and nothing reaches the terminal.
ToolRun run(const std::vector<std::string>& argv) {
  std::ostringstream out, err;
  int status = snapshot_main(argv, out, err);
  return {status, out.str(), err.str()};
}

// Names directly inside dir, without recursion, so a subdirectory shows up under its own name
// only; a set makes the comparisons ignore listing order, and a missing dir makes
// directory_iterator throw.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A minimal export and policy giving the files Campaign.json, enum_types.json, metadata.json.
struct Inputs {
  // The output sits two levels below dir, so a successful run must create both dir/out and
  // dir/out/snapshot; tests check for dir/out to tell whether any directory was created at all.
  TempDir dir;
  std::string ex = dir / "export";
  std::string policy = dir / "cli_policy.json";
  std::string out = dir / "out/snapshot";

  Inputs() {
    write_file(ex + "/Campaign.json",
               R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign", "params": []}],
                   "fields": [{"name": "name", "type": "string"}, {"name": "caf\u00e9", "type": "string"}]})");
    write_file(ex + "/enum_types.json", "[]");
    // The policy selects the only operation of Campaign and asks for both of its fields, so the
    // snapshot copies Campaign.json with both field records.
    write_file(policy, R"({"operations": {"Campaign:GET:#get": {"default_fields": ["name", "caf\u00e9"]}}})");
  }
  // Builds a complete valid command line; only the output directory varies between callers.
  std::vector<std::string> args(const std::string& output) const {
    return {"--export-dir", ex, "--policy", policy, "--api-version", "v24.0", "--output-dir", output};
  }
};

// The complete listing a successful run leaves in the output directory: the selected owner, the
// enumeration file and the metadata.
const std::set<std::string> kFiles = {"Campaign.json", "enum_types.json", "metadata.json"};

TEST(SnapshotProgram, NoArgumentsNamesEveryMissingOptionWithStatus2) {
  ToolRun r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // Every one of the four required options must be named in the error text, not just the first one
  // found missing.
  for (const char* opt : {"--export-dir", "--policy", "--api-version", "--output-dir"})
    EXPECT_NE(r.err.find(opt), std::string::npos) << opt << " in " << r.err;
  EXPECT_NE(r.err.find("usage: orvex-snapshot"), std::string::npos) << r.err;
}

TEST(SnapshotProgram, HelpShowsUsageDescriptionAndOptionsInOrder) {
  for (const char* flag : {"-h", "--help"}) {
    ToolRun r = run({flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("--export-dir EXPORT_DIR --policy POLICY --api-version API_VERSION --output-dir OUTPUT_DIR"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Create a minimal, deterministic schema snapshot from a full Lattis export."),
              std::string::npos);
  }
}

// Each of these command lines ends with status 2, and none may create the output's parent
// directory, which shows the arguments are checked before anything is read or written.
TEST(SnapshotProgram, RefusedCommandLinesReadNothing) {
  Inputs in;
  // Missing --api-version, an option with no value, a stray positional word, and an unknown
  // option.
  std::vector<std::vector<std::string>> cases = {
      {"--export-dir", in.ex, "--policy", in.policy, "--output-dir", in.out},  // --api-version missing
      {"--export-dir"},                                                         // option without value
      {"--export-dir", in.ex, "--policy", in.policy, "--api-version", "v", "--output-dir", in.out, "extra"},
      {"--bogus", "x"},
  };
  for (const auto& argv : cases) {
    ToolRun r = run(argv);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(in.dir / "out"));
  }
}

TEST(SnapshotProgram, WritesCanonicalFilesWithMode644UnderRestrictiveUmask) {
  Inputs in;
  // With umask 077 a newly created file would get mode 0600, so expecting 0644 shows the program
  // sets the mode itself instead of relying on the umask.
  ScopedUmask mask(077);
  // Prefixes, "=" values and a repeated option whose last value wins.
  ToolRun r = run({"--export=" + in.ex, "--pol", in.policy, "--api-version", "old", "--api-v=", "--output-dir",
               in.out + "//./"});
  // "--api-v=" gives an empty value that overrides the earlier "old", and "--export=" and "--pol"
  // are accepted as unique prefixes; the run succeeds silently on both streams.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The trailing "//./" spelling names the same directory, and the listing holding exactly kFiles
  // rules out a leftover temporary file.
  EXPECT_EQ(entries(in.out), kFiles);  // parents created; no temporary file left behind
  for (const auto& name : kFiles) EXPECT_EQ(mode_of(in.out + "/" + name), 0644u) << name;
  EXPECT_EQ(read_file(in.out + "/Campaign.json"),
            "{\n  \"apis\": [\n    {\n      \"method\": \"GET\",\n      \"name\": \"#get\",\n      \"params\": [],\n"
            "      \"return\": \"Campaign\"\n    }\n  ],\n  \"fields\": [\n    {\n      \"name\": \"name\",\n"
            "      \"type\": \"string\"\n    },\n    {\n      \"name\": \"caf\\u00e9\",\n      \"type\": \"string\"\n"
            "    }\n  ]\n}\n");
  // The empty string from "--api-v=" is what gets recorded, which shows the last value of the
  // repeated option won.
  EXPECT_NE(read_file(in.out + "/metadata.json").find("\"api_version\": \"\","), std::string::npos);

  // A second run rewrites byte-identical files, and replaces files of mode 0600.
  std::string before = read_file(in.out + "/metadata.json");
  // Leaving one file at 0600 checks that a rewrite restores 0644 rather than keeping the mode of
  // the file it replaces.
  fs::permissions(in.out + "/metadata.json", fs::perms(0600));
  ASSERT_EQ(run(in.args(in.out)).status, 0);
  ASSERT_EQ(run(in.args(in.out)).status, 0);
  EXPECT_EQ(mode_of(in.out + "/metadata.json"), 0644u);
  EXPECT_EQ(entries(in.out), kFiles);
  // Run again with the same empty version as the first run, so the metadata should match the first
  // run's bytes exactly, even after the two v24.0 runs in between.
  ToolRun again = run({"--export-dir", in.ex, "--policy", in.policy, "--api-version", "", "--output-dir", in.out});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(read_file(in.out + "/metadata.json"), before);
}

TEST(SnapshotProgram, RemovesOnlyStaleJsonFilesDirectlyInTheOutputDirectory) {
  Inputs in;
  // Old.json and .hidden.json are stale snapshot files; Upper.JSON (the suffix match is
  // case-sensitive), notes.txt, tmpkeep and anything inside the sub directory must survive.
  for (const char* name : {"Old.json", ".hidden.json", "Upper.JSON", "notes.txt", "sub/Inner.json", "tmpkeep"})
    write_file(in.out + "/" + name, "x");
  write_file(in.out + "/Campaign.json", "previous");

  ASSERT_EQ(run(in.args(in.out)).status, 0);
  std::set<std::string> expected = kFiles;
  expected.insert({"Upper.JSON", "notes.txt", "sub", "tmpkeep"});
  EXPECT_EQ(entries(in.out), expected);
  EXPECT_TRUE(fs::exists(in.out + "/sub/Inner.json"));
  // A Campaign.json from an earlier snapshot is overwritten with the new content rather than kept
  // or deleted.
  EXPECT_NE(read_file(in.out + "/Campaign.json"), "previous");
}

TEST(SnapshotProgram, AnEntryThatCannotBeDeletedEndsTheRunWithStatus1) {
  Inputs in;
  // A directory named like a stale JSON file cannot be deleted as a file, so the run fails with
  // status 1, names the path, and leaves no metadata.json behind.
  fs::create_directories(in.out + "/Stale.json");
  ToolRun r = run(in.args(in.out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(in.out + "/Stale.json"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(in.out + "/metadata.json"));
}

TEST(SnapshotProgram, BuildFailureLeavesTheOutputUntouched) {
  Inputs in;
  fs::remove(in.policy);
  ToolRun r = run(in.args(in.out));
  EXPECT_EQ(r.status, 1);
  // rfind(prefix, 0) == 0 means the message starts with the policy path followed by the read
  // error.
  EXPECT_EQ(r.err.rfind(in.policy + ": cannot read JSON: ", 0), 0u) << r.err;
  // The build fails before any directory is made, so not even the parent dir/out exists.
  EXPECT_FALSE(fs::exists(in.dir / "out"));
}

TEST(SnapshotProgram, NonUtf8InputEndsWithTheDecodingError) {
  Inputs in;
  // The lone byte 0xff cannot start a UTF-8 character; the run must fail with status 1 but report
  // something other than the "cannot read JSON" message, and create nothing.
  write_file(in.ex + "/enum_types.json", "[\"\xff\"]");
  ToolRun r = run(in.args(in.out));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("cannot read JSON"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(in.out));
}

// Stale-file removal must never reach the inputs: the export directory itself, however it is
// spelt, and the directory that holds the policy file.
TEST(SnapshotProgram, RefusesOutputDirectoriesThatHoldTheInputs) {
  Inputs in;
  // A symlink to the export directory, and, in another directory, a symlink to the policy file;
  // the refusal must see through both.
  fs::create_directory_symlink(in.ex, in.dir / "export-link");
  fs::create_directories(in.dir / "elsewhere");
  fs::create_symlink(in.policy, in.dir / "elsewhere/policy-link.json");
  struct Case {
    std::string output;
    std::string policy;
    std::string problem;
  };
  // The export spelled plainly, with "/./", and through its link, then the policy's directory
  // spelled plainly and as "export/.." (both resolve to dir); in the last case the policy itself
  // is given through the link, yet dir, which holds the link's target, is still refused.
  const std::vector<Case> cases = {
      {in.ex, in.policy, "refusing to write the snapshot into the export directory"},
      {in.ex + "/./", in.policy, "refusing to write the snapshot into the export directory"},
      {in.dir / "export-link", in.policy, "refusing to write the snapshot into the export directory"},
      {in.dir.path(), in.policy, "refusing to write the snapshot into the directory that holds the policy file"},
      {in.dir / "export/../", in.policy,
       "refusing to write the snapshot into the directory that holds the policy file"},
      {in.dir.path(), in.dir / "elsewhere/policy-link.json",
       "refusing to write the snapshot into the directory that holds the policy file"},
  };
  for (const auto& c : cases) {
    std::set<std::string> export_before = entries(in.ex);
    std::set<std::string> top_before = entries(in.dir.path());
    ToolRun r = run({"--export-dir", in.ex, "--policy", c.policy, "--api-version", "v24.0", "--output-dir", c.output});
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_NE(r.err.find(c.problem), std::string::npos) << c.output << ": " << r.err;
    // Both listings are unchanged after each refused run, so the stale-file removal never reached
    // either input directory.
    EXPECT_EQ(entries(in.ex), export_before);
    EXPECT_EQ(entries(in.dir.path()), top_before);
  }
  // A sibling directory is fine.
  EXPECT_EQ(run(in.args(in.dir / "snap")).status, 0);
}

}  // namespace

namespace {

// An export record nested too deep, or a type file with a NUL, ends the run with status 1
// naming the file, and nothing is written.
TEST(SnapshotProgram, RefusedInputsNameTheirFile) {
  // Each case replaces Campaign.json with content the reader must reject, paired with the message
  // that must follow the file path in the error.
  const struct {
    std::string content;
    std::string reason;
  } cases[] = {
      {R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign", "params": [], "x": )" +
           std::string(999, '[') + std::string(999, ']') + "}], \"fields\": [{\"name\": \"name\", \"type\": \"string\"}]}",
       "cannot read JSON: nested deeper than 1000 levels"},
      {std::string("{\"apis\": []}\0", 13), "cannot read JSON: parse error at line 1, column 13"},
  };
  for (const auto& c : cases) {
    Inputs in;
    write_file(in.ex + "/Campaign.json", c.content);
    ToolRun r = run(in.args(in.out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(in.ex + "/Campaign.json: " + c.reason, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(in.out));
  }
  // At the bound the record is copied into the snapshot whole.
  Inputs in;
  // 3 enclosing levels plus 997 brackets is exactly 1000, the largest depth still accepted.
  write_file(in.ex + "/Campaign.json",
             R"({"apis": [{"method": "GET", "name": "#get", "return": "Campaign", "params": [], "x": )" +
                 std::string(997, '[') + std::string(997, ']') +
                 "}], \"fields\": [{\"name\": \"name\", \"type\": \"string\"}, {\"name\": \"caf\\u00e9\", \"type\": \"string\"}]}");
  ToolRun r = run(in.args(in.out));
  ASSERT_EQ(r.status, 0) << r.err;
  // The innermost empty array is found after a run of indentation, which shows the deep value was
  // written out rather than cut short.
  EXPECT_NE(read_file(in.out + "/Campaign.json").find(std::string(997, ' ') + "[]"), std::string::npos);
}

}  // namespace
