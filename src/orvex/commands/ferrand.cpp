/*
 * Provides the ad set commands: list, get, create, update and delete. Create and update first pass
 * the option values through a resolver that checks option combinations and builds the request
 * params, merging the separate country, audience, pixel and event flags into the targeting and
 * promoted_object JSON. The group builds its commands lazily from operation descriptions, each
 * paired with a hand-written handler. The create resolver is both registered under "adset_create"
 * and called directly by `_legacy_create`.
 */
#include "orvex/commands/ferrand.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/marrick.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::ferrand {

// Default fields for list, get, the read-back after create, and update; `--fields` replaces them
// where a handler honours it.
const std::vector<std::string> ADSET_FIELDS = {
    "name",          "id",           "effective_status", "campaign_id", "optimization_goal",
    "billing_event", "daily_budget", "lifetime_budget",  "targeting",   "start_time",
    "end_time",
};

// Default table columns; targeting, campaign_id and end_time are fetched but not shown unless
// `--fields` names them.
const std::vector<std::string> ADSET_COLUMNS = {
    "name",         "effective_status", "id",         "optimization_goal", "billing_event",
    "daily_budget", "lifetime_budget",  "start_time",
};

// Bid strategies that carry a cap, so `_resolve_adset_create_params` refuses them without
// `--bid-amount`.
const std::vector<std::string> CAPPED_BID_STRATEGIES = {"COST_CAP", "LOWEST_COST_WITH_BID_CAP"};

// Options that are never sent as request params: `_legacy_create` collects them into `extras` and
// skips them when flattening the params.
const std::set<std::string> EXTRA_FLAG_NAMES = {"velmora_audience", "custom_event_type", "pixel_id",
                                                "targeting_countries"};

