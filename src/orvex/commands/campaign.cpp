/*
 * Implements the campaign group. Two resolvers check and complete create and update parameters,
 * and group() registers them for the generated write commands. The hand-written create and update
 * call the same resolvers on parameters flattened from the parsed values, so both paths keep the
 * same budget, bid-strategy and pacing rules. Get, update and delete go through the shared node
 * helpers using the CAMPAIGN kind, and list reads the configured ad account. group() only installs
 * a loader, so the operations are looked up and the commands built only when the group is used.
 */
#include "orvex/commands/campaign.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::campaign {

const std::vector<std::string> CAMPAIGN_FIELDS = {
    "name",         "id",           "effective_status",
    "objective",    "daily_budget", "lifetime_budget",
    "bid_strategy", "start_time",   "stop_time",
};

const std::vector<std::string> CAMPAIGN_COLUMNS = {
    "name",         "effective_status", "id",           "objective",
    "daily_budget", "lifetime_budget",  "bid_strategy", "start_time",
};

namespace {

using trellan_business::TrellanRequestError;

constexpr const char* DEFAULT_BID_STRATEGY = "LOWEST_COST_WITHOUT_CAP";

// Only a string equal to `text` matches; numbers, null and arrays never do.
bool is_text(const json& v, const char* text) {
  return v.is_string() && v.get<std::string>() == text;
}

// Takes either a list or a single value, so a pacing type given once or repeated is matched the
// same way.
bool has_element(const json& list, const char* text) {
  if (list.is_array()) {
    for (const auto& item : list)
      if (is_text(item, text)) return true;
    return false;
  }
  return is_text(list, text);
}

}  // namespace

// The resolver runs in order: the two budgets are checked, then budget sharing, then bid strategy,
// then pacing. Pacing is checked against the strategy after any default is filled in. Example:
// --daily-budget 5000 with no strategy gets LOWEST_COST_WITHOUT_CAP, so adding --pacing-type
// no_pacing is then refused.
void _resolve_campaign_create_params(cli::Context& ctx, json& params, const json&) {
  const json& daily = get_or_null(params, "daily_budget");
  const json& lifetime = get_or_null(params, "lifetime_budget");
  if (truthy(daily) && truthy(lifetime))
    refuse(ctx, "Specify either --daily-budget or --lifetime-budget for the campaign, not both.");

  // A budget of zero is no campaign budget.
  const bool has_campaign_budget = truthy(daily) || truthy(lifetime);
  // Kept as a copy, so later writes into params do not change what the checks below see.
  const json sharing = get_or_null(params, "is_adset_budget_sharing_enabled");

  // Budget sharing means the budget stays on the ad sets, so it is refused alongside a campaign
  // budget or a RESERVED buying type.
  if (truthy(sharing)) {
    if (has_campaign_budget)
      refuse(ctx,
             "Conflicting budget setup: --adset-budget-sharing keeps the budget on the ad sets, "
             "so the campaign must NOT have a budget.\n"
             "Either drop --daily-budget/--lifetime-budget here and set a --daily-budget on each "
             "ad set, or keep the campaign budget (CBO) and omit --adset-budget-sharing.");
    if (is_text(get_or_null(params, "buying_type"), "RESERVED"))
      refuse(ctx, "--adset-budget-sharing is not supported with --buying-type RESERVED.");
  }

  // Kept as a copy because the default below may replace it, and the pacing check further down
  // must see the replaced value.
  json strategy = get_or_null(params, "bid_strategy");
  // Plain ABO case: a strategy given with neither a campaign budget nor sharing is refused.
  if (truthy(strategy) && !has_campaign_budget && !truthy(sharing)) {
    refuse(ctx,
           "--bid-strategy is a campaign-level setting for CBO or ad set budget sharing (flex) "
           "campaigns.\n"
           "For a plain ABO campaign, omit it here and pass --bid-strategy on `orvex ads adset "
           "create` instead.");
  } else if (!truthy(strategy) && (has_campaign_budget || truthy(sharing))) {
    // The default is filled in only for CBO or flex campaigns; an ABO campaign gets no bid
    // strategy here.
    strategy = DEFAULT_BID_STRATEGY;
    params["bid_strategy"] = strategy;
  }

  const json& pacing_value = get_or_null(params, "pacing_type");
  // A missing or non-truthy pacing becomes an empty list, which has_element never matches.
  const json pacing = truthy(pacing_value) ? pacing_value : json::array();
  if (truthy(pacing) && !has_campaign_budget)
    refuse(ctx,
           "--pacing-type is a campaign-level setting that requires a campaign budget (CBO). "
           "For an ABO or flex campaign, set --pacing-type on `orvex ads adset create` instead.");
  if (has_element(pacing, "no_pacing") && !is_text(strategy, "LOWEST_COST_WITH_BID_CAP"))
    refuse(ctx,
           "--pacing-type no_pacing (accelerated delivery) is only allowed with --bid-strategy "
           "LOWEST_COST_WITH_BID_CAP. Use 'standard' pacing, or set --bid-strategy "
           "LOWEST_COST_WITH_BID_CAP (with a --bid-amount on the ad set).");

  // An explicit false is the user's choice and stays as given.
  if (sharing.is_null() && !has_campaign_budget) params["is_adset_budget_sharing_enabled"] = false;

  // "NONE" stands for no category; the request always carries the list.
  json categories = json::array();
  const json& given_categories = get_or_null(params, "special_ad_categories");
  // Example: ["NONE", "HOUSING"] becomes ["HOUSING"], a single "NONE" becomes [], and an absent
  // value becomes [].
  if (truthy(given_categories)) {
    if (given_categories.is_array()) {
      for (const auto& item : given_categories)
        if (!is_text(item, "NONE")) categories.push_back(item);
    } else if (!is_text(given_categories, "NONE")) {
      categories.push_back(given_categories);
    }
  }
  params["special_ad_categories"] = std::move(categories);
}

