/*
 * Builds the `product-item` group: five commands made from API operation descriptions, each paired
 * with a hand-written handler through LegacyHandler. The handlers list a catalog's items, read one
 * item, create one in a catalog, update one and delete one after confirmation; the update command
 * also gets a resolver that checks its parameters. Reads request PRODUCT_ITEM_FIELDS and show
 * PRODUCT_ITEM_COLUMNS, while the update hands its changes to update_node_or_show_sent with the
 * PRODUCT_ITEM node kind. The availability and condition lists hold the API's accepted values.
 */
#include "orvex/commands/sardell.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::sardell {

const std::vector<std::string> PRODUCT_ITEM_FIELDS = {
    "id",    "retailer_id", "name",         "description", "url",   "image_url",
    "brand", "category",    "availability", "condition",   "price", "currency",
};

const std::vector<std::string> PRODUCT_ITEM_COLUMNS = {"name",         "id",    "retailer_id",
                                                       "availability", "price", "currency"};

const std::vector<std::string> AVAILABILITY_CHOICES = {
    "in stock",     "out of stock", "preorder",    "available for order",
    "discontinued", "pending",      "mark_as_sold"};

const std::vector<std::string> CONDITION_CHOICES = {
    "new", "refurbished", "used", "used_like_new", "used_good", "used_fair", "cpo", "open_box_new"};

namespace {

using trellan_business::ProductCatalog;
using trellan_business::ProductItem;
using trellan_business::TrellanRequestError;
using Field = ProductItem::Field;

// The node kind used by the update: its id argument name, its label and the factory that makes a
// ProductItem from an id.
const NodeKind PRODUCT_ITEM{"product_item_id", "product item", make_node<ProductItem>};

const char* const PRICE_PAIR = "--price and --currency must be provided together.";

}  // namespace

// An empty or non-object parameter set is refused first, so the price/currency check only runs on
// a non-empty update.
void _resolve_product_item_update_params(cli::Context& ctx, json& params, const json&) {
  if (!params.is_object() || params.empty())
    refuse(ctx, "No fields to update. Provide at least one field flag.");
  // Presence alone counts: a price of 0 is still a price.
  if (params.contains("price") != params.contains("currency")) refuse(ctx, PRICE_PAIR);
}

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  json records;
  try {
    client::get_api();
    ProductCatalog catalog(node_id_text(values["catalog_id"]));
    // The limit value is passed through as given, including null when it is absent.
    records = catalog.get_products(PRODUCT_ITEM_FIELDS, json{{"limit", values["limit"]}}).records();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PRODUCT_ITEM_COLUMNS);
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  json records = json::array();
  try {
    client::get_api();
    ProductItem item(node_id_text(values["product_item_id"]));
    records.push_back(item.api_get(PRODUCT_ITEM_FIELDS).to_record());
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PRODUCT_ITEM_COLUMNS);
}

void _legacy_create(cli::Context& ctx, const cli::Values& values) {
  json availability = values["availability"];
  // Defaults apply when the value is missing or empty: availability "in stock" and condition
  // "new".
  if (!truthy(availability)) availability = "in stock";
  json condition = values["condition"];
  if (!truthy(condition)) condition = "new";

  // Keys of values not given stay null here; the request leaves nulls out.
  json params = {
      {Field::retailer_id, values["retailer_id"]},
      {Field::name, values["name"]},
      {Field::url, values["url"]},
      {Field::image_url, values["image_url"]},
      {Field::availability, lower_cased(availability)},
      {Field::condition, lower_cased(condition)},
      {Field::price, values["price"]},
      {Field::currency, values["currency"]},
  };
  // These optional keys are added only when given, so they never appear in the request as null.
  for (const char* key : {Field::description, Field::brand, Field::category}) {
    if (!values[key].is_null()) params[key] = values[key];
  }

  json record;
  try {
    client::get_api();
    ProductCatalog catalog(node_id_text(values["catalog_id"]));
    record = catalog.create_product(params).to_record();
  } catch (const TrellanRequestError& e) {
    // Create passes the error's user message along to api_error.
    api_error(ctx, e, e.user_message());
  }
  // The id comes from the created record; get_or_null yields null when the answer has none.
  output::echo_success(ctx, "Created product item '" + text_form(values["name"]) +
                                "' (ID: " + text_form(get_or_null(record, "id")) + ")");
  // No columns are passed, so the created record is rendered with the default columns.
  output::render(ctx, json::array({record}), output::output_format(ctx));
}

