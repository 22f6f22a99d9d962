// The command-line layer: parsing, named values, exits, prompt and help layout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli.h"
#include "fake_transport.h"
#include "orvex/exit.h"

namespace {

using cli::Param;
using cli::ParamKind;
using orvex::json;

// What one run of the test tree produced: exit status, captured standard output and error, and the
// named values the leaf body saw.
struct CliRun {
  int status;
  std::string out;
  std::string err;
  json values;  // the leaf command's named values (null when the body did not run)
};

// A small tree: root (--output) > grp (--acct) > {cmd, get, other}.
cli::CommandPtr make_tree(json* seen) {
  auto root = cli::make_group("prog", "Root help.");
  root->params = {Param{.names = {"--output"}, .dest = "output", .default_value = "table"}};
  // The root and group bodies copy their option into ctx.settings. The leaf reads acct back
  // through ctx.setting, so a correct __acct shows the group bodies ran before the leaf's.
  root->body = [](cli::Context& ctx, const cli::Values& v) { ctx.settings["output"] = v["output"]; };
  auto grp = cli::make_group("grp", "Group help.\n\nMore text.");
  grp->params = {Param{.names = {"--acct"}, .dest = "acct"}};
  grp->body = [](cli::Context& ctx, const cli::Values& v) { ctx.settings["acct"] = v["acct"]; };
  // Copies the leaf's named values into *seen and adds the group's acct under "__acct". seen stays
  // null when no body runs, which the usage-error test relies on.
  auto record = [seen](cli::Context& ctx, const cli::Values& v) {
    *seen = v.map;
    (*seen)["__acct"] = ctx.setting("acct");
  };
  // cmd declares one parameter of each kind the tests use. These are an int option with a short
  // name and a shown default, an on/off flag pair, a plain flag and a repeatable option. There are
  // also a case-sensitive and a case-insensitive choice, a float, a required option and an
  // optional positional.
  grp->add(cli::make_command(
      "cmd", "Do a thing.\n\nLonger text.",
      {
          Param{.names = {"-l", "--limit"}, .dest = "limit", .type = cli::int_type(), .default_value = 10,
                .show_default = true, .help = "Max items."},
          Param{.kind = ParamKind::FlagPair, .names = {"--multi"}, .off_names = {"--no-multi"}, .dest = "multi"},
          Param{.kind = ParamKind::Flag, .names = {"-f", "--force"}, .dest = "force"},
          Param{.names = {"--tag"}, .dest = "tag", .multiple = true},
          Param{.names = {"--status"}, .dest = "status", .type = cli::choice_type({"ACTIVE", "PAUSED"})},
          Param{.names = {"--mode"}, .dest = "mode", .type = cli::choice_type({"Fast", "Slow"}, false)},
          Param{.names = {"--rate"}, .dest = "rate", .type = cli::float_type()},
          Param{.names = {"--name"}, .dest = "name", .required = true},
          Param{.kind = ParamKind::Positional, .dest = "item_id"},
      },
      record));
  grp->add(cli::make_command("get", "Get one.", {Param{.kind = ParamKind::Positional, .dest = "thing_id"}}, record));
  grp->add(cli::make_command(
      "other", "Other.", {Param{.kind = ParamKind::Positional, .dest = "node_id", .required = true}}, record));
  root->add(grp);
  return root;
}

// Builds a fresh tree on every call, so no run sees state left by another.
CliRun run_cli(const std::vector<std::string>& args, const std::string& input = "") {
  json seen;
  auto root = make_tree(&seen);
  auto r = testing_support::run_tree(*root, args, input);
  return CliRun{r.status, r.out, r.err, seen};
}

// The named values keep declaration order, followed by "__acct". Every declared parameter is
// present, filled with its default when not given.
TEST(CliParse, NamedValuesInDeclarationOrderWithDefaults) {
  CliRun r = run_cli({"grp", "cmd", "--name", "n"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> keys;
  for (auto it = r.values.begin(); it != r.values.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"limit", "multi", "force", "tag", "status", "mode", "rate", "name",
                                            "item_id", "__acct"}));
  EXPECT_EQ(r.values["limit"], 10);
  EXPECT_TRUE(r.values["multi"].is_null());  // unset: neither true nor false
  EXPECT_EQ(r.values["force"], false);
  EXPECT_EQ(r.values["tag"], json::array());
  EXPECT_TRUE(r.values["item_id"].is_null());
}

TEST(CliParse, ValueTable) {
  struct Case {
    std::vector<std::string> args;
    std::string key;
    json expected;
  };
  // Each row's arguments follow the required "--name n". An option value may be attached ("-l5",
  // "--limit=8") or separate. A repeated option keeps each value whole without splitting on
  // commas, and "--" ends option parsing so the next word is the positional.
  const std::vector<Case> cases = {
      {{"--multi"}, "multi", true},
      {{"--no-multi"}, "multi", false},
      {{"--multi", "--no-multi"}, "multi", false},  // last wins
      {{"--no-multi", "--multi"}, "multi", true},
      {{"-f"}, "force", true},
      {{"-l5"}, "limit", 5},
      {{"-l", "7"}, "limit", 7},
      {{"--limit=8"}, "limit", 8},
      {{"--limit", "1", "--limit", "2"}, "limit", 2},  // single-valued: last wins
      {{"--limit", "-3"}, "limit", -3},
      {{"--tag", "a,b", "--tag", "c"}, "tag", json::array({"a,b", "c"})},
      {{"--status", "PAUSED"}, "status", "PAUSED"},
      {{"--mode", "fAsT"}, "mode", "Fast"},  // case-insensitive choice hands on the canonical spelling
      {{"--rate", "1.5"}, "rate", 1.5},
      {{"x1", "--name", "m"}, "item_id", "x1"},
      {{"--", "--name"}, "item_id", "--name"},
      {{"-5"}, "item_id", "-5"},  // a negative number is a value, not an option
      {{"--name", "--force"}, "name", "--force"},  // an option's value is taken as given
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"grp", "cmd", "--name", "n"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliRun r = run_cli(args);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.values[c.key], c.expected) << testing::PrintToString(c.args);
  }
}