// Unlike create, the two budgets are compared with given, which tests only for a non-null value.
// So --daily-budget 0 together with --lifetime-budget 100 is refused here.
void _resolve_campaign_update_params(cli::Context& ctx, json& params, const json&) {
  if (given(params, "daily_budget") && given(params, "lifetime_budget"))
    refuse(ctx, "Specify either --daily-budget or --lifetime-budget, not both.");
  // execution_options alone is not a change, so {"execution_options": [...]} is refused as an
  // empty update.
  bool has_change = false;
  if (params.is_object()) {
    for (const auto& item : params.items())
      if (item.key() != "execution_options") has_change = true;
  }
  if (!has_change)
    refuse(ctx,
           "No update options provided. Pass at least one field to change, such as --name, "
           "--status, --daily-budget, --lifetime-budget, or --bid-strategy.");
}

// --- hand-written handlers ---------------------------------------------------

namespace {

// The node kind for the shared helpers: the "campaign_id" argument names the node and "campaign"
// is its name in messages.
const NodeKind CAMPAIGN{"campaign_id", "campaign", make_node<trellan_business::Campaign>};

}  // namespace

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  const json& account = ctx.setting("ad_account_id");
  if (!truthy(account)) refuse(ctx, LIST_NO_AD_ACCOUNT);
  // The --fields names, when given, choose both the fields requested and the columns shown, in
  // that order.
  const auto fields = output::parse_fields(values["fields"]);
  json records;
  try {
    auto ad_account = client::get_ad_account(text_form(account));
    // The --limit value is passed to the request as given.
    records =
        ad_account
            .get_campaigns(or_default(fields, CAMPAIGN_FIELDS), json{{"limit", values["limit"]}})
            .records();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), or_default(fields, CAMPAIGN_COLUMNS));
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  get_node(ctx, values, CAMPAIGN, CAMPAIGN_FIELDS, CAMPAIGN_COLUMNS);
}

