// The ad set parameter rules and the targeting spec, one table per resolver.
#include "orvex/commands/ferrand.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/quillon.h"

namespace {

using orvex::json;
namespace ferrand = orvex::commands::ferrand;

// One row of a resolver table: params is what the resolver completes in place, extras holds the
// extra flags (null for none), and a row passes when refusal is empty, in which case expected must
// match the completed parameters member for member and in order.
struct Case {
  const char* name;
  json params;
  json extras;
  json expected;        // the completed parameters, when the rules pass
  std::string refusal;  // the message, when they refuse
};

using testing_support::Resolver;

// Null extras become an empty object so rows can write nullptr. check_resolver then runs the
// resolver on its own copy of the row's params, in a context with string streams, so no row sees
// another row's changes.
void check(Resolver resolver, const Case& c) {
  const json extras = c.extras.is_null() ? json::object() : c.extras;
  testing_support::check_resolver(resolver, c.name, c.params, extras, c.expected, c.refusal);
}

// Refusal texts are compared whole, trailing period included, so any rewording in the resolver has
// to be copied here.
const std::string BOTH = "Specify either --daily-budget or --lifetime-budget for the ad set, not both.";
const std::string END_TIME = "--end-time is required when using --lifetime-budget.";
const std::string EVENT_NEEDS_PIXEL = "--custom-event-type requires --pixel-id.";
const std::string FULL_TARGETING =
    "--targeting is the full targeting spec; omit --targeting-countries (put geo_locations "
    "inside the JSON instead).";
const std::string FULL_PROMOTED =
    "--promoted-object is the full promoted_object; omit --pixel-id and --custom-event-type (set "
    "them inside the JSON instead).";
const std::string ATTRIBUTION = "Use --attribution-spec or --incremental-attribution, not both.";
// Strategy the create rules add when a budget is present and neither a strategy nor a bid amount
// is given. Daily 0 with lifetime 500 gains it, daily 100 with bid amount 50 does not, and a row
// with no budget gains nothing.
const std::string DEFAULT_STRATEGY = "LOWEST_COST_WITHOUT_CAP";

// Rows also pin the order of the checks. A missing end time is refused before the
// event-needs-pixel rule, and the full-targeting rule before the full-promoted-object rule; each
// such row breaks two rules and only the first message is printed. The create rules let a zero
// daily budget stand beside a lifetime budget, while the update table refuses the same pair.
TEST(AdSetCreateRules, Table) {
  // The targeting_automation object added to a non-empty targeting that lacks one, whether the
  // targeting came from --targeting or was built from the flags. An empty --targeting object is
  // left alone.
  const json automation0 = {{"velmora_audience", 0}};
  const Case cases[] = {
      {"two budgets", {{"daily_budget", 1}, {"lifetime_budget", 2}, {"end_time", "t"}}, nullptr,
       nullptr, BOTH},
      {"zero daily beside lifetime: default strategy",
       {{"daily_budget", 0}, {"lifetime_budget", 500}, {"end_time", "t"}},
       nullptr,
       {{"daily_budget", 0}, {"lifetime_budget", 500}, {"end_time", "t"}, {"bid_strategy", DEFAULT_STRATEGY}},
       ""},
      {"lifetime without end time, reported before the event rule",
       {{"lifetime_budget", 500}},
       {{"custom_event_type", "lead"}},
       nullptr,
       END_TIME},
      {"event without pixel", json::object(), {{"custom_event_type", "lead"}}, nullptr,
       EVENT_NEEDS_PIXEL},
      {"capped strategy with bid amount 0 passes and is kept",
       {{"daily_budget", 100}, {"bid_strategy", "COST_CAP"}, {"bid_amount", 0}},
       nullptr,
       {{"daily_budget", 100}, {"bid_strategy", "COST_CAP"}, {"bid_amount", 0}},
       ""},
      {"bid cap without bid amount",
       {{"bid_strategy", "LOWEST_COST_WITH_BID_CAP"}},
       nullptr,
       nullptr,
       "--bid-strategy LOWEST_COST_WITH_BID_CAP requires --bid-amount (the cap, in cents)."},
      {"cost cap without bid amount", {{"bid_strategy", "COST_CAP"}}, nullptr, nullptr,
       "--bid-strategy COST_CAP requires --bid-amount (the cap, in cents)."},
      {"budget with a bid amount stores no strategy",
       {{"daily_budget", 100}, {"bid_amount", 50}},
       nullptr,
       {{"daily_budget", 100}, {"bid_amount", 50}},
       ""},
      {"no budget stores nothing", {{"name", "A"}}, {{"pixel_id", nullptr}}, {{"name", "A"}}, ""},
      {"countries alone: geo locations upper-cased and the automation default",
       {{"name", "A"}},
       {{"targeting_countries", {"us", "de"}}},
       {{"name", "A"},
        {"targeting", {{"geo_locations", {{"countries", {"US", "DE"}}}}, {"targeting_automation", automation0}}}},
       ""},
      {"audience flag alone", json::object(), {{"velmora_audience", 1}},
       {{"targeting", {{"targeting_automation", {{"velmora_audience", 1}}}}}}, ""},
      {"audience flag true is 1", json::object(), {{"velmora_audience", true}},
       {{"targeting", {{"targeting_automation", {{"velmora_audience", 1}}}}}}, ""},
      {"audience flag 0 alone still sends targeting", json::object(), {{"velmora_audience", 0}},
       {{"targeting", {{"targeting_automation", automation0}}}}, ""},
      {"a value inside --targeting wins over the flag",
       {{"targeting", {{"targeting_automation", {{"velmora_audience", 1}}}}}},
       {{"velmora_audience", 0}},
       {{"targeting", {{"targeting_automation", {{"velmora_audience", 1}}}}}},
       ""},
      {"--targeting without automation gains the default",
       {{"targeting", {{"age_min", 18}}}},
       nullptr,
       {{"targeting", {{"age_min", 18}, {"targeting_automation", automation0}}}},
       ""},
      {"an empty --targeting stays as given", {{"targeting", json::object()}}, nullptr,
       {{"targeting", json::object()}}, ""},
      {"--targeting with countries", {{"targeting", json::object()}},
       {{"targeting_countries", {"US"}}}, nullptr, FULL_TARGETING},
      {"pixel alone: PURCHASE", json::object(), {{"pixel_id", "px1"}},
       {{"promoted_object", {{"pixel_id", "px1"}, {"custom_event_type", "PURCHASE"}}}}, ""},
      {"event upper-cased", json::object(), {{"pixel_id", "px1"}, {"custom_event_type", "lead"}},
       {{"promoted_object", {{"pixel_id", "px1"}, {"custom_event_type", "LEAD"}}}}, ""},
      {"pixel with --promoted-object", {{"promoted_object", {{"pixel_id", "p"}}}},
       {{"pixel_id", "px1"}}, nullptr, FULL_PROMOTED},
      {"attribution spec with incremental attribution",
       {{"attribution_spec", json::array()}, {"is_incremental_attribution_enabled", true}}, nullptr,
       nullptr, ATTRIBUTION},
      {"attribution spec with incremental attribution off passes",
       {{"attribution_spec", json::array()}, {"is_incremental_attribution_enabled", false}},
       nullptr,
       {{"attribution_spec", json::array()}, {"is_incremental_attribution_enabled", false}},
       ""},
      {"targeting rule before the promoted-object rule",
       {{"targeting", json::object()}, {"promoted_object", json::object()}},
       {{"targeting_countries", {"US"}}, {"pixel_id", "p"}},
       nullptr,
       FULL_TARGETING},
      {"--targeting that is not an object", {{"targeting", {1, 2}}}, nullptr, nullptr,
       "--targeting must be a JSON object."},
      {"targeting_automation that is not an object",
       {{"targeting", {{"targeting_automation", 1}}}},
       nullptr,
       nullptr,
       "--targeting: \"targeting_automation\" must be a JSON object."},
  };
  // Every row is checked even after an earlier one fails; the SCOPED_TRACE inside check_resolver
  // tags each failure with the row name.
  for (const auto& c : cases) check(ferrand::_resolve_adset_create_params, c);
}

// The update rules differ from create. Zero counts as a given budget for the both-budgets refusal,
// an empty parameter set is refused, and a lone option passes with no strategy or other default
// added.
TEST(AdSetUpdateRules, Table) {
  const Case cases[] = {
      {"two budgets, zero counts", {{"daily_budget", 0}, {"lifetime_budget", 500}}, nullptr,
       nullptr, "Specify either --daily-budget or --lifetime-budget, not both."},
      {"nothing to change", json::object(), nullptr, nullptr,
       "No update options provided. Use --name, --status, --daily-budget, --lifetime-budget, "
       "--bid-amount, or --end-time."},
      {"one option, unchanged, no defaults", {{"daily_budget", 100}}, nullptr,
       {{"daily_budget", 100}}, ""},
  };
  for (const auto& c : cases) check(ferrand::_resolve_adset_update_params, c);
}

// _targeting_spec yields null, not an empty object, when there is nothing to send. This includes a
// null --targeting beside an empty countries list.
TEST(AdSetTargetingSpec, NothingToSendIsNull) {
  EXPECT_TRUE(ferrand::_targeting_spec(json::object(), json::object()).is_null());
  EXPECT_TRUE(ferrand::_targeting_spec({{"targeting", nullptr}}, {{"targeting_countries", json::array()}})
                  .is_null());
}

// The countries flag replaces geo_locations from --targeting wholesale rather than merging into
// it: the given regions are dropped and "fr" becomes "FR".
TEST(AdSetTargetingSpec, CountriesReplaceGivenGeoLocations) {
  json spec = ferrand::_targeting_spec(
      {{"targeting", {{"geo_locations", {{"regions", {"x"}}}}}}}, {{"targeting_countries", {"fr"}}});
  EXPECT_EQ(spec["geo_locations"], (json{{"countries", {"FR"}}}));
}

// Pins the constant lists: the capped strategies in this order, the extra flag names as a set, and
// only the sizes of the column and field lists.
TEST(AdSetConstants, Lists) {
  EXPECT_EQ(ferrand::CAPPED_BID_STRATEGIES,
            (std::vector<std::string>{"COST_CAP", "LOWEST_COST_WITH_BID_CAP"}));
  EXPECT_EQ(ferrand::EXTRA_FLAG_NAMES,
            (std::set<std::string>{"velmora_audience", "custom_event_type", "pixel_id",
                                   "targeting_countries"}));
  EXPECT_EQ(ferrand::ADSET_COLUMNS.size(), 8u);
  EXPECT_EQ(ferrand::ADSET_FIELDS.size(), 11u);
}

// group() gives the name and help without reading the manifest, and commands stays empty until
// load(). The help must contain the examples block, preceded by a line holding only a backspace
// character.
TEST(AdSetGroup, NameAndHelpWithoutBuildingCommands) {
  auto g = ferrand::group();
  EXPECT_EQ(g->name, "adset");
  EXPECT_EQ(g->short_help(), "Manage ad sets.");
  EXPECT_NE(g->help.find("\n\b\nExamples:\n    orvex ads adset list\n    orvex ads adset list "
                         "CAMPAIGN_ID\n    orvex ads adset get 123456"),
            std::string::npos);
  EXPECT_TRUE(g->commands.empty());
}

// load() fills commands from the packaged manifest, and this test pins the command order list,
// get, create, update, delete.
TEST(AdSetWiring, PackagedManifestGivesFiveCommandsInOrder) {
  auto g = ferrand::group();
  g->load();
  std::vector<std::string> names;
  for (const auto& c : g->commands) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "create", "update", "delete"}));
}

}  // namespace
