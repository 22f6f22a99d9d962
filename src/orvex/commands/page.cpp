/*
 * Defines the `page` group: `list` resolves a business id from the business and ad-account
 * settings and asks a system user for that business's pages, while `get` reads one page by id.
 * Both commands pass their records through mask_page_tokens before rendering them with
 * PAGE_COLUMNS, so any top-level access_token is printed only in masked form.
 */
#include "orvex/commands/page.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/api/dovelin.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::page {

namespace tb = trellan_business;

// Shown by `list` when neither setting yields a business id.
const std::string NO_BUSINESS_ERROR =
    "No business ID available.\n"
    "Use --business-id, set BUSINESS_ID, or configure an ad account\n"
    "with --ad-account-id / AD_ACCOUNT_ID so the business can be resolved.";
const std::vector<std::string> PAGE_COLUMNS = {"id", "name", "category"};

namespace {

const char* const GROUP_HELP =
    "Manage Trellan Pages.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads page list\n"
    "    orvex ads page get 123456\n"
    "    orvex --output json ads page list";

const char* const LIST_HELP =
    "List Trellan Pages you have access to.\n"
    "\n"
    "\b\n"
    "Shows all pages the authenticated user or system user can manage.\n"
    "Use the page ID from this list with --page-id in creative commands.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads page list\n"
    "    orvex ads page list --limit 50\n"
    "    orvex --output json ads page list";

const char* const GET_HELP =
    "Get details for a specific Trellan Page.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads page get 123456\n"
    "    orvex --output json ads page get 123456";

void list(cli::Context& ctx, const cli::Values& values) {
  const long long limit = limit_of(values);
  const auto business_id =
      client::resolve_business_id(ctx.setting("business_id"), ctx.setting("ad_account_id"));
  // An empty resolved id is refused like a missing one, before any request is made.
  if (!business_id || business_id->empty()) refuse(ctx, NO_BUSINESS_ERROR);
  json records;
  try {
    dovelin::SystemUser user;
    records = user.list_pages(*business_id, limit);
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  // Masking happens after the request and before rendering, so it applies in every output format.
  mask_page_tokens(records);
  output::render(ctx, std::move(records), output::output_format(ctx), PAGE_COLUMNS);
}

void get(cli::Context& ctx, const cli::Values& values) {
  // The positional is declared required below, so a value is expected here.
  const std::string page_id = text_form(values["page_id"]);
  json records = json::array();
  try {
    client::get_api();
    tb::Page node(page_id);
    records.push_back(node.api_get(dovelin::PAGE_FIELDS).to_record());
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  mask_page_tokens(records);
  output::render(ctx, std::move(records), output::output_format(ctx), PAGE_COLUMNS);
}

}  // namespace

void mask_page_tokens(json& records) {
  for (auto& record : records) {
    // Non-object records and records without a token pass through unchanged.
    if (!record.is_object() || !record.contains("access_token")) continue;
    // text_form comes first so a token that is not text is still masked.
    record["access_token"] = mask_token(text_form(record["access_token"]));
  }
}

cli::CommandPtr group() {
  auto g = cli::make_group("page", GROUP_HELP);
  g->loader = [](cli::Command& group) {
    group.add(cli::make_command(
        "list", LIST_HELP,
        {limit_option("Maximum number of pages to return.")},
        list));
    group.add(cli::make_command(
        "get", GET_HELP,
        {positional("page_id", true)},
        get));
  };
  return g;
}

}  // namespace orvex::commands::page
