// The campaign parameter rules, one table per resolver.
#include "orvex/commands/campaign.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/brenlow.h"
#include "orvex/quillon.h"

namespace {

using orvex::json;
namespace campaign = orvex::commands::campaign;

using testing_support::Resolver;

// One row of a resolver table: the parameters given, and either the completed parameters the
// resolver should return or the refusal it should raise. Rows that refuse leave expected as
// nullptr, and rows that pass leave refusal empty.
struct Case {
  const char* name;
  json given;
  json expected;        // the completed parameters, when the rules pass
  std::string refusal;  // the message, when they refuse
};

// These refusal texts are what the table rows expect from the resolvers. The create and update
// resolvers word the two-budget refusal differently, so BOTH_BUDGETS and UPDATE_BOTH are kept
// apart.
const std::string BOTH_BUDGETS =
    "Specify either --daily-budget or --lifetime-budget for the campaign, not both.";
// Refused when ad set budget sharing is asked for while the campaign also has a nonzero budget.
// The row that also gives a RESERVED buying type shows this check comes before the RESERVED one.
const std::string CONFLICT =
    "Conflicting budget setup: --adset-budget-sharing keeps the budget on the ad sets, so the "
    "campaign must NOT have a budget.\nEither drop --daily-budget/--lifetime-budget here and set "
    "a --daily-budget on each ad set, or keep the campaign budget (CBO) and omit "
    "--adset-budget-sharing.";
const std::string RESERVED = "--adset-budget-sharing is not supported with --buying-type RESERVED.";
const std::string ABO_STRATEGY =
    "--bid-strategy is a campaign-level setting for CBO or ad set budget sharing (flex) "
    "campaigns.\nFor a plain ABO campaign, omit it here and pass --bid-strategy on `orvex ads "
    "adset create` instead.";
const std::string PACING_NEEDS_BUDGET =
    "--pacing-type is a campaign-level setting that requires a campaign budget (CBO). For an ABO "
    "or flex campaign, set --pacing-type on `orvex ads adset create` instead.";
const std::string NO_PACING =
    "--pacing-type no_pacing (accelerated delivery) is only allowed with --bid-strategy "
    "LOWEST_COST_WITH_BID_CAP. Use 'standard' pacing, or set --bid-strategy "
    "LOWEST_COST_WITH_BID_CAP (with a --bid-amount on the ad set).";
const std::string UPDATE_BOTH = "Specify either --daily-budget or --lifetime-budget, not both.";
const std::string UPDATE_EMPTY =
    "No update options provided. Pass at least one field to change, such as --name, --status, "
    "--daily-budget, --lifetime-budget, or --bid-strategy.";

// Runs one row through the shared resolver checker with an empty extras object, so no row in this
// file depends on values outside the given parameters.
void check(Resolver resolver, const Case& c) {
  testing_support::check_resolver(resolver, c.name, c.given, json::object(), c.expected, c.refusal);
}

// A budget counts only when it is nonzero: daily 0 beside lifetime 500 is one budget, and daily 0
// alone is a plain ABO campaign that gets is_adset_budget_sharing_enabled false. A nonzero budget,
// or sharing set to true, gets LOWEST_COST_WITHOUT_CAP when no strategy is given. Every passing
// row gets special_ad_categories, which is empty by default.
TEST(CampaignCreateRules, Table) {
  // An empty array, used both as the expected special_ad_categories default and as an empty pacing
  // list, which counts as no pacing.
  const json none = json::array();
  // Refusals come in a fixed order, each shown by a row: two budgets before the sharing conflict,
  // the sharing conflict before RESERVED, and the ABO strategy refusal before the pacing one. In
  // special_ad_categories only the exact upper-case NONE is dropped, and a list holding NONE alone
  // becomes empty.
  const Case cases[] = {
      {"two budgets", {{"daily_budget", 100}, {"lifetime_budget", 500}}, nullptr, BOTH_BUDGETS},
      {"zero daily beside lifetime is one budget",
       {{"daily_budget", 0}, {"lifetime_budget", 500}},
       {{"daily_budget", 0},
        {"lifetime_budget", 500},
        {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"},
        {"special_ad_categories", none}},
       ""},
      {"daily budget gets the default strategy, no sharing key",
       {{"name", "C"}, {"daily_budget", 100}},
       {{"name", "C"},
        {"daily_budget", 100},
        {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"},
        {"special_ad_categories", none}},
       ""},
      {"plain ABO: sharing off, no strategy",
       {{"name", "C"}},
       {{"name", "C"}, {"is_adset_budget_sharing_enabled", false}, {"special_ad_categories", none}},
       ""},
      {"zero budgets are no budget",
       {{"daily_budget", 0}},
       {{"daily_budget", 0},
        {"is_adset_budget_sharing_enabled", false},
        {"special_ad_categories", none}},
       ""},
      {"sharing without budget gets the default strategy",
       {{"is_adset_budget_sharing_enabled", true}},
       {{"is_adset_budget_sharing_enabled", true},
        {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"},
        {"special_ad_categories", none}},
       ""},
      {"sharing with a budget (checked before RESERVED)",
       {{"lifetime_budget", 500}, {"is_adset_budget_sharing_enabled", true}, {"buying_type", "RESERVED"}},
       nullptr,
       CONFLICT},
      {"sharing with RESERVED",
       {{"is_adset_budget_sharing_enabled", true}, {"buying_type", "RESERVED"}},
       nullptr,
       RESERVED},
      {"RESERVED without sharing is fine",
       {{"buying_type", "RESERVED"}},
       {{"buying_type", "RESERVED"},
        {"is_adset_budget_sharing_enabled", false},
        {"special_ad_categories", none}},
       ""},
      {"false sharing is no sharing: strategy refused",
       {{"is_adset_budget_sharing_enabled", false}, {"bid_strategy", "COST_CAP"}},
       nullptr,
       ABO_STRATEGY},
      {"false sharing stays false",
       {{"is_adset_budget_sharing_enabled", false}},
       {{"is_adset_budget_sharing_enabled", false}, {"special_ad_categories", none}},
       ""},
      {"strategy on a plain ABO campaign", {{"bid_strategy", "COST_CAP"}}, nullptr, ABO_STRATEGY},
      {"strategy refusal comes before the pacing one",
       {{"bid_strategy", "COST_CAP"}, {"pacing_type", {"standard"}}},
       nullptr,
       ABO_STRATEGY},
      {"given strategy with a budget is kept",
       {{"daily_budget", 100}, {"bid_strategy", "COST_CAP"}},
       {{"daily_budget", 100}, {"bid_strategy", "COST_CAP"}, {"special_ad_categories", none}},
       ""},
      {"pacing with sharing but no budget",
       {{"is_adset_budget_sharing_enabled", true}, {"pacing_type", {"standard"}}},
       nullptr,
       PACING_NEEDS_BUDGET},
      {"empty pacing list is no pacing",
       {{"pacing_type", none}},
       {{"pacing_type", none},
        {"is_adset_budget_sharing_enabled", false},
        {"special_ad_categories", none}},
       ""},
      {"no_pacing with the default strategy",
       {{"daily_budget", 100}, {"pacing_type", {"no_pacing"}}},
       nullptr,
       NO_PACING},
      {"no_pacing with the bid cap passes",
       {{"daily_budget", 100}, {"pacing_type", {"no_pacing"}}, {"bid_strategy", "LOWEST_COST_WITH_BID_CAP"}},
       {{"daily_budget", 100},
        {"pacing_type", {"no_pacing"}},
        {"bid_strategy", "LOWEST_COST_WITH_BID_CAP"},
        {"special_ad_categories", none}},
       ""},
      {"standard pacing with a budget passes",
       {{"lifetime_budget", 100}, {"pacing_type", {"standard"}}},
       {{"lifetime_budget", 100},
        {"pacing_type", {"standard"}},
        {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"},
        {"special_ad_categories", none}},
       ""},
      {"NONE alone is an empty list",
       {{"daily_budget", 1}, {"special_ad_categories", {"NONE"}}},
       {{"daily_budget", 1}, {"special_ad_categories", none}, {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"}},
       ""},
      {"NONE beside a category is dropped, lower-case none kept",
       {{"daily_budget", 1}, {"special_ad_categories", {"HOUSING", "NONE", "none"}}},
       {{"daily_budget", 1},
        {"special_ad_categories", {"HOUSING", "none"}},
        {"bid_strategy", "LOWEST_COST_WITHOUT_CAP"}},
       ""},
      {"two budgets reported before the sharing conflict",
       {{"daily_budget", 1}, {"lifetime_budget", 2}, {"is_adset_budget_sharing_enabled", true}},
       nullptr,
       BOTH_BUDGETS},
  };
  for (const auto& c : cases) check(campaign::_resolve_campaign_create_params, c);
}

// Unlike create, the update rule counts a budget by its presence, so two zero budgets are still
// refused. It adds no defaults and leaves NONE in the categories. A false value counts as a
// change, but execution_options alone does not, so a request holding only that is refused as
// empty.
TEST(CampaignUpdateRules, Table) {
  const Case cases[] = {
      {"two budgets, zero counts", {{"daily_budget", 0}, {"lifetime_budget", 0}}, nullptr, UPDATE_BOTH},
      {"nothing to change", json::object(), nullptr, UPDATE_EMPTY},
      {"only execution options", {{"execution_options", {"validate_only"}}}, nullptr, UPDATE_EMPTY},
      {"a name is enough", {{"name", "N"}}, {{"name", "N"}}, ""},
      {"a false value is a change", {{"is_adset_budget_sharing_enabled", false}},
       {{"is_adset_budget_sharing_enabled", false}}, ""},
      {"categories pass unchanged, NONE included",
       {{"special_ad_categories", {"NONE"}}, {"execution_options", {"validate_only"}}},
       {{"special_ad_categories", {"NONE"}}, {"execution_options", {"validate_only"}}},
       ""},
      {"one budget, no defaults added", {{"daily_budget", 100}}, {{"daily_budget", 100}}, ""},
  };
  for (const auto& c : cases) check(campaign::_resolve_campaign_update_params, c);
}

// Both lists are pinned in order: the fields ask for stop_time, which the columns leave out, and
// the columns put effective_status before id.
TEST(CampaignConstants, DefaultFieldsAndColumns) {
  EXPECT_EQ(campaign::CAMPAIGN_FIELDS,
            (std::vector<std::string>{"name", "id", "effective_status", "objective", "daily_budget",
                                      "lifetime_budget", "bid_strategy", "start_time", "stop_time"}));
  EXPECT_EQ(campaign::CAMPAIGN_COLUMNS,
            (std::vector<std::string>{"name", "effective_status", "id", "objective", "daily_budget",
                                      "lifetime_budget", "bid_strategy", "start_time"}));
}

// Building the group reads only its name and help; the command list stays empty until load runs.
TEST(CampaignGroup, NameAndHelpWithoutBuildingCommands) {
  auto g = campaign::group();
  EXPECT_EQ(g->name, "campaign");
  EXPECT_EQ(g->short_help(), "Manage campaigns.");
  // The "\b" line marks the examples as a kept block, which the help formatter prints without
  // reflowing, as the command-line help tests show.
  EXPECT_NE(g->help.find("\n\b\nExamples:\n    orvex ads campaign list\n"), std::string::npos);
  EXPECT_TRUE(g->commands.empty());
}

// Wiring against the packaged manifest, and against manifests that lack what the module needs.
class CampaignWiring : public ::testing::Test {
 protected:
  // Drops the source installed by use_manifest, so a filtered manifest never reaches a later test.
  void TearDown() override { orvex::quillon::set_manifest_source({}); }

  // The packaged manifest with its operations filtered and, optionally, changed.
  void use_manifest(const std::function<bool(json&)>& keep) {
    json manifest = orvex::quillon::load_manifest();
    json ops = json::array();
    // Each operation is taken by copy, so keep may change it before it is pushed without altering
    // the loaded manifest.
    for (json op : manifest["operations"])
      if (keep(op)) ops.push_back(op);
    manifest["operations"] = ops;
    std::string text = manifest.dump();
    // The lambda captures the dumped text by value, so the source stays valid after this function
    // returns.
    orvex::quillon::set_manifest_source([text] { return text; });
  }
};

// The packaged manifest must yield the commands in this order; the catalog group, which puts
// create first, has a different order.
TEST_F(CampaignWiring, PackagedManifestGivesFiveCommandsInOrder) {
  auto g = campaign::group();
  g->load();
  std::vector<std::string> names;
  for (const auto& c : g->commands) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "create", "update", "delete"}));
}

// Removing the get operation makes load throw after list has already been added, so a failed load
// keeps the commands added before the failure.
TEST_F(CampaignWiring, MissingOperationFailsTheLoadAfterEarlierSteps) {
  use_manifest([](json& op) { return op["operation_id"] != "Campaign:GET:#get"; });
  auto g = campaign::group();
  try {
    g->load();
    FAIL() << "the load should fail";
  } catch (const orvex::quillon::LookupError& e) {
    EXPECT_STREQ(e.what(), "Generated operation not found: Campaign:GET:#get");
  }
  ASSERT_EQ(g->commands.size(), 1u);
  EXPECT_EQ(g->commands[0]->name, "list");
}

// Points the update operation at a resolver name that nothing registered; the error names both the
// operation id and the resolver name.
TEST_F(CampaignWiring, UnregisteredResolverNameFailsTheLoad) {
  use_manifest([](json& op) {
    if (op["operation_id"] == "Campaign:POST:#update") op["params_resolver"] = "campaign_patch";
    return true;
  });
  auto g = campaign::group();
  try {
    g->load();
    FAIL() << "the load should fail";
  } catch (const orvex::brenlow::ResolverLookupError& e) {
    EXPECT_STREQ(e.what(), "Campaign:POST:#update: no params resolver registered for 'campaign_patch'");
  }
}

}  // namespace
