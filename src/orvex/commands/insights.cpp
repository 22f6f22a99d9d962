/*
 * Builds the `insights get` command, which picks one node (an ad, ad set, campaign or, by default,
 * the configured account) and sends one GET to its insights edge. The command's values go from get
 * through _build_params, which turns the dates, increment, breakdowns, sort and limit into request
 * parameters, and then to _call_insights, which adds the comma-joined metric list and echoes the
 * raw response body. A full --since/--until pair replaces the date preset. The choice lists here
 * serve both as option types and as the parameter mapping.
 */
#include "orvex/commands/insights.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace orvex::commands::insights {

namespace tb = trellan_business;

const std::vector<std::string> DATE_PRESETS = {
    "today",    "yesterday", "last_3d",    "last_7d",   "last_14d",
    "last_30d", "last_90d",  "this_month", "last_month",
};

const std::vector<std::string> BREAKDOWN_CHOICES = {
    "age",          "gender",          "country",           "publisher_platform",
    "device_platform", "platform_position", "impression_device",
};

// A vector of pairs keeps the choices in this order for the option; "daily" is sent as "1" and
// "weekly" as "7", the other two unchanged.
const std::vector<std::pair<std::string, std::string>> TIME_INCREMENT_MAP = {
    {"daily", "1"},
    {"weekly", "7"},
    {"monthly", "monthly"},
    {"all_days", "all_days"},
};

const char* const DEFAULT_FIELDS = "spend,impressions,clicks,ctr,cpc,reach";

