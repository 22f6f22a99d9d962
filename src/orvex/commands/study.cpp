/*
 * Builds the `study` command group, whose one `list` subcommand fetches the ad studies that impact
 * the configured ad account. The loader in group() registers the flags only when the group is
 * named. When `list` runs, it checks the account setting and splits the comma-separated flags into
 * lists. It validates those lists against the fixed choice tables and upper-cases them, and turns
 * the time flags into unix seconds. The resulting parameter object and field list go to
 * get_impacting_ad_studies, and the records are rendered with the same field list as columns.
 */
#include "orvex/commands/study.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "orvex/unicode.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::study {

namespace tb = trellan_business;

// Used as the request fields when --fields is absent or empty, and quoted in the --fields help
// text.
const std::vector<std::string> STUDY_DEFAULT_FIELDS = {"id", "name", "type", "start_time",
                                                       "end_time"};
// Allowed --study-types values; input is upper-cased before comparing, so "lift" is accepted and
// sent as "LIFT".
const std::vector<std::string> STUDY_TYPES = {
    "BACKEND_AB_TESTING", "CONTINUOUS_LIFT_CONFIG", "GEO_LIFT", "LIFT", "SPLIT_TEST",
    "SPLIT_TEST_V2",
};
// Given to the --study-status choice type; list upper-cases the chosen value again before sending
// it.
const std::vector<std::string> STUDY_STATUSES = {
    "ALL", "PLANNED", "ACTIVE", "PLANNED_AND_ACTIVE", "FINISHED", "CANCELED", "DRAFT", "ON",
};
// Allowed --objective-types values, matched case-insensitively the same way as STUDY_TYPES.
const std::vector<std::string> OBJECTIVE_TYPES = {
    "SALES", "NONSALES", "MAE",       "TELCO", "FTL",            "MAI",
    "PARTNER", "BRANDLIFT", "BRAND", "MPC_CONVERSION", "CONVERSIONS",
};
// Handed to cli::datetime_type for each of the three time options.
const std::vector<std::string> DATE_FORMATS = {"%Y-%m-%d", "%Y-%m-%dT%H:%M:%S",
                                               "%Y-%m-%d %H:%M:%S"};

namespace {

const char* const GROUP_HELP =
    "Manage ad studies (experiments / lift studies).\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads study list\n"
    "    orvex ads study list --study-types LIFT,SPLIT_TEST\n"
    "    orvex ads study list --max-creation-time 2025-01-15";

const char* const LIST_HELP =
    "List ad studies impacting the configured ad account.\n"
    "\n"
    "Time flags accept either a date (YYYY-MM-DD) or an ISO datetime, interpreted as UTC, and "
    "are sent as unix timestamps.\n"
    "\n"
    "Examples:\n"
    "    orvex ads study list\n"
    "    orvex ads study list --study-types LIFT,SPLIT_TEST\n"
    "    orvex ads study list --study-status ACTIVE --name-query 'Q3 lift'\n"
    "    orvex ads study list --objective-types CONVERSIONS,BRANDLIFT\n"
    "    orvex ads study list --max-creation-time 2025-01-15\n"
    "    orvex ads study list --min-cooldown-start-time '2025-01-15T12:00:00'";

// Joins with a bare comma and no spaces, e.g. {"LIFT","GEO_LIFT"} gives "LIFT,GEO_LIFT"; an empty
// list gives "".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out;
}

// Keeps order and duplicates; only the case changes.
std::vector<std::string> upper_all(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(unicode::to_upper(item));
  return out;
}

void list(cli::Context& ctx, const cli::Values& values) {
  const json& account = ctx.setting("ad_account_id");
  // Without an ad account there is nothing to query, so the command ends here before any request
  // is built.
  if (!truthy(account)) refuse(ctx, LIST_NO_AD_ACCOUNT);

  const std::vector<std::string> fields = _parse_fields(values["fields_arg"]);

  // A value made only of commas and blanks yields an empty list, which skips validation and is
  // never sent.
  auto study_types = _split_csv(values["study_types_arg"]);
  if (study_types && !study_types->empty()) {
    // Validation reports the values as typed; only after it passes does the list become upper-case
    // for the request.
    _validate_choices(ctx, *study_types, STUDY_TYPES, "--study-types");
    *study_types = upper_all(*study_types);
  }
  auto objective_types = _split_csv(values["objective_types_arg"]);
  if (objective_types && !objective_types->empty()) {
    _validate_choices(ctx, *objective_types, OBJECTIVE_TYPES, "--objective-types");
    *objective_types = upper_all(*objective_types);
  }

  json params = json::object();
  const json& limit = values["limit"];
  // A limit that is not an integer, including an absent one, falls back to 25.
  params["limit"] = limit.is_number_integer() ? limit.get<long long>() : 25;
  if (study_types && !study_types->empty()) params["study_types"] = *study_types;
  if (!values["study_status"].is_null())
    params["study_status"] = unicode::to_upper(text_form(values["study_status"]));
  // The flag name differs from the API parameter name; an empty query is left out.
  if (truthy(values["name_query"])) params["study_name_query_string"] = values["name_query"];
  if (objective_types && !objective_types->empty()) params["objective_types"] = *objective_types;
  // Each time flag shares its name with the API parameter; a value _to_unix cannot convert is
  // simply not sent.
  for (const char* key : {"max_creation_time", "min_cooldown_start_time",
                          "max_observation_end_time"}) {
    if (auto seconds = _to_unix(values[key])) params[key] = *seconds;
  }

  // Starts as an empty array, so render receives an array even when the cursor never runs.
  json records = json::array();
  try {
    // The account setting is passed as text, whatever JSON type it was stored as.
    tb::AdAccount ad_account = client::get_ad_account(text_form(account));
    tb::Cursor studies = ad_account.get_impacting_ad_studies(fields, params);
    records = studies.records();
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  // The requested fields double as the displayed columns.
  output::render(ctx, records, output::output_format(ctx), fields);
}

// A plain option whose value is parsed against DATE_FORMATS by the CLI layer.
cli::Param time_option(const char* name, const char* dest, const char* help) {
  cli::Param p = option(name, dest, help);
  p.type = cli::datetime_type(DATE_FORMATS);
  return p;
}

}  // namespace