TEST(CliParse, RepeatedOptionTakesOneValuePerOccurrence) {
  // Must not swallow the positional that follows.
  CliRun r = run_cli({"grp", "cmd", "--name", "n", "--tag", "a.jpg", "b.jpg"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each --tag occurrence takes exactly one value, so "b.jpg" goes to item_id.
  EXPECT_EQ(r.values["tag"], json::array({"a.jpg"}));
  EXPECT_EQ(r.values["item_id"], "b.jpg");
}

// Once get is reached, "other" is a value for thing_id even though grp also has a command of that
// name.
TEST(CliParse, CommandNameIsAValueOfAnOptionalPositional) {
  CliRun r = run_cli({"grp", "get", "other"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.values["thing_id"], "other");
}

// An option of grp is accepted only between grp and the command name; after the name it is refused
// with status 2.
TEST(CliParse, GroupOptionsOnlyBeforeTheCommandName) {
  CliRun ok = run_cli({"grp", "--acct", "A1", "get", "x"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.values["__acct"], "A1");
  CliRun bad = run_cli({"grp", "get", "--acct", "A1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("No such option: --acct"), std::string::npos);
  // An option value is never taken as the command name.
  CliRun value = run_cli({"grp", "--acct", "cmd", "get", "y"});
  ASSERT_EQ(value.status, 0) << value.err;
  EXPECT_EQ(value.values["__acct"], "cmd");
  EXPECT_EQ(value.values["thing_id"], "y");
}

// After the command name, an option the command lacks is a usage error. When a level above
// declares it, a second line names that level and where to put the option; with "--output=json"
// the attached value does not hide the name.
TEST(CliParse, AnOptionOfAnUpperLevelAfterTheCommandNamesThatLevel) {
  json seen;
  auto root = make_tree(&seen);
  // A command of its own with an option named like its group's.
  root->find("grp")->add(cli::make_command("own", "Own.", {Param{.names = {"--acct"}, .dest = "acct"}},
                                           [](cli::Context&, const cli::Values&) {}));
  // The shared ending for errors raised at get: the help hint, a blank line and the start of the
  // error.
  const char* const tail = "Try 'prog grp get --help' for help.\n\nError: No such option: --";
  struct Case {
    std::vector<std::string> args;
    std::string ending;  // the end of standard error
  };
  const Case cases[] = {
      {{"grp", "get", "--output", "json"},
       std::string(tail) + "output\n'--output' is an option of 'prog'; put it right after 'prog'.\n"},
      {{"grp", "get", "--output=json"},
       std::string(tail) + "output\n'--output' is an option of 'prog'; put it right after 'prog'.\n"},
      {{"grp", "get", "--acct", "A1"},
       std::string(tail) + "acct\n'--acct' is an option of 'prog grp'; put it right after 'grp'.\n"},
      {{"grp", "--output", "json", "get"},
       "Try 'prog grp --help' for help.\n\nError: No such option: --output\n'--output' is an option of 'prog'; "
       "put it right after 'prog'.\n"},
      // No level above has it: the error alone.
      {{"grp", "get", "--bogus"}, std::string(tail) + "bogus\n"},
  };
  // Only the end of standard error is compared, since the usage line before it varies by case.
  for (const auto& c : cases) {
    auto r = testing_support::run_tree(*root, c.args, "");
    EXPECT_EQ(r.status, 2);
    ASSERT_GE(r.err.size(), c.ending.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - c.ending.size()), c.ending) << c.args[2];
  }
  // The command's own option of the name is taken, and a hint never names its group.
  auto own = testing_support::run_tree(*root, {"grp", "own", "--acct", "A1"}, "");
  EXPECT_EQ(own.status, 0) << own.err;
  auto other = testing_support::run_tree(*root, {"grp", "own", "--output", "x", "--acct", "A1"}, "");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("'--output' is an option of 'prog'"), std::string::npos) << other.err;
  EXPECT_EQ(other.err.find("'--acct'"), std::string::npos) << other.err;
}

// Every usage error ends with status 2, writes nothing to standard output, starts standard error
// with the usage line, includes the one message and never runs the body. A float option refuses
// "inf", "nan" and "1e400" (which overflows a double) as not finite; an int option refuses "1.5".
TEST(CliParse, UsageErrorsExit2WithOneMessageAndNothingOnStdout) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"nope"}, "Error: No such command 'nope'."},
      {{"grp", "cmd", "--bogus"}, "Error: No such option: --bogus"},
      {{"grp", "cmd", "-x"}, "Error: No such option: -x"},
      {{"grp", "cmd"}, "Error: Missing option '--name'."},
      {{"grp", "other"}, "Error: Missing argument 'NODE_ID'."},
      {{"grp", "cmd", "--name"}, "Error: Option '--name' requires an argument."},
      {{"grp", "cmd", "--name", "n", "--limit", "abc"},
       "Error: Invalid value for '-l' / '--limit': 'abc' is not a valid integer."},
      {{"grp", "cmd", "--name", "n", "--limit", "1.5"},
       "Error: Invalid value for '-l' / '--limit': '1.5' is not a valid integer."},
      {{"grp", "cmd", "--name", "n", "--status", "paused"},
       "Error: Invalid value for '--status': 'paused' is not one of 'ACTIVE', 'PAUSED'."},
      {{"grp", "cmd", "--name", "n", "--rate", "inf"}, "Error: Invalid value for '--rate': 'inf' is not a finite number."},
      {{"grp", "cmd", "--name", "n", "--rate", "nan"}, "Error: Invalid value for '--rate': 'nan' is not a finite number."},
      {{"grp", "cmd", "--name", "n", "--rate", "1e400"},
       "Error: Invalid value for '--rate': '1e400' is not a finite number."},
      {{"grp", "cmd", "--name", "n", "--force=yes"}, "Error: Option '--force' does not take a value."},
      {{"grp", "get", "a", "b"}, "Error: Got unexpected extra argument (b)"},
  };
  for (const auto& c : cases) {
    CliRun r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Usage: prog", 0), 0u) << r.err;  // usage hint first
    EXPECT_TRUE(r.values.is_null()) << "body must not run";
  }
}

