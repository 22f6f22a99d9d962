/*
 * Builds the "ad" command group, whose loader attaches generated list, get, create, update and
 * delete commands from registry operations. Each command gets a hand-written handler beside it,
 * and the writes also get a params resolver. The handlers share helpers: extras_of pulls
 * creative_id and pixel_id out of the values, request_params copies the rest as request
 * parameters, and the resolvers turn the extras into the creative reference and tracking specs.
 * API failures end through api_error with status 4, and refusals through refuse with status 2.
 */
#include "orvex/commands/ad.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::ad {

// Fields fetched when --fields is not given; AD_COLUMNS are the columns shown in that case.
const std::vector<std::string> AD_FIELDS = {
    "name",        "id",       "effective_status", "adset_id",     "campaign_id",
    "creative",    "status",   "created_time",     "updated_time",
};

const std::vector<std::string> AD_COLUMNS = {
    "name", "effective_status", "id", "adset_id", "campaign_id", "created_time",
};

// Values that are never sent as they are: request_params drops them and the resolvers turn them
// into other parameters.
const std::set<std::string> EXTRA_FLAG_NAMES = {"creative_id", "pixel_id"};

namespace {

using trellan_business::TrellanRequestError;

const char* const GROUP_HELP =
    "Manage ads.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads ad list\n"
    "    orvex ads ad list ADSET_ID\n"
    "    orvex ads ad get 123456\n"
    "    orvex ads ad create --adset-id ADSET_ID --name \"My Ad\" --creative-id 456789";

const NodeKind AD{"ad_id", "ad", make_node<trellan_business::Ad>};

json creative_reference(const json& creative_id) {
  json ref = json::object();
  // A null creative_id still yields {"creative_id": null}.
  ref["creative_id"] = creative_id;
  return ref;
}

// One entry per extra flag, null where the flag was not given.
json extras_of(const cli::Values& values) {
  json extras = json::object();
  // Both names always get a key, so get_or_null on the result gives the value or null.
  for (const auto& name : EXTRA_FLAG_NAMES) extras[name] = values[name];
  return extras;
}

// Every given value except the skipped names and the extra flags, unchanged: false,
// zero, "" and a structured [] are sent; an unused repeatable option is not.
json request_params(const cli::Values& values, const std::set<std::string>& skip) {
  json params = json::object();
  if (!values.map.is_object()) return params;
  for (const auto& item : values.map.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    if (skip.count(key) || EXTRA_FLAG_NAMES.count(key) || value.is_null()) continue;
    // An empty array under a repeatable name means the option was unused; under any other name, []
    // is a given value and is sent.
    if (values.repeated.count(key) && value.is_array() && value.empty()) continue;
    params[key] = value;
  }
  return params;
}

// The configured ad account, or the missing-account error and exit 2.
std::string require_ad_account(cli::Context& ctx) {
  const json& account = ctx.setting("ad_account_id");
  if (!present(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);
  return text_form(account);
}

}  // namespace

void _resolve_ad_create_params(cli::Context& ctx, json& params, const json& extras) {
  // Create always sets creative, even when --creative-id was not given.
  params["creative"] = creative_reference(get_or_null(extras, "creative_id"));
  const json& pixel_id = get_or_null(extras, "pixel_id");
  // Without a pixel id, any tracking_specs given directly is left untouched.
  if (!present(pixel_id)) return;
  if (params.contains("tracking_specs"))
    refuse(ctx, "Use --pixel-id or --tracking-specs, not both.");
  json spec = json::object();
  // With --pixel-id 42 this gives tracking_specs [{"action.type": ["offsite_conversion"],
  // "tr_pixel": [42]}].
  spec["action.type"] = json::array({"offsite_conversion"});
  spec["tr_pixel"] = json::array({pixel_id});
  params["tracking_specs"] = json::array({spec});
}

void _resolve_ad_update_params(cli::Context& ctx, json& params, const json& extras) {
  const json& creative_id = get_or_null(extras, "creative_id");
  if (present(creative_id)) params["creative"] = creative_reference(creative_id);
  // The check runs after creative is added, so --creative-id alone is enough for an update.
  if (params.empty())
    refuse(ctx, "No update options provided. Use --name, --creative-id, or --status.");
}

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  const auto requested = output::parse_fields(values["fields"]);
  const auto& fields = or_default(requested, AD_FIELDS);
  json edge_params = json::object();
  // The limit goes to the edge request and is not applied locally.
  edge_params["limit"] = values["limit"];