namespace {

const char* const GROUP_HELP = "Query ad performance insights.";
const char* const GET_HELP = "Query ad performance insights. Prints the raw Kestrun API response.";

// The --time-increment choice names, in the map's order.
std::vector<std::string> time_increment_names() {
  std::vector<std::string> names;
  for (const auto& [name, value] : TIME_INCREMENT_MAP) names.push_back(name);
  return names;
}

// Any set value but the empty text; a missing option arrives as null.
bool non_empty(const json& value) { return truthy(value); }

// joined({"spend","clicks"}, ",") gives "spend,clicks"; an empty list gives the empty text.
std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Sends the one GET of node_id/insights and prints the answer's body text unchanged.
void _call_insights(cli::Context& ctx, const std::string& node_id,
                    const std::vector<std::string>& fields, const json& params) {
  tb::Api& api = client::get_api();
  // Copied so "fields" is added without changing the caller's parameters.
  json call_params = params;
  call_params["fields"] = joined(fields, ",");
  const tb::Response response = api.call("GET", {node_id, "insights"}, call_params);
  // The body is printed as received; output::render is not used, so no columns or formatting
  // apply.
  cli::echo(ctx, response.body);
}

// Flattens one level of nesting: [["age","gender"],"country"] gives ["age","gender","country"]; a
// value that is not an array, such as null when --breakdown is absent, gives an empty list.
std::vector<std::string> texts_of(const json& repeated) {
  std::vector<std::string> out;
  if (!repeated.is_array()) return out;
  for (const auto& item : repeated) {
    if (item.is_array()) {
      for (const auto& inner : item) out.push_back(text_form(inner));
    } else {
      out.push_back(text_form(item));
    }
  }
  return out;
}

void get(cli::Context& ctx, const cli::Values& values) {
  const json& account = ctx.setting("ad_account_id");
  // The account setting is required even when an ad, ad set or campaign id selects the node.
  if (!truthy(account)) refuse(ctx, LIST_NO_AD_ACCOUNT);

  const json& since = values["since"];
  const json& until = values["until"];
  // Exactly one of the two is refused; both or neither pass.
  if (non_empty(since) != non_empty(until)) refuse(ctx, "--since and --until must be used together.");

  // When parse_fields yields nothing, the list is empty and "fields" is sent as the empty text.
  const std::vector<std::string> metric_fields =
      output::parse_fields(values["fields"]).value_or(std::vector<std::string>{});

  std::string node_id;
  std::string level;
  // The most specific id wins: with both --ad-id and --campaign-id, the ad is queried at level
  // "ad".
  if (non_empty(values["ad_id"])) {
    node_id = text_form(values["ad_id"]);
    level = "ad";
  } else if (non_empty(values["adset_id"])) {
    node_id = text_form(values["adset_id"]);
    level = "adset";
  } else if (non_empty(values["campaign_id"])) {
    node_id = text_form(values["campaign_id"]);
    level = "campaign";
  } else {
    node_id = text_form(account);
    // Same prefixing as for account ids elsewhere: "123" becomes "act_123".
    if (node_id.rfind("act_", 0) != 0) node_id = "act_" + node_id;
    level = "account";
  }

  // With a full range the preset (by default last_30d) is dropped to null, so only the range is
  // sent.
  const json effective_date_preset =
      non_empty(since) && non_empty(until) ? json(nullptr) : values["date_preset"];
  const json& limit = values["limit"];
  const json params =
      _build_params(level, effective_date_preset, since, until,
                    text_form(values["time_increment"]), texts_of(values["breakdown"]),
                    values["sort"], limit.is_number_integer() ? limit.get<long long>() : 50);

  try {
    _call_insights(ctx, node_id, metric_fields, params);
  } catch (const tb::TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
}

}  // namespace

// Builds level and limit, then either time_range (both dates set) or date_preset, then the mapped
// time_increment, and adds breakdowns and sort only when given.
json _build_params(const std::string& level, const json& date_preset, const json& since,
                   const json& until, const std::string& time_increment,
                   const std::vector<std::string>& breakdowns, const json& sort, long long limit) {
  json params = json::object();
  params["level"] = level;
  params["limit"] = limit;
  if (non_empty(since) && non_empty(until)) {
    json range = json::object();
    range["since"] = since;
    range["until"] = until;
    params["time_range"] = range;
  } else if (non_empty(date_preset)) {
    params["date_preset"] = date_preset;
  }
  // Unknown names fall back to "all_days"; "weekly" is sent as "7".
  std::string increment = "all_days";
  for (const auto& [name, value] : TIME_INCREMENT_MAP)
    if (name == time_increment) increment = value;
  params["time_increment"] = increment;
  // No "breakdowns" key when none were chosen.
  if (!breakdowns.empty()) params["breakdowns"] = breakdowns;
  // Sort is wrapped in a one-item list: "spend_descending" is sent as ["spend_descending"].
  if (non_empty(sort)) params["sort"] = json::array({sort});
  return params;
}

cli::CommandPtr group() {
  auto g = cli::make_group("insights", GROUP_HELP);
  g->loader = [](cli::Command& group) {
    cli::Param date_preset = option("--date-preset", "date_preset", "Predefined date range.");
    date_preset.type = cli::choice_type(DATE_PRESETS, false);
    // With this default, date_preset is set unless the user overrides it or gives a date range.
    date_preset.default_value = "last_30d";
    date_preset.show_default = true;

    cli::Param time_increment =
        option("--time-increment", "time_increment", "Time granularity for results.");
    time_increment.type = cli::choice_type(time_increment_names(), false);
    time_increment.default_value = "all_days";
    time_increment.show_default = true;

    cli::Param breakdown =
        option("--breakdown", "breakdown", "Add a breakdown dimension (repeatable).");
    breakdown.type = cli::choice_type(BREAKDOWN_CHOICES, false);
    // Repeatable, so its value arrives as an array that texts_of flattens.
    breakdown.multiple = true;

    cli::Param fields =
        option("--fields", "fields", "Comma-separated list of metrics to include.");
    fields.default_value = DEFAULT_FIELDS;
    fields.show_default = true;

    group.add(cli::make_command(
        "get", GET_HELP,
        {
            date_preset,
            option("--since", "since", "Start date (YYYY-MM-DD). Overrides --date-preset."),
            option("--until", "until", "End date (YYYY-MM-DD). Overrides --date-preset."),
            time_increment,
            breakdown,
            fields,
            option("--campaign-id", "campaign_id", "Filter to a specific campaign."),
            option("--adset-id", "adset_id", "Filter to a specific ad set."),
            option("--ad-id", "ad_id", "Filter to a specific ad."),
            option("--sort", "sort",
                   "Sort order (e.g. \"spend_descending\", \"impressions_ascending\")."),
            limit_option("Maximum number of rows to return.", 50),
        },
        get));
  };
  return g;
}

}  // namespace orvex::commands::insights