// A truthy value that parse_fields rejects yields an empty list, not the defaults.
std::vector<std::string> _parse_fields(const json& fields_arg) {
  if (!truthy(fields_arg)) return STUDY_DEFAULT_FIELDS;
  return output::parse_fields(fields_arg).value_or(std::vector<std::string>{});
}

// Separates "flag not given" (nullopt) from "given but empty" (empty list), which list treats the
// same way.
std::optional<std::vector<std::string>> _split_csv(const json& value) {
  if (!truthy(value)) return std::nullopt;
  return output::parse_fields(value).value_or(std::vector<std::string>{});
}

void _validate_choices(cli::Context& ctx, const std::vector<std::string>& values,
                       const std::vector<std::string>& allowed, const std::string& flag) {
  std::vector<std::string> bad;
  for (const auto& value : values) {
    const std::string upper = unicode::to_upper(value);
    bool known = false;
    // Matching is exact against the upper-cased value, so the table entries must themselves be
    // upper-case.
    for (const auto& a : allowed) known = known || a == upper;
    if (!known) bad.push_back(value);
  }
  if (bad.empty()) return;
  // For example, "lift,foo" on --study-types gives "Invalid --study-types value(s): foo. Valid:
  // BACKEND_AB_TESTING,...".
  refuse(ctx, "Invalid " + flag + " value(s): " + joined(bad) + ". Valid: " + joined(allowed) + ".");
}

// Non-string values, including null, give none.
std::optional<long long> _to_unix(const json& dt) {
  if (!dt.is_string()) return std::nullopt;
  // Zero-initialised so any field strptime leaves untouched does not carry garbage into timegm.
  struct tm tm {};
  const std::string& text = dt.get_ref<const std::string&>();
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // The whole text must match the one format, so a "T" separator, a date with no time, or trailing
  // characters all give none.
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the broken-down time as UTC, so the local time zone plays no part.
  return static_cast<long long>(timegm(&tm));
}

cli::CommandPtr group() {
  auto g = cli::make_group("study", GROUP_HELP);
  // The command is built only when the group itself is invoked, which keeps group() cheap.
  g->loader = [](cli::Command& group) {
    cli::Param status = option("--study-status", "study_status", "AdStudy status filter.");
    // The --study-status option is built before the list command so that the choice type is
    // attached to it.
    status.type = cli::choice_type(STUDY_STATUSES, true);

    group.add(cli::make_command(
        "list", LIST_HELP,
        {
            option("--fields", "fields_arg",
                   "Comma-separated list of fields to return. Default: " +
                       joined(STUDY_DEFAULT_FIELDS)),
            limit_option("Maximum number of studies to return."),
            option("--study-types", "study_types_arg",
                   "Comma-separated AdStudy types. Choices: " + joined(STUDY_TYPES) + "."),
            status,
            option("--name-query", "name_query",
                   "Substring match on study name (study_name_query_string)."),
            option("--objective-types", "objective_types_arg",
                   "Comma-separated AdStudy objective types. Choices: " +
                       joined(OBJECTIVE_TYPES) + "."),
            time_option("--max-creation-time", "max_creation_time",
                        "Upper bound on study creation time (UTC). Accepts YYYY-MM-DD or ISO "
                        "datetime."),
            time_option("--min-cooldown-start-time", "min_cooldown_start_time",
                        "Lower bound on cooldown start time (UTC). Accepts YYYY-MM-DD or ISO "
                        "datetime."),
            time_option("--max-observation-end-time", "max_observation_end_time",
                        "Upper bound on observation end time (UTC). Accepts YYYY-MM-DD or ISO "
                        "datetime."),
        },
        list));
  };
  return g;
}

}  // namespace orvex::commands::study