void _legacy_update(cli::Context& ctx, const cli::Values& values) {
  // Compared with none only: a price of 0 or an empty currency counts as given.
  if (values["price"].is_null() != values["currency"].is_null()) refuse(ctx, PRICE_PAIR);

  json params = json::object();
  for (const char* key :
       {Field::name, Field::description, Field::url, Field::image_url, Field::brand,
        Field::category, Field::availability, Field::condition, Field::price, Field::currency}) {
    const json& value = values[key];
    if (value.is_null()) continue;
    const std::string_view name = key;
    // Only availability and condition are lowercased, so --condition Used is sent as "used"; other
    // values are sent as typed.
    const bool lowered = name == Field::availability || name == Field::condition;
    params[key] = lowered ? lower_cased(value) : value;
  }
  // Refused when every field value is null, before any request is made.
  if (params.empty())
    refuse(ctx,
           "No fields to update. Provide one of --name, --description, --url, --image-url, "
           "--brand, --category, --availability, --condition, --price/--currency.");

  // The id, the changes and the fields and columns for the read-back go to
  // update_node_or_show_sent.
  update_node_or_show_sent(ctx, PRODUCT_ITEM, node_id_text(values["product_item_id"]), params,
                           PRODUCT_ITEM_FIELDS, PRODUCT_ITEM_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  const std::string id = node_id_text(values["product_item_id"]);
  std::unique_ptr<ProductItem> item;
  std::string label;
  try {
    client::get_api();
    item = std::make_unique<ProductItem>(id);
    // Only name, id and retailer_id are read, to label the prompt and the success message.
    const auto answer = item->api_get({"name", "id", "retailer_id"});
    // The name, else the retailer id, else the id: the first that is not empty.
    json shown = answer.get("name");
    if (!truthy(shown)) shown = answer.get("retailer_id");
    // A name "" with retailer_id "sku_1" gives the label "sku_1"; with both empty the id is used.
    label = truthy(shown) ? text_form(shown) : id;
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  // --force skips the prompt; the prompt comes after the read so it can name the item.
  if (!truthy(values["force"]))
    cli::confirm(ctx, "Delete product item '" + label + "' (" + id + ")?");
  try {
    // The same node built for the read is deleted, with no second lookup.
    item->api_delete();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::echo_success(ctx, "Deleted product item '" + label + "' (" + id + ").");
}

cli::CommandPtr group() {
  auto product_item = cli::make_group(
      "product-item",
      "Manage product items within a catalog.\n"
      "\n"
      "\b\n"
      "Examples:\n"
      "    orvex ads product-item list --catalog-id 123456\n"
      "    orvex ads product-item get 789\n"
      "    orvex ads product-item create --catalog-id 123456 \\\n"
      "        --retailer-id sku_1 --name \"Sneaker\" --url https://example.com/p/sneaker \\\n"
      "        --image-url https://example.com/img/sneaker.jpg --price \"2999\" --currency "
      "\"USD\"\n"
      "    orvex ads product-item update 789 --name \"New Name\"\n"
      "    orvex ads product-item delete 789");
  product_item->loader = [](cli::Command& g) {
    using brenlow::LegacyHandler;
    // Each build call pairs an operation with the names its handler reads; create and update set
    // any_other_names, because their handlers also read field values such as name and price that
    // are not listed.
    g.add(brenlow::build_read_command(
        quillon::get_operation("ProductCatalog:GET:products"),
        LegacyHandler{{"fields", "catalog_id", "limit"}, _legacy_list}));
    g.add(brenlow::build_read_command(quillon::get_operation("ProductItem:GET:#get"),
                                      LegacyHandler{{"fields", "product_item_id"}, _legacy_get}));
    g.add(brenlow::build_write_command(
        quillon::get_operation("ProductCatalog:POST:products"),
        LegacyHandler{{"fields"}, _legacy_create, /*any_other_names=*/true}));
    g.add(brenlow::build_write_command(
        quillon::get_operation("ProductItem:POST:#update"),
        LegacyHandler{{"fields", "product_item_id"}, _legacy_update, /*any_other_names=*/true},
        brenlow::Resolvers{{"product_item_update", _resolve_product_item_update_params}}));
    g.add(
        brenlow::build_delete_command(quillon::get_operation("ProductItem:DELETE:#delete"),
                                      LegacyHandler{{"force", "product_item_id"}, _legacy_delete}));
  };
  return product_item;
}

}  // namespace orvex::commands::sardell
