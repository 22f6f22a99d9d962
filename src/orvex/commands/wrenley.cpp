/*
 * Defines the `product-set` group, whose five subcommands are built from manifest operations by
 * brenlow's read, write and delete builders. Each builder call pairs the operation with a
 * LegacyHandler naming the flags it takes and a hand-written function. Those functions call the
 * Trellan business nodes directly: list and get request PRODUCT_SET_FIELDS and show
 * PRODUCT_SET_COLUMNS. Create posts to the catalog and echoes the new ID, update builds its
 * parameters and hands them to update_node_or_show_sent, and delete hands off to delete_node. The
 * update operation also registers a resolver that refuses an empty parameter set.
 */
#include "orvex/commands/wrenley.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::wrenley {

// Requested by the list, get and update handlers; the update handler also passes them on to
// update_node_or_show_sent.
const std::vector<std::string> PRODUCT_SET_FIELDS = {
    "id", "name", "filter", "product_catalog", "product_count", "retailer_id", "auto_creation_url",
};

// A narrower set than the fetched fields, used as the table columns.
const std::vector<std::string> PRODUCT_SET_COLUMNS = {"name", "id", "product_count", "retailer_id"};

namespace {

namespace tb = trellan_business;
using Field = tb::ProductSet::Field;

// Ties the product_set_id value to the node type for the shared update and delete helpers.
const NodeKind PRODUCT_SET{"product_set_id", "product set", make_node<tb::ProductSet>};

// Shared by the resolver and the hand-written update so both refuse with the same text.
const char* const NOTHING_TO_UPDATE =
    "No fields to update. Provide --name, --filter, or --retailer-id.";

const char* const GROUP_HELP =
    "Manage product sets within a catalog.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-set list --catalog-id 123456\n"
    "    orvex ads product-set get 789\n"
    "    orvex ads product-set create --catalog-id 123456 --name \"Sale Items\"\n"
    "    orvex ads product-set update 789 --name \"Clearance Items\"\n"
    "    orvex ads product-set delete 789";

}  // namespace

// The extras argument is ignored; only the request parameters decide, and a non-object counts as
// empty.
void _resolve_product_set_update_params(cli::Context& ctx, json& params, const json&) {
  // Any entry counts, an empty text or false included.
  if (!params.is_object() || params.empty()) refuse(ctx, NOTHING_TO_UPDATE);
}

// --- hand-written handlers ---------------------------------------------------

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  json records;
  try {
    client::get_api();
    // The catalog node is built from the catalog_id text alone; the fetch happens in the next
    // call.
    tb::ProductCatalog catalog(node_id_text(values["catalog_id"]));
    // The limit value is forwarded as given, null included.
    records =
        catalog.get_product_sets(PRODUCT_SET_FIELDS, json{{"limit", values["limit"]}}).records();
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PRODUCT_SET_COLUMNS);
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  // --fields is accepted and plays no part here.
  json records = json::array();
  try {
    client::get_api();
    tb::ProductSet product_set(node_id_text(values["product_set_id"]));
    // The single node is wrapped in an array so render gets the same shape as list.
    records.push_back(product_set.api_get(PRODUCT_SET_FIELDS).to_record());
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PRODUCT_SET_COLUMNS);
}

void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  const json& name = values["name"];
  json params = json::object();
  params[Field::name] = name;  // always; a null is left out on the wire
  // Filter and retailer id are added only when given, but an empty text is still sent.
  if (!values["filter"].is_null()) params[Field::filter] = values["filter"];
  if (!values["retailer_id"].is_null()) params[Field::retailer_id] = values["retailer_id"];

  json record;
  try {
    client::get_api();
    tb::ProductCatalog catalog(node_id_text(values["catalog_id"]));
    record = catalog.create_product_set(params).to_record();
  } catch (const tb::TrellanRequestError& e) {
    // This path passes the error's user message, unlike list and get.
    api_error(ctx, e, e.user_message());
  }
  // The ID comes from the returned record; get_or_null yields null when it has no "id".
  output::echo_success(ctx, "Created product set '" + text_form(name) +
                                "' (ID: " + text_form(get_or_null(record, "id")) + ")");
  // No column list is passed, so render uses its default columns for the created record.
  output::render(ctx, json::array({record}), output::output_format(ctx));
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  const json& name = values["name"];
  const json& filter = values["filter"];
  const json& retailer_id = values["retailer_id"];
  // All three must be falsy to refuse: --name "" --filter "" is refused, while --name ""
  // --retailer-id 5 sends only retailer_id.
  if (!truthy(name) && !truthy(filter) && !truthy(retailer_id)) refuse(ctx, NOTHING_TO_UPDATE);

  // An empty name is never sent; an empty filter or retailer id is.
  json params = json::object();
  if (truthy(name)) params[Field::name] = name;
  if (!filter.is_null()) params[Field::filter] = filter;
  if (!retailer_id.is_null()) params[Field::retailer_id] = retailer_id;
  // The node id is taken from product_set_id; the helper does the request and the output.
  update_node_or_show_sent(ctx, PRODUCT_SET, node_id_text(values["product_set_id"]), params,
                           PRODUCT_SET_FIELDS, PRODUCT_SET_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  // Confirmation and the request are left to delete_node.
  delete_node(ctx, values, PRODUCT_SET, "");
}

// --- the group ------------------------------------------------------------------

cli::CommandPtr group() {
  auto product_set = cli::make_group("product-set", GROUP_HELP);
  product_set->loader = [](cli::Command& g) {
    using brenlow::LegacyHandler;
    // The list command reads catalog_id and limit besides fields.
    g.add(brenlow::build_read_command(
        quillon::get_operation("ProductCatalog:GET:product_sets"),
        LegacyHandler{{"fields", "catalog_id", "limit"}, _legacy_list}));
    g.add(brenlow::build_read_command(quillon::get_operation("ProductSet:GET:#get"),
                                      LegacyHandler{{"fields", "product_set_id"}, _legacy_get}));
    g.add(brenlow::build_write_command(
        quillon::get_operation("ProductCatalog:POST:product_sets"),
        LegacyHandler{{"fields", "catalog_id"}, _legacy_create, /*any_other_names=*/true}));
    // The resolver is registered under the name "product_set_update" alongside the update
    // operation.
    g.add(brenlow::build_write_command(
        quillon::get_operation("ProductSet:POST:#update"),
        LegacyHandler{{"fields", "product_set_id"}, _legacy_update, /*any_other_names=*/true},
        brenlow::Resolvers{{"product_set_update", _resolve_product_set_update_params}}));
    // Delete takes a force flag next to the id.
    g.add(
        brenlow::build_delete_command(quillon::get_operation("ProductSet:DELETE:#delete"),
                                      LegacyHandler{{"force", "product_set_id"}, _legacy_delete}));
  };
  return product_set;
}

}  // namespace orvex::commands::wrenley