void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  // The account comes first: it wins over every option check.
  const json& account = ctx.setting("ad_account_id");
  if (!truthy(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);
  // Every named value except fields becomes a request parameter, so any option the generated
  // command accepts reaches the API.
  json params = flattened_request_params(values, {"fields"});
  // The resolver gets an empty extras object, so it applies the same rules as on the generated
  // path.
  _resolve_campaign_create_params(ctx, params, json::object());
  const auto fields = output::parse_fields(values["fields"]);

  json record;
  try {
    auto ad_account = client::get_ad_account(text_form(account));
    record = ad_account.create_campaign(params).to_record();
    // Without an id there is nothing to read back; the answer is shown as it came.
    const json& id = get_or_null(record, "id");
    // The read-back happens only when --fields was given and the API returned a non-empty id;
    // otherwise the create answer itself is rendered.
    if (fields && truthy(id)) {
      trellan_business::Campaign campaign(text_form(id));
      record = campaign.api_get(*fields).to_record();
    }
  } catch (const TrellanRequestError& e) {
    // Reports the request error together with the API's user message.
    api_error_with_user_message(ctx, e);
  }
  // The name in the success line comes from the sent parameters, and the id comes from whichever
  // record is held.
  output::echo_success(ctx, "Created campaign '" + text_form(get_or_null(params, "name")) +
                                "' (ID: " + text_form(get_or_null(record, "id")) + ")");
  output::render(ctx, json::array({record}), output::output_format(ctx),
                 or_default(fields, CAMPAIGN_COLUMNS));
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  // campaign_id is left out because it names the node rather than a field to change.
  json params = flattened_request_params(values, {"fields", "campaign_id"});
  _resolve_campaign_update_params(ctx, params, json::object());
  // Unlike the other groups, --fields chooses what the read-back shows.
  const auto fields = output::parse_fields(values["fields"]);
  update_node(ctx, CAMPAIGN, text_form(values["campaign_id"]), params,
              or_default(fields, CAMPAIGN_FIELDS), or_default(fields, CAMPAIGN_COLUMNS));
}

// The prompt tail warns that deleting a campaign also removes its ad sets and ads.
void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  delete_node(ctx, values, CAMPAIGN, " This will also delete its ad sets and ads.");
}

// --- the group ------------------------------------------------------------------

cli::CommandPtr group() {
  auto campaign = cli::make_group("campaign",
                                  "Manage campaigns.\n"
                                  "\n"
                                  "\b\n"
                                  "Examples:\n"
                                  "    orvex ads campaign list\n"
                                  "    orvex ads campaign get 123456\n"
                                  "    orvex ads campaign create --name \"My Campaign\"");
  // Runs when the group is named. Each command is built from the operation looked up by its key.
  // Create and update set any_other_names, and their handlers forward every value except the
  // skipped names as request parameters.
  campaign->loader = [](cli::Command& g) {
    using brenlow::LegacyHandler;
    g.add(brenlow::build_read_command(quillon::get_operation("AdAccount:GET:campaigns"),
                                      LegacyHandler{{"fields", "limit"}, _legacy_list}));
    g.add(brenlow::build_read_command(quillon::get_operation("Campaign:GET:#get"),
                                      LegacyHandler{{"fields", "campaign_id"}, _legacy_get}));
    // The write commands also carry their resolvers under the names "campaign_create" and
    // "campaign_update".
    g.add(brenlow::build_write_command(
        quillon::get_operation("AdAccount:POST:campaigns"),
        LegacyHandler{{"fields"}, _legacy_create, /*any_other_names=*/true},
        brenlow::Resolvers{{"campaign_create", _resolve_campaign_create_params}}));
    g.add(brenlow::build_write_command(
        quillon::get_operation("Campaign:POST:#update"),
        LegacyHandler{{"fields", "campaign_id"}, _legacy_update, /*any_other_names=*/true},
        brenlow::Resolvers{{"campaign_update", _resolve_campaign_update_params}}));
    g.add(brenlow::build_delete_command(quillon::get_operation("Campaign:DELETE:#delete"),
                                        LegacyHandler{{"force", "campaign_id"}, _legacy_delete}));
  };
  return campaign;
}

}  // namespace orvex::commands::campaign