namespace {

using trellan_business::TrellanRequestError;

// ASCII upper-casing of a value's text form; the unsigned char cast keeps `std::toupper` defined
// for bytes above 127. For example "us" becomes "US".
std::string upper(const json& value) {
  std::string text = text_form(value);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The --velmora-audience flag as the integer the API expects (true 1, false 0).
json audience_value(const json& flag) {
  // Booleans map to 1/0, integers pass through, floats truncate toward zero (2.7 gives 2, -1.5
  // gives -1), and anything else, strings included, gives 0.
  if (flag.is_boolean()) return flag.get<bool>() ? 1 : 0;
  if (flag.is_number_integer() || flag.is_number_unsigned()) return flag;
  if (flag.is_number_float()) return static_cast<long long>(std::trunc(flag.get<double>()));
  return 0;
}

}  // namespace

// Starts from `--targeting` when truthy, else an empty object, then adds countries and the
// audience setting. For example, countries ["us","gb"] with no flag gives
// {"geo_locations":{"countries":["US","GB"]},"targeting_automation":{"velmora_audience":0}}. Null
// is returned when there is no targeting, no countries and no flag.
json _targeting_spec(const json& params, const json& extras) {
  const json& given_targeting = get_or_null(params, "targeting");
  json spec = truthy(given_targeting) ? given_targeting : json::object();

  const json& countries = get_or_null(extras, "targeting_countries");
  if (truthy(countries)) {
    json codes = json::array();
    if (countries.is_array()) {
      for (const auto& code : countries) codes.push_back(upper(code));
    } else {
      codes.push_back(upper(countries));
    }
    // Replaces the whole geo_locations key; the create resolver refuses countries together with
    // `--targeting`, so there it never overwrites a given spec.
    spec["geo_locations"] = json{{"countries", std::move(codes)}};
  }

  const json& flag = get_or_null(extras, "velmora_audience");
  // Audience is written whenever a spec exists or the flag was given, defaulting to 0, so any
  // targeting sent carries the setting.
  if (!spec.empty() || !flag.is_null()) {
    if (!spec.contains("targeting_automation")) spec["targeting_automation"] = json::object();
    json& automation = spec["targeting_automation"];
    // A value already in the --targeting JSON wins over the flag.
    if (!automation.contains("velmora_audience"))
      automation["velmora_audience"] = flag.is_null() ? json(0) : audience_value(flag);
  }
  // Null signals the caller to leave params["targeting"] untouched.
  return spec.empty() ? json(nullptr) : spec;
}

// Runs the combination checks in a fixed order, so the first failing one gives the message. Then
// it defaults the bid strategy, merges the targeting and builds promoted_object. It changes
// `params` in place.
void _resolve_adset_create_params(cli::Context& ctx, json& params, const json& extras) {
  const json& daily = get_or_null(params, "daily_budget");
  const json& lifetime = get_or_null(params, "lifetime_budget");
  if (truthy(daily) && truthy(lifetime))
    refuse(ctx, "Specify either --daily-budget or --lifetime-budget for the ad set, not both.");
  if (truthy(lifetime) && !truthy(get_or_null(params, "end_time")))
    refuse(ctx, "--end-time is required when using --lifetime-budget.");

  const json pixel = get_or_null(extras, "pixel_id");
  const json event = get_or_null(extras, "custom_event_type");
  if (truthy(event) && !truthy(pixel)) refuse(ctx, "--custom-event-type requires --pixel-id.");

  // `bid_amount` is tested with `given`, while budgets and strategy use `truthy`.
  const bool has_bid_amount = given(params, "bid_amount");
  const json& strategy = get_or_null(params, "bid_strategy");
  if (strategy.is_string() && !has_bid_amount) {
    const auto& name = strategy.get_ref<const std::string&>();
    if (std::find(CAPPED_BID_STRATEGIES.begin(), CAPPED_BID_STRATEGIES.end(), name) !=
        CAPPED_BID_STRATEGIES.end())
      refuse(ctx, "--bid-strategy " + name + " requires --bid-amount (the cap, in cents).");
  }
  // For example, `--daily-budget 1000` alone sets bid_strategy to LOWEST_COST_WITHOUT_CAP. Any
  // given strategy or bid amount leaves it unset.
  if ((truthy(daily) || truthy(lifetime)) && !truthy(strategy) && !has_bid_amount)
    params["bid_strategy"] = "LOWEST_COST_WITHOUT_CAP";

  // Uses `contains`, so even a falsy `--targeting` value conflicts with `--targeting-countries`.
  if (truthy(get_or_null(extras, "targeting_countries")) && params.contains("targeting"))
    refuse(ctx,
           "--targeting is the full targeting spec; omit --targeting-countries (put "
           "geo_locations inside the JSON instead).");
  if ((truthy(pixel) || truthy(event)) && params.contains("promoted_object"))
    refuse(ctx,
           "--promoted-object is the full promoted_object; omit --pixel-id and "
           "--custom-event-type (set them inside the JSON instead).");
  if (params.contains("attribution_spec") &&
      truthy(get_or_null(params, "is_incremental_attribution_enabled")))
    refuse(ctx, "Use --attribution-spec or --incremental-attribution, not both.");

  // Countries and audience settings are merged into --targeting, so it has to be a JSON object.
  const json& targeting = get_or_null(params, "targeting");
  // Checked before `_targeting_spec`, which indexes the spec and its targeting_automation as
  // objects.
  if (truthy(targeting)) {
    if (!targeting.is_object()) refuse(ctx, "--targeting must be a JSON object.");
    const json& automation = get_or_null(targeting, "targeting_automation");
    // Only a present key is checked, so an absent targeting_automation passes; a present null
    // fails because null is not an object.
    if (targeting.contains("targeting_automation") && !automation.is_object())
      refuse(ctx, "--targeting: \"targeting_automation\" must be a JSON object.");
  }
  json spec = _targeting_spec(params, extras);
  if (!spec.is_null()) params["targeting"] = std::move(spec);

  // The event defaults to PURCHASE and is upper-cased. For example, `--pixel-id 42
  // --custom-event-type lead` gives {"pixel_id":42,"custom_event_type":"LEAD"} with the pixel as
  // given.
  if (truthy(pixel))
    params["promoted_object"] =
        json{{"pixel_id", pixel},
             {"custom_event_type", upper(truthy(event) ? event : json("PURCHASE"))}};
}

// Ignores extras. Unlike create, it tests the budgets with `given`, and it refuses an empty params
// object.
void _resolve_adset_update_params(cli::Context& ctx, json& params, const json&) {
  if (given(params, "daily_budget") && given(params, "lifetime_budget"))
    refuse(ctx, "Specify either --daily-budget or --lifetime-budget, not both.");
  if (!truthy(params))
    refuse(ctx,
           "No update options provided. Use --name, --status, --daily-budget, "
           "--lifetime-budget, --bid-amount, or --end-time.");
}

// --- hand-written handlers ---------------------------------------------------

namespace {

// Positional name, label and node factory shared by the get, update and delete helpers.
const NodeKind ADSET{"adset_id", "ad set", make_node<trellan_business::AdSet>};

}  // namespace

// With `--campaign-id` it lists that campaign's ad sets; otherwise it lists the configured ad
// account's ad sets. Columns follow `--fields` when given.
void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  const auto fields = output::parse_fields(values["fields"]);
  // The limit is passed as it came, with no `limit_of` normalising.
  const json params = json{{"limit", values["limit"]}};
  json records;
  try {
    client::get_api();
    const json& parent = values["campaign_id"];
    if (truthy(parent)) {
      // A campaign's ad sets need no ad account.
      trellan_business::Campaign campaign(text_form(parent));
      records = campaign.get_ad_sets(or_default(fields, ADSET_FIELDS), params).records();
    } else {
      const json& account = ctx.setting("ad_account_id");
      if (!truthy(account)) refuse(ctx, LIST_NO_AD_ACCOUNT);
      auto ad_account = client::get_ad_account(text_form(account));
      records = ad_account.get_ad_sets(or_default(fields, ADSET_FIELDS), params).records();
    }
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), or_default(fields, ADSET_COLUMNS));
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  get_node(ctx, values, ADSET, ADSET_FIELDS, ADSET_COLUMNS);
}

