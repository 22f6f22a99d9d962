/*
 * Implements the product catalog group. List and create work through a business id that
 * _get_biz_id finds from the configured business or ad account. Get, update and delete address a
 * catalog by its id through the shared node helpers, using the CATALOG kind. Each handler calls
 * client::get_api() before building an SDK node. The generated update uses a resolver that refuses
 * an empty update, and the hand-written update makes its own check on --name.
 */
#include "orvex/commands/catalog.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::catalog {

// "business" is requested but left out of CATALOG_COLUMNS.
const std::vector<std::string> CATALOG_FIELDS = {
    "id", "name", "vertical", "product_count", "feed_count", "business"};

const std::vector<std::string> CATALOG_COLUMNS = {"name", "id", "vertical", "product_count",
                                                  "feed_count"};

namespace {

using trellan_business::ProductCatalog;
using trellan_business::TrellanRequestError;

const NodeKind CATALOG{"catalog_id", "catalog", make_node<ProductCatalog>};

}  // namespace

std::optional<std::string> _get_biz_id(cli::Context& ctx) {
  // Both settings are handed over as they are; choosing between them is left to
  // resolve_business_id.
  return client::resolve_business_id(ctx.setting("business_id"), ctx.setting("ad_account_id"));
}

// Passes only when params is a non-empty object. Example: {} is refused, while {"name": "X"} goes
// through.
void _resolve_catalog_update_params(cli::Context& ctx, json& params, const json&) {
  if (params.is_object() && !params.empty()) return;
  refuse(ctx, "No fields to update. Provide --name.");
}

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  // Outside the guard: a failed lookup is reported by the host (status 4).
  const std::optional<std::string> business_id = _get_biz_id(ctx);
  // An empty business id is refused the same way as no business id.
  if (!business_id || business_id->empty()) refuse(ctx, client::NO_BUSINESS_ERROR);
  json records;
  try {
    // Called before any SDK node is made; its return value is not used here.
    client::get_api();
    trellan_business::Business business(*business_id);
    // The request always uses CATALOG_FIELDS and the render always uses CATALOG_COLUMNS; the
    // --fields value is not read. --limit is passed on as given.
    records = business.get_owned_product_catalogs(CATALOG_FIELDS, json{{"limit", values["limit"]}})
                  .records();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), CATALOG_COLUMNS);
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  json records = json::array();
  try {
    client::get_api();
    // node_id_text turns a missing id into the empty id instead of text.
    ProductCatalog catalog(node_id_text(values["catalog_id"]));
    records.push_back(catalog.api_get(CATALOG_FIELDS).to_record());
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), CATALOG_COLUMNS);
}

void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  // Outside the guard: a failed lookup is reported by the host (status 4).
  const std::optional<std::string> business_id = _get_biz_id(ctx);
  if (!business_id || business_id->empty()) refuse(ctx, client::NO_BUSINESS_ERROR);
  const json& name = values["name"];
  // An absent vertical stays null, which the request leaves out, as the generated path does.
  const json params = {{ProductCatalog::Field::name, name},
                       {ProductCatalog::Field::vertical, lower_cased(values["vertical"])}};
  json record;
  try {
    client::get_api();
    trellan_business::Business business(*business_id);
    record = business.create_owned_product_catalog(params).to_record();
  } catch (const TrellanRequestError& e) {
    // Passes the API's user message along with the error.
    api_error(ctx, e, e.user_message());
  }
  output::echo_success(ctx, "Created catalog '" + text_form(name) +
                                "' (ID: " + text_form(get_or_null(record, "id")) + ")");
  // No column list is given, so the default columns of the render are used.
  output::render(ctx, json::array({record}), output::output_format(ctx));
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  const json& name = values["name"];
  // The same refusal message as the resolver, for the hand-written path, where --name is the only
  // field that can change.
  if (!present(name)) refuse(ctx, "No fields to update. Provide --name.");
  const json params = {{ProductCatalog::Field::name, name}};
  // If the read-back fails, the sent {"name": ...} is rendered in place of the catalog.
  update_node_or_show_sent(ctx, CATALOG, node_id_text(values["catalog_id"]), params, CATALOG_FIELDS,
                           CATALOG_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  // An empty prompt tail: deleting a catalog carries no extra warning.
  delete_node(ctx, values, CATALOG, "");
}

cli::CommandPtr group() {
  auto catalog = cli::make_group("catalog",
                                 "Manage product catalogs.\n"
                                 "\n"
                                 "\b\n"
                                 "Examples:\n"
                                 "    orvex ads catalog list\n"
                                 "    orvex ads catalog get 123456\n"
                                 "    orvex ads catalog create --name \"My Catalog\"\n"
                                 "    orvex ads catalog update 123456 --name \"Renamed Catalog\"\n"
                                 "    orvex ads catalog delete 123456");
  catalog->loader = [](cli::Command& g) {
    using brenlow::LegacyHandler;
    g.add(brenlow::build_write_command(
        quillon::get_operation("Business:POST:owned_product_catalogs"),
        LegacyHandler{{"fields", "name", "vertical"}, _legacy_create}));
    g.add(brenlow::build_read_command(quillon::get_operation("Business:GET:owned_product_catalogs"),
                                      LegacyHandler{{"fields", "limit"}, _legacy_list}));
    g.add(brenlow::build_read_command(quillon::get_operation("ProductCatalog:GET:#get"),
                                      LegacyHandler{{"fields", "catalog_id"}, _legacy_get}));
    // Only update carries a resolver; create builds its parameters in its handler.
    g.add(brenlow::build_write_command(
        quillon::get_operation("ProductCatalog:POST:#update"),
        LegacyHandler{{"fields", "catalog_id", "name"}, _legacy_update},
        brenlow::Resolvers{{"catalog_update", _resolve_catalog_update_params}}));
    g.add(brenlow::build_delete_command(quillon::get_operation("ProductCatalog:DELETE:#delete"),
                                        LegacyHandler{{"force", "catalog_id"}, _legacy_delete}));
  };
  return catalog;
}

}  // namespace orvex::commands::catalog
