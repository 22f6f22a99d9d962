// The command tree as users get it: every group of the host built from the packaged manifest,
// so that a policy the factory refuses fails here rather than for a user at run time.
#include "orvex/host.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "orvex/brenlow.h"
#include "orvex/generated/manifest_embed.h"
#include "orvex/quillon.h"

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

}  // namespace
