/*
 * Defines the `adaccount` group with three commands: `list` asks a system user for the ad accounts
 * it can manage, `get` reads one account's fields by id, and `current` only echoes the configured
 * setting without sending any request. `list` and `get` render their records with
 * AD_ACCOUNT_COLUMNS in the chosen output format and hand request failures to api_error. The
 * commands are built by the group's loader when the group is named, not when group() is called.
 */
#include "orvex/commands/holtby.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/api/dovelin.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::holtby {

namespace tb = trellan_business;

// Shared by list and get so both show the same columns.
const std::vector<std::string> AD_ACCOUNT_COLUMNS = {"id", "name", "account_status", "currency",
                                                     "timezone_name"};

namespace {

const char* const GROUP_HELP =
    "Manage ad accounts.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads adaccount list\n"
    "    orvex ads adaccount get act_123456\n"
    "    orvex ads adaccount current";

const char* const LIST_HELP =
    "List ad accounts you have access to.\n"
    "\n"
    "\b\n"
    "Shows all ad accounts the authenticated user or system user can manage.\n"
    "Use an account ID from this list with --ad-account-id or AD_ACCOUNT_ID.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads adaccount list\n"
    "    orvex ads adaccount list --limit 50\n"
    "    orvex --output json ads adaccount list";

const char* const GET_HELP =
    "Get details for a specific ad account.\n"
    "\n"
    "\b\n"
    "If ACCOUNT_ID is omitted, uses the currently configured ad account\n"
    "(--ad-account-id or AD_ACCOUNT_ID).\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads adaccount get act_123456\n"
    "    orvex ads adaccount get                       # uses configured ad account\n"
    "    orvex --output json ads adaccount get act_123456";

const char* const CURRENT_HELP =
    "Show the currently configured ad account.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads adaccount current";

void list(cli::Context& ctx, const cli::Values& values) {
  // Read from the --limit option that limit_option adds to `list`.
  const long long limit = limit_of(values);
  json records;
  try {
    dovelin::SystemUser user;
    // The system user returns the records array ready to render.
    records = user.list_ad_accounts(limit);
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), AD_ACCOUNT_COLUMNS);
}

void get(cli::Context& ctx, const cli::Values& values) {
  json account_id = values["account_id"];
  // The positional is optional; when it is missing or empty the configured account is used, and
  // with neither the command is refused.
  if (!truthy(account_id)) account_id = ctx.setting("ad_account_id");
  if (!truthy(account_id))
    refuse(ctx,
           "No ad account specified.\n"
           "Pass an account ID (e.g., act_123456) or set --ad-account-id / AD_ACCOUNT_ID.");
  std::string id = text_form(account_id);
  // Adds the prefix only when the id does not already start with it: "123456" becomes
  // "act_123456", while "act_123456" is kept as is.
  if (id.rfind("act_", 0) != 0) id = "act_" + id;
  json records = json::array();
  try {
    // The API is obtained before the node is made; the node itself is given only the id.
    client::get_api();
    tb::AdAccount account(id);
    // The single record is wrapped in an array so `get` renders like a one-row list.
    records.push_back(account.api_get(dovelin::AD_ACCOUNT_FIELDS).to_record());
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), AD_ACCOUNT_COLUMNS);
}

void current(cli::Context& ctx, const cli::Values&) {
  const json& account_id = ctx.setting("ad_account_id");
  if (truthy(account_id)) {
    cli::echo(ctx, "Ad Account ID: " + text_form(account_id));
    return;
  }
  // A missing setting is not an error here: the command prints these two lines and returns
  // normally.
  cli::echo(ctx, "No ad account configured.", true);
  cli::echo(ctx, "Set one with --ad-account-id or AD_ACCOUNT_ID.", true);
}

}  // namespace

cli::CommandPtr group() {
  auto g = cli::make_group("adaccount", GROUP_HELP);
  // Runs when the group is named; `get` takes an optional positional and `current` takes no
  // options.
  g->loader = [](cli::Command& group) {
    group.add(cli::make_command(
        "list", LIST_HELP,
        {limit_option("Maximum number of ad accounts to return.")},
        list));
    group.add(cli::make_command(
        "get", GET_HELP,
        {positional("account_id", false)}, get));
    group.add(cli::make_command("current", CURRENT_HELP, {}, current));
  };
  return g;
}

}  // namespace orvex::commands::holtby