  json records;
  try {
    // It is called inside the try, so a TrellanRequestError it raises is reported like the
    // request's own errors.
    client::get_api();
    const json& adset_id = values["adset_id"];
    // With an ad set id, that ad set's ads are listed; otherwise the configured account's ads,
    // refusing when no account is set.
    if (present(adset_id)) {
      trellan_business::AdSet adset(text_form(adset_id));
      records = adset.get_ads(fields, edge_params).records();
    } else {
      const std::string account_id = require_ad_account(ctx);
      records = client::get_ad_account(account_id).get_ads(fields, edge_params).records();
    }
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), or_default(requested, AD_COLUMNS));
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  get_node(ctx, values, AD, AD_FIELDS, AD_COLUMNS);
}

void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  const json extras = extras_of(values);
  json params = request_params(values, {"fields"});

  // The resolver's checks come before the account check.
  _resolve_ad_create_params(ctx, params, extras);
  const std::string account_id = require_ad_account(ctx);

  json created;
  try {
    // Create failures get the full report, including the error's user message.
    created = client::get_ad_account(account_id).create_ad(params).to_record();
  } catch (const TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  // A name "My Ad" and id 123 give "Created ad 'My Ad' (ID: 123)".
  output::echo_success(ctx, "Created ad '" + text_form(get_or_null(params, "name")) +
                                "' (ID: " + text_form(get_or_null(created, "id")) + ")");

  const auto requested = output::parse_fields(values["fields"]);
  // An answer without an id cannot be read back; it is shown as it came.
  const json& new_id = get_or_null(created, "id");
  // With --fields, the new ad is read back with those fields; without it, the create answer is
  // shown.
  if (requested && present(new_id)) {
    try {
      trellan_business::Ad node(text_form(new_id));
      created = node.api_get(*requested).to_record();
    } catch (const TrellanRequestError& e) {
      // A failed read-back exits with status 4 after the success line, and the ad stays created.
      api_error(ctx, e);
    }
  }
  output::render(ctx, json::array({created}), output::output_format(ctx), requested);
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  const json extras = extras_of(values);
  // ad_id is left out because it addresses the node rather than being a parameter.
  json params = request_params(values, {"fields", "ad_id"});
  _resolve_ad_update_params(ctx, params, extras);
  // The update stands even when it cannot be shown.
  update_node(ctx, AD, text_form(values["ad_id"]), params, AD_FIELDS, AD_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  delete_node(ctx, values, AD, "");
}

cli::CommandPtr group() {
  auto ad = cli::make_group("ad", GROUP_HELP);
  // Commands are built only when the loader runs, not when the group is made.
  ad->loader = [](cli::Command& self) {
    using brenlow::LegacyHandler;
    // Each command is attached before the next operation is fetched.
    self.add(brenlow::build_read_command(quillon::get_operation("AdAccount:GET:ads"),
                                         LegacyHandler{{"fields", "adset_id", "limit"},
                                                       _legacy_list}));
    // Without any_other_names, building fails with BuildError if the operation has a destination
    // besides fields and ad_id.
    self.add(brenlow::build_read_command(quillon::get_operation("Ad:GET:#get"),
                                         LegacyHandler{{"fields", "ad_id"}, _legacy_get}));
    // Create takes any other names, because request_params forwards whatever options were given.
    self.add(brenlow::build_write_command(
        quillon::get_operation("AdAccount:POST:ads"),
        LegacyHandler{{"fields"}, _legacy_create, /*any_other_names=*/true},
        brenlow::Resolvers{{"ad_create", _resolve_ad_create_params}}));
    self.add(brenlow::build_write_command(
        quillon::get_operation("Ad:POST:#update"),
        LegacyHandler{{"fields", "ad_id"}, _legacy_update, /*any_other_names=*/true},
        brenlow::Resolvers{{"ad_update", _resolve_ad_update_params}}));
    self.add(brenlow::build_delete_command(quillon::get_operation("Ad:DELETE:#delete"),
                                           LegacyHandler{{"force", "ad_id"}, _legacy_delete}));
  };
  return ad;
}

}  // namespace orvex::commands::ad