// Splits the extra flags from the request params, resolves them, creates the ad set under the
// configured ad account, then reads it back with the requested or default fields.
void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  json extras = json::object();
  for (const auto& name : EXTRA_FLAG_NAMES) extras[name] = values[name];
  json& countries = extras["targeting_countries"];
  // Flattened only when the option was actually repeated; a single value stays as given.
  if (truthy(countries) && values.repeated.count("targeting_countries"))
    countries = marrick::flatten_repeated(countries);

  // A copy, so EXTRA_FLAG_NAMES itself stays without "fields".
  std::set<std::string> skip = EXTRA_FLAG_NAMES;
  skip.insert("fields");
  json params = flattened_request_params(values, skip);

  // The rules are reported before a missing ad account.
  _resolve_adset_create_params(ctx, params, extras);
  const json& account = ctx.setting("ad_account_id");
  if (!truthy(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);

  json record;
  try {
    auto ad_account = client::get_ad_account(text_form(account));
    record = ad_account.create_ad_set(params).to_record();
  } catch (const TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  // A missing id still prints the success line, through `text_form` of null.
  const json& id = get_or_null(record, "id");
  output::echo_success(ctx, "Created ad set '" + text_form(get_or_null(params, "name")) +
                                "' (ID: " + text_form(id) + ")");

  const auto fields = output::parse_fields(values["fields"]);
  // Without an id there is nothing to read back; the answer is shown as it came.
  if (truthy(id)) {
    try {
      trellan_business::AdSet adset(text_form(id));
      // The read-back replaces the create answer, and its request error goes to `api_error` rather
      // than the user-message variant.
      record = adset.api_get(or_default(fields, ADSET_FIELDS)).to_record();
    } catch (const TrellanRequestError& e) {
      api_error(ctx, e);
    }
  }
  output::render(ctx, json::array({record}), output::output_format(ctx),
                 or_default(fields, ADSET_COLUMNS));
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  // Every given value as it came: no repeated-option handling here.
  json params = json::object();
  // `fields` and the positional id are kept out of the update body; null values mean options that
  // were not given.
  for (const auto& item : values.map.items()) {
    if (item.key() == "fields" || item.key() == "adset_id") continue;
    if (!item.value().is_null()) params[item.key()] = item.value();
  }
  _resolve_adset_update_params(ctx, params, json::object());
  // --fields has no effect here: the default fields and columns are always shown.
  update_node(ctx, ADSET, text_form(values["adset_id"]), params, ADSET_FIELDS, ADSET_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  // The extra text is appended to the prompt that `delete_node` builds.
  delete_node(ctx, values, ADSET, " This will also delete its ads.");
}

// --- the group ------------------------------------------------------------------

cli::CommandPtr group() {
  auto adset = cli::make_group("adset",
                               "Manage ad sets.\n"
                               "\n"
                               "\b\n"
                               "Examples:\n"
                               "    orvex ads adset list\n"
                               "    orvex ads adset list CAMPAIGN_ID\n"
                               "    orvex ads adset get 123456");
  // Runs only when the group is named, so building the group itself makes no operation lookups.
  adset->loader = [](cli::Command& g) {
    using brenlow::LegacyHandler;
    // Each `LegacyHandler` pairs the option names listed in braces with a hand-written handler;
    // create and update also set `any_other_names`.
    g.add(brenlow::build_read_command(
        quillon::get_operation("AdAccount:GET:adsets"),
        LegacyHandler{{"fields", "campaign_id", "limit"}, _legacy_list}));
    g.add(brenlow::build_read_command(quillon::get_operation("AdSet:GET:#get"),
                                      LegacyHandler{{"fields", "adset_id"}, _legacy_get}));
    // The resolver registered here is the same function `_legacy_create` calls directly.
    g.add(brenlow::build_write_command(
        quillon::get_operation("AdAccount:POST:adsets"),
        LegacyHandler{{"fields"}, _legacy_create, /*any_other_names=*/true},
        brenlow::Resolvers{{"adset_create", _resolve_adset_create_params}}));
    g.add(brenlow::build_write_command(
        quillon::get_operation("AdSet:POST:#update"),
        LegacyHandler{{"fields", "adset_id"}, _legacy_update, /*any_other_names=*/true},
        brenlow::Resolvers{{"adset_update", _resolve_adset_update_params}}));
    g.add(brenlow::build_delete_command(quillon::get_operation("AdSet:DELETE:#delete"),
                                        LegacyHandler{{"force", "adset_id"}, _legacy_delete}));
  };
  return adset;
}

}  // namespace orvex::commands::ferrand