// The full layout of a usage error: the usage line, the help hint naming the command reached, a
// blank line, then the error.
TEST(CliParse, UsageHintNamesTheCommandReached) {
  CliRun r = run_cli({"grp", "other"});
  EXPECT_EQ(r.err,
            "Usage: prog grp other [OPTIONS] NODE_ID\n"
            "Try 'prog grp other --help' for help.\n\n"
            "Error: Missing argument 'NODE_ID'.\n");
}

// --help is honoured before the required --name is checked: status 0, help on standard output,
// nothing on standard error and no body run.
TEST(CliHelp, HelpExitsZeroOnStdoutBeforeRequiredChecks) {
  CliRun r = run_cli({"grp", "cmd", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.values.is_null());
  EXPECT_NE(r.out.find("Usage: prog grp cmd [OPTIONS] [ITEM_ID]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-l, --limit INTEGER"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Max items.  [default: 10]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--multi / --no-multi"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--status [ACTIVE|PAUSED]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[required]"), std::string::npos) << r.out;
}

// Only the first line of each command's help is listed, with names padded to one column: "cmd" and
// "get" are followed by four spaces and "other" by two.
TEST(CliHelp, GroupListsFirstHelpLineOfEachCommand) {
  CliRun r = run_cli({"grp", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nCommands:\n  cmd    Do a thing.\n  get    Get one.\n  other  Other.\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Longer text."), std::string::npos);
}

// A group named without a command prints its usage to standard error and exits 2, as a usage error
// does.
TEST(CliHelp, GroupWithoutCommandPrintsHelpAndExits2) {
  CliRun r = run_cli({"grp"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Usage: prog grp [OPTIONS] COMMAND [ARGS]...", 0), 0u) << r.err;
}

// A line holding only "\b" marks the next paragraph as kept: its lines and inner spacing print
// unchanged, indented two spaces like all help text, and the "\b" line itself is not shown. Other
// paragraphs are joined into one line, with runs of spaces collapsed.
TEST(CliHelp, KeptBlocksPrintUnchangedOthersReflow) {
  auto cmd = cli::make_command("c",
                               "First line.\n\nThis paragraph\nis re-flowed   into one line.\n\n\b\nExamples:\n"
                               "    prog c           CliRun it\n    prog c --x",
                               {}, nullptr);
  std::string help = cli::format_help(*cmd, {"prog", "c"});
  EXPECT_EQ(help,
            "Usage: prog c [OPTIONS]\n\n"
            "  First line.\n\n"
            "  This paragraph is re-flowed into one line.\n\n"
            "  Examples:\n"
            "      prog c           CliRun it\n"
            "      prog c --x\n\n"
            "Options:\n"
            "  --help  Show this message and exit.\n");
}

TEST(CliHelp, LongTextWrapsAt80Columns) {
  std::string words;
  // 40 repetitions of "word " make 200 characters, so the text must wrap onto several lines of at
  // most 80.
  for (int i = 0; i < 40; ++i) words += "word ";
  auto cmd = cli::make_command("c", words, {}, nullptr);
  std::istringstream lines(cli::format_help(*cmd, {"c"}));
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(CliTypes, ExistingFileGivesAbsolutePathWithLinksResolved) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps concurrent test processes apart.
  fs::path dir = fs::temp_directory_path() / ("cli_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path target = dir / "real.txt";
  std::ofstream(target) << "x";
  fs::path link = dir / "link.txt";
  // Removes a link left by an earlier run that used the same directory, since create_symlink fails
  // when the path exists.
  fs::remove(link);
  fs::create_symlink(target, link);
  auto type = cli::existing_file_type();
  auto cwd = fs::current_path();
  // The current directory is changed so that a relative name gets resolved, and restored before
  // the refusal checks. The converted value is the link's target as an absolute canonical path.
  fs::current_path(dir);
  EXPECT_EQ(type->convert(json("link.txt"), nullptr), fs::canonical(target).string());
  fs::current_path(cwd);
  // A directory and a missing path are both refused.
  EXPECT_THROW(type->convert(json(dir.string()), nullptr), cli::BadParameter);  // a directory
  EXPECT_THROW(type->convert(json((dir / "missing").string()), nullptr), cli::BadParameter);
  fs::remove_all(dir);
}

// A format must match the whole string, and every accepted value is sent as "YYYY-MM-DD HH:MM:SS",
// with a date alone getting midnight.
TEST(CliTypes, DateTimeMatchesWholeStringOnly) {
  auto type = cli::datetime_type({"%Y-%m-%d", "%Y-%m-%dT%H:%M:%S"});
  EXPECT_EQ(type->convert(json("2026-03-01"), nullptr), "2026-03-01 00:00:00");
  EXPECT_EQ(type->convert(json("2026-03-01T10:20:30"), nullptr), "2026-03-01 10:20:30");
  EXPECT_THROW(type->convert(json("2026-03-01x"), nullptr), cli::BadParameter);
  EXPECT_THROW(type->convert(json("yesterday"), nullptr), cli::BadParameter);
}

TEST(CliTypes, DateTimeRefusesDaysThatDoNotExist) {
  auto type = cli::datetime_type({"%Y-%m-%d", "%Y-%m-%d %H:%M:%S"});
  // 2025 is not a leap year, and neither is 1900, which is divisible by 100 but not 400; 2000 and
  // 2024 are leap years. Second 60 is refused too.
  for (const char* bad : {"2025-02-29", "2025-02-31", "2025-04-31", "1900-02-29",
                          "2025-01-15 23:59:60"}) {
    EXPECT_THROW(type->convert(json(bad), nullptr), cli::BadParameter) << bad;
  }
  EXPECT_EQ(type->convert(json("2024-02-29"), nullptr), "2024-02-29 00:00:00");
  EXPECT_EQ(type->convert(json("2000-02-29"), nullptr), "2000-02-29 00:00:00");
  EXPECT_EQ(type->convert(json("2025-12-31 23:59:59"), nullptr), "2025-12-31 23:59:59");
}

// Month, day and time fields may have one or two digits and are zero-padded on output, while the
// year needs exactly four digits, from 0001 up. Separators must match exactly, no surrounding
// space is allowed, and out-of-range fields such as hour 24, minute 60, month 13 or day 0 are
// refused.
TEST(CliTypes, DateTimeTakesOnlyTheWholeFormatWithAFourDigitYear) {
  auto type = cli::datetime_type({"%Y-%m-%d", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S"});
  const std::pair<const char*, const char*> accepted[] = {
      {"2025-1-5", "2025-01-05 00:00:00"},
      {"2025-01-15 9:5:7", "2025-01-15 09:05:07"},
      {"0001-01-01", "0001-01-01 00:00:00"},
      {"0999-12-31T23:59:59", "0999-12-31 23:59:59"},
      {"9999-12-31", "9999-12-31 00:00:00"},
  };
  for (const auto& [text, sent] : accepted) EXPECT_EQ(type->convert(json(text), nullptr), sent) << text;
  for (const char* bad : {"25-1-5", "025-01-05", "20250-01-05", "0000-01-01", "2025-01-1512:00:00",
                          "2025-01-15  12:00:00", " 2025-01-15", "2025-001-05", "2025-01-15T24:00:00",
                          "2025-01-15T12:60:00", "2025-13-01", "2025-00-10", "2025-01-00", "+025-01-05",
                          "2025-01-15T12:00:00 ", ""}) {
    EXPECT_THROW(type->convert(json(bad), nullptr), cli::BadParameter) << bad;
  }
}

TEST(CliConfirm, AnswersAndAbort) {
  struct Case {
    std::string input;
    int status;  // 0: confirmed
  };
  // Answers are case-insensitive: y and YES confirm. n, an empty line and end of input decline,
  // ending with status 1 and "Aborted!". An unrecognised answer such as "maybe" leads to reading
  // the next line.
  const std::vector<Case> cases = {
      {"y\n", 0}, {"YES\n", 0}, {"n\n", 1}, {"\n", 1}, {"", 1}, {"maybe\ny\n", 0},
  };
  for (const auto& c : cases) {
    auto root = cli::make_group("p", "");
    bool confirmed = false;
    root->add(cli::make_command("d", "", {}, [&](cli::Context& ctx, const cli::Values&) {
      confirmed = cli::confirm(ctx, "Delete it?");
    }));
    auto r = testing_support::run_tree(*root, {"d"}, c.input);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.input);
    EXPECT_EQ(confirmed, c.status == 0);
    EXPECT_EQ(r.out, "");
    // The prompt goes to standard error, so standard output stays empty.
    EXPECT_EQ(r.err.rfind("Delete it? [y/N]: ", 0), 0u) << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find("Aborted!\n"), std::string::npos);
    }
  }
}

// With its last argument true, secho writes to ctx.err; the red escape codes are added only once
// err_color is set.
TEST(CliEcho, ColourOnlyWhenAllowed) {
  std::ostringstream out, err;
  cli::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  cli::secho(ctx, "plain", cli::Color::Red, true);
  ctx.err_color = true;
  cli::secho(ctx, "red", cli::Color::Red, true);
  EXPECT_EQ(err.str(), "plain\n\x1b[31mred\x1b[0m\n");
  EXPECT_EQ(out.str(), "");
}

// exit_with called inside a body makes run return that status.
TEST(CliExit, ExitRequestFromABodyBecomesTheStatus) {
  auto root = cli::make_group("p", "");
  root->add(cli::make_command("x", "", {}, [](cli::Context&, const cli::Values&) { orvex::exit_with(3); }));
  cli::Context ctx;
  std::ostringstream sink;
  ctx.out = ctx.err = &sink;
  EXPECT_EQ(cli::run(*root, {"x"}, ctx), 3);
}

// A lazy group's loader runs only when a command path goes through it. Running another command or
// showing the root's help leaves it unloaded, and naming the group loads it once.
TEST(CliGroups, LoaderRunsOnlyWhenTheGroupIsNamed) {
  int loads = 0;
  auto root = cli::make_group("p", "");
  auto lazy = cli::make_group("lazy", "Lazy group.");
  lazy->loader = [&loads](cli::Command& g) {
    ++loads;
    g.add(cli::make_command("go", "Go.", {}, [](cli::Context&, const cli::Values&) {}));
  };
  root->add(lazy);
  root->add(cli::make_command("other", "", {}, [](cli::Context&, const cli::Values&) {}));
  cli::Context ctx;
  std::ostringstream sink;
  ctx.out = ctx.err = &sink;
  EXPECT_EQ(cli::run(*root, {"other"}, ctx), 0);
  EXPECT_EQ(cli::run(*root, {"--help"}, ctx), 0);  // lists the group by its help alone
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(cli::run(*root, {"lazy", "go"}, ctx), 0);
  EXPECT_EQ(loads, 1);
}

}  // namespace

// The process's own standard output (run in a child: it changes file descriptors).
namespace {

// Writes `lines` lines of 100 bytes through echo to the device at `path` on standard output,
// then flushes; standard error gets the message of every OutputError; exits with their number.
[[noreturn]] void write_lines_to(const char* path, int lines) {
  const int fd = open(path, O_WRONLY);
  // Status 100 marks a setup failure, kept apart from the report counts this function otherwise
  // exits with.
  if (fd < 0 || dup2(fd, 1) < 0) std::_Exit(100);
  cli::Context ctx = cli::Context::for_process();
  int reports = 0;
  for (int i = 0; i < lines; ++i) {
    try {
      // 99 bytes plus the newline echo adds make one 100-byte line.
      cli::echo(ctx, std::string(99, 'x'));
    } catch (const cli::OutputError& e) {
      ++reports;
      std::cerr << "[" << e.what() << "]";
    }
  }
  try {
    cli::flush_output(ctx);
  } catch (const cli::OutputError& e) {
    ++reports;
    std::cerr << "[" << e.what() << "]";
  }
  // std::_Exit skips exit handlers and stream flushing, so only the explicit flush_output above
  // can surface a late failure.
  std::_Exit(reports);
}

}  // namespace

// EXPECT_EXIT matches its pattern against the child's standard error, which holds only the
// bracketed messages. An exit code of 1 means exactly one report, however many of the 2000 writes
// fail. On /dev/null every write succeeds, giving status 0 and empty standard error.
TEST(ProcessOutput, LostWriteIsReportedOnceWithTheSystemsReason) {
  // Past one block: the failure shows while writing, and only once.
  EXPECT_EXIT(write_lines_to("/dev/full", 2000), ::testing::ExitedWithCode(1),
              "^\\[No space left on device\\]$");
  // Within one block: found at the last flush.
  EXPECT_EXIT(write_lines_to("/dev/full", 3), ::testing::ExitedWithCode(1), "^\\[No space left on device\\]$");
  EXPECT_EXIT(write_lines_to("/dev/null", 2000), ::testing::ExitedWithCode(0), "^$");
}

TEST(ProcessOutput, StandardOutputComesBeforeWhatFollowsOnStandardError) {
  // Standard output is pointed at standard error's descriptor, so the captured text shows the real
  // order of writes. Standard input becomes a pipe whose write end is closed, so the read meets
  // end of input at once. The expected text shows both lines for standard output reached the
  // system before the read, though nothing is flushed at exit.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // one stream holds both, in the order they reach the system
        cli::Context ctx = cli::Context::for_process();
        cli::echo(ctx, "first on out");
        cli::echo(ctx, "then on err", true);
        cli::echo(ctx, "last on out");
        int no_input[2];
        if (pipe(no_input) != 0 || dup2(no_input[0], 0) < 0) std::_Exit(100);
        close(no_input[1]);
        std::string answer;
        std::getline(std::cin, answer);  // an answer is read only after what was shown
        std::_Exit(0);                   // no flush at exit: what is out went out before

      },
      ::testing::ExitedWithCode(0), "^first on out\nthen on err\nlast on out\n$");
}

// A loader may install the next stage in its place. A lookup that misses runs the pending stage,
// and each stage runs only once, so the failed lookup of "third" runs nothing.
TEST(CliLoad, LaterStagesLoadOnlyWhenACommandIsMissing) {
  auto group = cli::make_group("g", "A group.");
  int second_stage_runs = 0;
  group->loader = [&second_stage_runs](cli::Command& self) {
    self.add(cli::make_command("first", "First.", {}, nullptr));
    self.loader = [&second_stage_runs](cli::Command& rest) {
      ++second_stage_runs;
      rest.add(cli::make_command("second", "Second.", {}, nullptr));
    };
  };
  ASSERT_NE(group->find("first"), nullptr);
  EXPECT_EQ(second_stage_runs, 0);
  ASSERT_NE(group->find("second"), nullptr);
  EXPECT_EQ(second_stage_runs, 1);
  EXPECT_EQ(group->find("third"), nullptr);
  EXPECT_EQ(second_stage_runs, 1);

  // Formatting a group's help runs every stage, so commands from both stages are listed.
  auto listed = cli::make_group("h", "Another group.");
  listed->loader = [](cli::Command& self) {
    self.add(cli::make_command("first", "First.", {}, nullptr));
    self.loader = [](cli::Command& rest) { rest.add(cli::make_command("second", "Second.", {}, nullptr)); };
  };
  const std::string help = cli::format_help(*listed, {});
  EXPECT_NE(help.find("  first "), std::string::npos) << help;
  EXPECT_NE(help.find("  second "), std::string::npos) << help;
}
