// Dataset (ads pixel) management commands.
#include "orvex/commands/dataset.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/exit.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::dataset {

namespace tb = trellan_business;

const std::vector<std::string> PIXEL_FIELDS = {
    "id", "name", "creation_time", "last_fired_time", "owner_business", "is_unavailable",
};
const std::vector<std::string> PIXEL_COLUMNS = {"name", "id", "creation_time",
                                                "last_fired_time"};
const std::string NO_BUSINESS_ERROR =
    "No business ID available.\n"
    "Use --business-id, set BUSINESS_ID, or configure an ad account\n"
    "with --ad-account-id / AD_ACCOUNT_ID so the business can be resolved.";
const std::vector<std::string> ASSIGN_TASKS = {"ADVERTISE", "ANALYZE", "EDIT", "UPLOAD"};
// Under the reserved example domain, like the client's default API address.
const char* const BUSINESS_SETTINGS_BASE_URL = "https://business.lattis.example";

namespace {

const char* const TERMS_PATH = "/latest/settings/events_dataset_and_pixel/";
const char* const TERMS_MARK = "Pixel Terms of Service";
const std::vector<std::string> SELF_ASSIGN_TASKS = {"ADVERTISE", "ANALYZE", "EDIT"};

const char* const GROUP_HELP =
    "Manage datasets (ads pixels).\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset list\n"
    "    orvex ads dataset get 123456\n"
    "    orvex ads dataset create --name \"My Pixel\"\n"
    "    orvex ads dataset connect 123456 --ad-account-id act_789\n"
    "    orvex ads dataset connect 123456 --catalog-id 789\n"
    "    orvex ads dataset assign-user 123456";

const char* const LIST_HELP =
    "List datasets (ads pixels).\n"
    "\n"
    "\b\n"
    "By default, lists datasets for the ad account. Use --business-id\n"
    "(global) to list all datasets owned by a business instead.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset list\n"
    "    orvex ads --business-id 123456 dataset list\n"
    "    orvex ads dataset list --limit 50\n"
    "    orvex --output json ads dataset list";

const char* const GET_HELP =
    "Get details for a specific dataset (ads pixel).\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset get 123456\n"
    "    orvex --output json ads dataset get 123456";

const char* const CREATE_HELP =
    "Create a dataset (ads pixel) in a business.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset create --name \"My Pixel\"\n"
    "    orvex ads --business-id 123456 dataset create --name \"My Pixel\"\n"
    "\n"
    "\b\n"
    "Datasets are owned by a business. If --business-id is not provided,\n"
    "the business is resolved from the configured ad account.\n"
    "\n"
    "\b\n"
    "After creation, the authenticated user is automatically assigned\n"
    "to the dataset with ADVERTISE, ANALYZE, and EDIT permissions.";

const char* const CONNECT_HELP =
    "Connect a dataset (ads pixel) to an ad account and/or catalog.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset connect 123456 --ad-account-id act_789\n"
    "    orvex ads dataset connect 123456 --catalog-id 789\n"
    "    orvex ads dataset connect 123456 --ad-account-id act_789 --catalog-id 789\n"
    "\n"
    "\b\n"
    "Provide at least one of --ad-account-id or --catalog-id. Both can\n"
    "be specified to connect the dataset to an ad account and a catalog\n"
    "in a single command.";

const char* const DISCONNECT_HELP =
    "Disconnect a dataset (ads pixel) from an ad account.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset disconnect 123456 --ad-account-id act_789\n"
    "    orvex ads dataset disconnect 123456 --ad-account-id act_789 --force";

const char* const ASSIGN_USER_HELP =
    "Assign a user to a dataset (ads pixel).\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads dataset assign-user 123456\n"
    "    orvex ads dataset assign-user 123456 --user-id 789\n"
    "    orvex ads dataset assign-user 123456 --tasks ADVERTISE --tasks ANALYZE --tasks EDIT";

// Wraps `text_form`; used where an id in a message may be null, such as a create answer with no id
// or a user id that was never found.
std::string text_or_none(const json& value) { return text_form(value); }

// Uses the business's pixels whenever `_get_biz_id` yields a non-empty id, and the configured ad
// account's pixels otherwise. `_get_biz_id` passes both the business and the ad account settings
// to the resolver.
void list(cli::Context& ctx, const cli::Values& values) {
  // The normalised limit is sent as the "limit" request param in both branches.
  const long long limit = limit_of(values);
  json params = json::object();
  params["limit"] = limit;
  const auto business_id = _get_biz_id(ctx);  // a lookup error ends with the host's report
  json records;
  if (business_id && !business_id->empty()) {
    try {
      // Called before any node is built; its return value is discarded.
      client::get_api();
      tb::Business business(*business_id);
      records = business.get_ads_pixels(PIXEL_FIELDS, params).records();
    } catch (const tb::TrellanRequestError& e) {
      api_error(ctx, e);
    }
  } else {
    // Reached only when no business id was resolved; an unset ad account is then refused.
    const json& account = ctx.setting("ad_account_id");
    if (!truthy(account))
      refuse(ctx,
             "No ad account or business ID configured.\n"
             "Use --ad-account-id / AD_ACCOUNT_ID or --business-id / BUSINESS_ID.");
    try {
      tb::AdAccount ad_account = client::get_ad_account(text_form(account));
      records = ad_account.get_ads_pixels(PIXEL_FIELDS, params).records();
    } catch (const tb::TrellanRequestError& e) {
      api_error(ctx, e);
    }
  }
  output::render(ctx, records, output::output_format(ctx), PIXEL_COLUMNS);
}

// Wraps the single record in an array so `render` gets the same shape and columns as `list`.
void get(cli::Context& ctx, const cli::Values& values) {
  json records = json::array();
  try {
    client::get_api();
    tb::AdsPixel pixel(text_form(values["pixel_id"]));
    records.push_back(pixel.api_get(PIXEL_FIELDS).to_record());
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PIXEL_COLUMNS);
}

// Order: resolve the business, create the pixel, report a terms failure specially, print success,
// try to assign the current user, then render the created record.
void create(cli::Context& ctx, const cli::Values& values) {
  const std::string name = text_form(values["name"]);
  const auto business_id = _get_biz_id(ctx);  // a lookup error ends with the host's report
  // Refused before any request is made.
  if (!business_id || business_id->empty()) refuse(ctx, NO_BUSINESS_ERROR);

  json created;
  try {
    client::get_api();
    tb::Business business(*business_id);
    json params = json::object();
    // The request sends the raw option value, while the message uses its text form.
    params["name"] = values["name"];
    created = business.create_ads_pixel(params).to_record();
  } catch (const tb::TrellanRequestError& e) {
    // Fetched once and reused by both the terms check and the generic report.
    const std::string user_message = e.user_message();
    // Exact, case-sensitive substring match on TERMS_MARK. On a match it prints the settings link
    // and takes `exit_with(3)` instead of the generic `api_error` report.
    if (user_message.find(TERMS_MARK) != std::string::npos) {
      output::echo_error(ctx,
                         "You must accept the Pixel Terms of Service before creating a dataset.\n"
                         "Visit your Business Settings to accept the TOS:\n" +
                             terms_address(*business_id));
      exit_with(3);
    }
    api_error(ctx, e, user_message);
  }

  // Null when the answer has no id; the success line is still printed.
  const json pixel_id = get_or_null(created, "id");
  output::echo_success(ctx, "Created dataset '" + name + "' (ID: " + text_or_none(pixel_id) + ")");

  // Assignment needs a pixel id. It costs two requests: one to learn the current user's id, and
  // one to assign.
  if (truthy(pixel_id)) {
    // Best effort: the dataset exists whatever happens here.
    try {
      tb::User me("me");
      const json user_id = me.api_get({"id"}).get("id");
      json params = json::object();
      params["user"] = user_id;
      params["tasks"] = SELF_ASSIGN_TASKS;
      tb::AdsPixel(text_form(pixel_id)).create_assigned_user(params);
      cli::echo(ctx, "Assigned current user (" + terminal_text(text_or_none(user_id)) + ") to dataset.",
                true);
    } catch (const tb::TrellanRequestError& e) {
      cli::echo(ctx, "Warning: Could not assign user to dataset: " + terminal_text(e.api_error_message()),
                true);
    } catch (const tb::ResponseShapeError& e) {
      cli::echo(ctx, std::string("Warning: Could not assign user to dataset: ") + e.what(), true);
    }
  }
  // Rendered without a column list, unlike `list` and `get`.
  json records = json::array();
  records.push_back(created);
  output::render(ctx, records, output::output_format(ctx));
}

// Handles the ad account first and then the catalog, so with both given the account link happens
// before the catalog request. A business is needed only for the ad account.
void connect(cli::Context& ctx, const cli::Values& values) {
  const json& account = values["ad_account_id"];
  const json& catalog = values["catalog_id"];
  if (!present(account) && !present(catalog))
    refuse(ctx, "Provide at least one of --ad-account-id or --catalog-id.");
  const std::string pixel_id = text_form(values["pixel_id"]);

  client::get_api();
  if (present(account)) {
    const auto business_id = _get_biz_id(ctx);  // a lookup error ends with the host's report
    if (!business_id || business_id->empty()) refuse(ctx, NO_BUSINESS_ERROR);
    const std::string typed = text_form(account);
    json params = json::object();
    // The request takes the bare number (act_789 gives "789"), while the success message shows the
    // id as typed.
    params["account_id"] = numeric_account_id(typed);
    params["business"] = *business_id;
    try {
      tb::AdsPixel(pixel_id).create_shared_account(params);
    } catch (const tb::TrellanRequestError& e) {
      api_error_with_user_message(ctx, e);
    }
    output::echo_success(ctx,
                         "Connected dataset '" + pixel_id + "' to ad account '" + typed + "'.");
  }
  // Nothing more to do when only an ad account was given.
  if (!present(catalog)) return;

  const std::string catalog_id = text_form(catalog);
  json params = json::object();
  // The catalog request lists this one pixel as its only external event source.
  params["external_event_sources"] = json::array({pixel_id});
  try {
    tb::ProductCatalog(catalog_id).create_external_event_source(params);
  } catch (const tb::TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  output::echo_success(ctx, "Connected dataset '" + pixel_id + "' to catalog '" + catalog_id + "'.");
}

// The business is resolved, and refused if missing, before the confirmation prompt. Both the
// prompt and the message show the numeric account id: act_789 gives '789'.
void disconnect(cli::Context& ctx, const cli::Values& values) {
  const auto business_id = _get_biz_id(ctx);  // a lookup error ends with the host's report
  if (!business_id || business_id->empty()) refuse(ctx, NO_BUSINESS_ERROR);
  const std::string pixel_id = text_form(values["pixel_id"]);
  const std::string account_id = numeric_account_id(text_form(values["ad_account_id"]));
  const std::string what = "dataset '" + pixel_id + "' from ad account '" + account_id + "'";

  // The prompt is skipped with `--force`.
  if (!truthy(values["force"])) cli::confirm(ctx, "Disconnected " + what + "?");
  try {
    client::get_api();
    json params = json::object();
    params["account_id"] = account_id;
    params["business"] = *business_id;
    tb::AdsPixel(pixel_id).delete_shared_accounts(params);
  } catch (const tb::TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  output::echo_success(ctx, "Disconnected " + what + ".");
}

// Grants the `--tasks` values, by default ADVERTISE and ANALYZE, to `--user-id` or, when absent,
// to the id read from the "me" node.
void assign_user(cli::Context& ctx, const cli::Values& values) {
  const std::string pixel_id = text_form(values["pixel_id"]);
  json user_id = values["user_id"];
  std::vector<std::string> tasks;
  try {
    client::get_api();
    // Inside the try, so a failed "me" lookup is reported like a failed assignment.
    if (!present(user_id)) user_id = tb::User("me").api_get({"id"}).get("id");
    for (const auto& task : values["task_list"]) tasks.push_back(text_form(task));
    json params = json::object();
    params["user"] = user_id;
    params["tasks"] = tasks;
    tb::AdsPixel(pixel_id).create_assigned_user(params);
  } catch (const tb::TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  std::string listed;
  // Joined with ", ", so ["ADVERTISE","ANALYZE"] prints as "ADVERTISE, ANALYZE".
  for (size_t i = 0; i < tasks.size(); ++i) listed += (i ? ", " : "") + tasks[i];
  output::echo_success(ctx, "Assigned user '" + text_or_none(user_id) + "' to dataset '" +
                                pixel_id + "' with tasks: " + listed + ".");
}

}  // namespace

std::optional<std::string> _get_biz_id(const cli::Context& ctx) {
  return client::resolve_business_id(ctx.setting("business_id"), ctx.setting("ad_account_id"));
}

// For business id 123 it gives BUSINESS_SETTINGS_BASE_URL + TERMS_PATH + "?business_id=123".
// Percent-encoding keeps characters such as '&' from breaking the query.
std::string terms_address(const std::string& business_id) {
  std::string address = BUSINESS_SETTINGS_BASE_URL;
  address += TERMS_PATH;
  address += "?business_id=";
  address += tb::percent_encode(business_id);
  return address;
}

std::string numeric_account_id(const std::string& account_id) {
  // `rfind` with position 0 is a prefix test: "act_123" gives "123", while "123" and "ACT_123"
  // come back unchanged.
  return account_id.rfind("act_", 0) == 0 ? account_id.substr(4) : account_id;
}

// The loader builds the commands in the order list, get, create, connect, disconnect, assign-user.
cli::CommandPtr group() {
  auto g = cli::make_group("dataset", GROUP_HELP);
  g->loader = [](cli::Command& group) {
    cli::Param name = option("--name", "name", "Name for the dataset (pixel).");
    name.required = true;

    // Required here, unlike connect's optional `--ad-account-id`, which is defined inline with its
    // own help.
    cli::Param disconnect_account = option(
        "--ad-account-id", "ad_account_id",
        "Ad account ID to unshare the dataset from (e.g. act_123456).");
    disconnect_account.required = true;

    cli::Param force = force_option();

    cli::Param tasks = option("--tasks", "task_list", "Permissions to grant. Repeat for multiple.");
    tasks.type = cli::choice_type(ASSIGN_TASKS, true);
    tasks.multiple = true;
    // The default grants less than SELF_ASSIGN_TASKS, which also adds EDIT.
    tasks.default_value = json::array({"ADVERTISE", "ANALYZE"});
    tasks.show_default = true;

    group.add(cli::make_command(
        "list", LIST_HELP, {limit_option("Maximum number of datasets to return.")}, list));
    group.add(cli::make_command("get", GET_HELP, {positional("pixel_id", true)}, get));
    group.add(cli::make_command("create", CREATE_HELP, {name}, create));
    group.add(cli::make_command(
        "connect", CONNECT_HELP,
        {positional("pixel_id", true),
         option("--ad-account-id", "ad_account_id",
                "Ad account ID to connect the dataset to (e.g. act_123456)."),
         option("--catalog-id", "catalog_id", "Product catalog ID to connect the dataset to.")},
        connect));
    group.add(cli::make_command("disconnect", DISCONNECT_HELP,
                                {positional("pixel_id", true), disconnect_account, force},
                                disconnect));
    group.add(cli::make_command(
        "assign-user", ASSIGN_USER_HELP,
        {positional("pixel_id", true), option("--user-id", "user_id",
                                              "User ID to assign. Defaults to the authenticated "
                                              "user (/me)."),
         tasks},
        assign_user));
  };
  return g;
}

}  // namespace orvex::commands::dataset
