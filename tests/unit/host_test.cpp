// The command tree as users get it: every group of the host built from the packaged manifest,
// so that a policy the factory refuses fails here rather than for a user at run time.
#include "orvex/host.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "orvex/brenlow.h"
#include "orvex/generated/manifest_embed.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"

namespace {

using orvex::json;
namespace quillon = orvex::quillon;

// Loads every group and renders every command's help; returns the commands seen.
size_t build_everything(cli::Command& command, std::vector<std::string> path) {
  path.push_back(command.name);
  cli::format_help(command, path);
  if (!command.is_group) return 1;
  command.load();
  size_t built = 0;
  for (const auto& sub : command.commands) built += build_everything(*sub, path);
  return built;
}

struct Host : testing::Test {
  void TearDown() override { quillon::set_manifest_source({}); }
};

TEST_F(Host, EveryCommandOfEveryGroupBuildsFromThePackagedManifest) {
  quillon::set_manifest_source({});
  auto root = orvex::host::build_root();
  size_t built = 0;
  ASSERT_NO_THROW(built = build_everything(*root, {})) << "a group's commands cannot be built";
  // auth status and at least the five commands of each ads group.
  EXPECT_GT(built, 20u);
}

TEST_F(Host, AManifestTheFactoryRefusesFailsTheWalk) {
  json manifest = json::parse(orvex::generated::packaged_manifest());
  bool changed = false;
  for (auto& op : manifest["operations"]) {
    if (op["operation_id"] != "AdAccount:GET:campaigns") continue;
    json limit = op["parameters"].empty() ? json::object() : op["parameters"][0];
    limit["api_param_name"] = "limit";
    limit["cli_param_name"] = "max";
    limit["type"] = "int";
    limit["required"] = false;
    limit["help"] = "Max.";
    limit["enum_values"] = nullptr;
    limit["structured"] = false;
    op["parameters"].push_back(limit);
    changed = true;
  }
  ASSERT_TRUE(changed);
  const std::string text = manifest.dump();
  quillon::set_manifest_source([text] { return text; });
  auto root = orvex::host::build_root();
  try {
    build_everything(*root, {});
    ADD_FAILURE() << "the refused manifest built";
  } catch (const orvex::brenlow::BuildError& e) {
    EXPECT_NE(std::string(e.what()).find("AdAccount:GET:campaigns"), std::string::npos) << e.what();
  }
}

// The lines of `help`'s blocks marked to be kept as written, as the help prints them.
std::set<std::string> kept_lines(const std::string& help) {
  std::set<std::string> kept;
  std::istringstream lines(help);
  std::string line;
  bool in_block = false;
  bool kept_block = false;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) {
      in_block = false;
      continue;
    }
    if (!in_block) kept_block = line == "\b";
    in_block = true;
    if (kept_block && line != "\b") kept.insert("  " + line);
  }
  return kept;
}

// Whether a help line may pass the width: an option's declaration alone on its line (in the
// options' rows), a line of a block kept as written, or a single word the wrap cannot break.
bool may_overflow(const std::string& line, bool option_row, const std::set<std::string>& kept) {
  if (kept.count(line)) return true;
  std::string rest = line.substr(line.find_first_not_of(' '));
  if (option_row && line.rfind("  -", 0) == 0) {
    const size_t gap = rest.find("  ");
    if (gap == std::string::npos) return true;  // the declaration alone
    rest = rest.substr(rest.find_first_not_of(' ', gap));
  }
  return rest.find(' ') == std::string::npos;
}

// Checks every line of the help of `command` and of every command below it.
void check_help_width(cli::Command& command, std::vector<std::string> path, size_t& seen) {
  path.push_back(command.name);
  command.load();
  const std::string help = cli::format_help(command, path);
  const auto kept = kept_lines(command.help);
  std::istringstream lines(help);
  std::string line;
  std::string name;
  for (const auto& p : path) name += (name.empty() ? "" : " ") + p;
  bool options = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') options = line == "Options:";
    if (orvex::code_point_count(line) <= cli::HELP_WIDTH || may_overflow(line, options, kept))
      continue;
    ADD_FAILURE() << name << " --help: " << orvex::code_point_count(line) << " characters\n"
                  << line;
  }
  ++seen;
  for (const auto& sub : command.commands) check_help_width(*sub, path, seen);
}

TEST_F(Host, NoHelpLineIsWiderThanTheWrapWidth) {
  quillon::set_manifest_source({});
  auto root = orvex::host::build_root();
  size_t seen = 0;
  check_help_width(*root, {}, seen);
  EXPECT_GT(seen, 20u);
}

}  // namespace
