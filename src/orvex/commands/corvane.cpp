/*
 * Builds the `product-feed` command group, whose five commands act on the product feeds of a
 * catalog. The commands are added by the group's loader, not when `group()` is called. `list`
 * fetches the feeds of the catalog named by `--catalog-id`, and `get`, `update` and `delete` hand
 * the positional feed ID to shared node helpers through the `FEED` kind. `create` and `update`
 * turn the given options into a parameter object, leaving out any option that was not given and
 * uppercasing the choice values. Request errors go to `api_error`, or to
 * `api_error_with_user_message` for `create`.
 */
#include "orvex/commands/corvane.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::corvane {

namespace tb = trellan_business;

// Every read asks for these fields: `list` passes them to the catalog query, and `get` and
// `update` pass them to the node helpers.
const std::vector<std::string> PRODUCT_FEED_FIELDS = {
    "id",        "name",          "country",  "created_time", "default_currency", "encoding",
    "file_name", "product_count", "schedule", "feed_type",    "item_sub_type",
};

// A narrower set than the fields requested, passed as the display columns by `list`, `get` and
// `update`.
const std::vector<std::string> PRODUCT_FEED_COLUMNS = {
    "name", "id", "feed_type", "country", "default_currency", "product_count",
};

// `--feed-type` takes its default, "PRODUCTS", from the `group()` definition below, so `create`
// always sends a feed type.
const std::vector<std::string> FEED_TYPES = {
    "PRODUCTS",      "AUTOMOTIVE_MODEL", "DESTINATION", "FLIGHT", "HOME_LISTING",       "HOTEL",
    "HOTEL_ROOM",    "LOCAL_INVENTORY",  "MEDIA_TITLE", "OFFER",  "TRANSACTABLE_ITEMS", "VEHICLES",
    "VEHICLE_OFFER",
};

const std::vector<std::string> ENCODING_CHOICES = {
    "AUTODETECT", "UTF8", "LATIN1", "UTF16BE", "UTF16LE", "UTF32BE", "UTF32LE",
};

namespace {

using Field = tb::ProductFeed::Field;

// Ties the `product_feed_id` positional to a label and a `ProductFeed` factory. `get`, `update`
// and `delete` all pass it to the shared node helpers.
const NodeKind FEED{"product_feed_id", "product feed", make_node<tb::ProductFeed>};

const char* const GROUP_HELP =
    "Manage product feeds within a catalog.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed list --catalog-id 123456\n"
    "    orvex ads product-feed get 789\n"
    "    orvex ads product-feed create --catalog-id 123456 --name \"Daily Feed\"\n"
    "    orvex ads product-feed update 789 --name \"Renamed Feed\"\n"
    "    orvex ads product-feed delete 789";

const char* const LIST_HELP =
    "List product feeds for a catalog.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed list --catalog-id 123456\n"
    "    orvex ads product-feed list --catalog-id 123456 --limit 50\n"
    "    orvex --output json ads product-feed list --catalog-id 123456";

const char* const GET_HELP =
    "Get details for a specific product feed.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed get 789\n"
    "    orvex --output json ads product-feed get 789";

const char* const CREATE_HELP =
    "Create a product feed inside a catalog.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed create --catalog-id 123456 --name \"Daily Feed\"\n"
    "    orvex ads product-feed create --catalog-id 123456 --name \"Hotels Feed\" \\\n"
    "        --feed-type HOTEL --default-currency USD";

const char* const UPDATE_HELP =
    "Update a product feed.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed update 789 --name \"Renamed Feed\"\n"
    "    orvex ads product-feed update 789 --default-currency EUR";

const char* const DELETE_HELP =
    "Delete a product feed.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads product-feed delete 789\n"
    "    orvex ads product-feed delete 789 --force\n"
    "\n"
    "\b\n"
    "You will be prompted to confirm unless --force is used.";

// Passed to `refuse` when `update` collects no field at all; `--feed-type` is not offered by
// `update`, so it is not listed.
const char* const NOTHING_TO_UPDATE =
    "No fields to update. Provide one of --name, --default-currency, --country, --encoding, "
    "--file-name.";

// Plain text options are optional unless `required` is set. When one is omitted it reads as null,
// which `add_given` treats as not given.
cli::Param text_option(const char* name, const char* dest, const char* help,
                       bool required = false) {
  return cli::Param{
      .names = {name}, .dest = dest, .type = cli::text_type(), .required = required, .help = help};
}

// With no default the option stays null when omitted, so `create` and `update` can skip it. Only a
// real default is shown in help: `--feed-type` shows "PRODUCTS", and `--encoding` shows nothing.
cli::Param choice_option(const char* name, const char* dest,
                         const std::vector<std::string>& choices, const char* help,
                         json default_value = nullptr) {
  // A null default means no default, so help shows none.
  const bool shown = !default_value.is_null();
  return cli::Param{.names = {name},
                    .dest = dest,
                    .type = cli::choice_type(choices),
                    .default_value = std::move(default_value),
                    .show_default = shown,
                    .help = help};
}

// Uppercases byte by byte in ASCII; the cast to unsigned char keeps `toupper` defined for bytes
// above 127. For example, "utf8" becomes "UTF8".
std::string upper(const json& value) {
  std::string text = text_form(value);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Adds `key` when the option was given (an empty text included).
void add_given(json& params, const char* key, const json& value) {
  if (!value.is_null()) params[key] = value;
}

// Sends the catalog query with the fixed field list and a `limit` parameter, then renders the
// records with the module's columns. A request error goes to `api_error` before anything is
// rendered.
void list(cli::Context& ctx, const cli::Values& values) {
  json records;
  try {
    client::get_api();
    tb::ProductCatalog catalog(node_id_text(values["catalog_id"]));
    // The limit value is sent as it was parsed, inside a `{"limit": ...}` parameter object.
    records =
        catalog.get_product_feeds(PRODUCT_FEED_FIELDS, json{{"limit", values["limit"]}}).records();
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), PRODUCT_FEED_COLUMNS);
}

void get(cli::Context& ctx, const cli::Values& values) {
  // The command has no --fields: the module's lists always apply.
  get_node(ctx, values, FEED, PRODUCT_FEED_FIELDS, PRODUCT_FEED_COLUMNS);
}

// Only `name` and `feed_type` are always set, because one is required and the other has a default.
// The remaining options are added only when given, and `encoding` is uppercased like `feed_type`.
void create(cli::Context& ctx, const cli::Values& values) {
  json params = json::object();
  params[Field::name] = values["name"];
  params[Field::feed_type] = upper(values["feed_type"]);
  add_given(params, Field::default_currency, values["default_currency"]);
  add_given(params, Field::country, values["country"]);
  if (!values["encoding"].is_null()) params[Field::encoding] = upper(values["encoding"]);
  add_given(params, Field::file_name, values["file_name"]);

  json record;
  try {
    client::get_api();
    tb::ProductCatalog catalog(node_id_text(values["catalog_id"]));
    // The created node is turned into a plain record so its `id` can go into the success line.
    record = catalog.create_product_feed(params).to_record();
  } catch (const tb::TrellanRequestError& e) {
    // Unlike `list`, this error path also shows the user-facing message carried by the error.
    api_error_with_user_message(ctx, e);
  }
  output::echo_success(ctx, "Created product feed '" + text_form(values["name"]) +
                                "' (ID: " + text_form(get_or_null(record, "id")) + ")");
  // The single record is wrapped in an array for the renderer. No column list is passed here,
  // unlike in `list`.
  output::render(ctx, json::array({record}), output::output_format(ctx));
}

// Takes the same optional fields as `create`, apart from the catalog and feed type. The parameter
// object must end up with at least one key.
void update(cli::Context& ctx, const cli::Values& values) {
  json params = json::object();
  add_given(params, Field::name, values["name"]);
  add_given(params, Field::default_currency, values["default_currency"]);
  add_given(params, Field::country, values["country"]);
  if (!values["encoding"].is_null()) params[Field::encoding] = upper(values["encoding"]);
  add_given(params, Field::file_name, values["file_name"]);
  // Every field was left out, so nothing would be sent; `refuse` stops the command here.
  if (params.empty()) refuse(ctx, NOTHING_TO_UPDATE);
  update_node_or_show_sent(ctx, FEED, text_form(values["product_feed_id"]), params,
                           PRODUCT_FEED_FIELDS, PRODUCT_FEED_COLUMNS);
}

// The `--force` option declared for this command reaches `delete_node` inside `values`.
void delete_(cli::Context& ctx, const cli::Values& values) { delete_node(ctx, values, FEED, ""); }

}  // namespace

// The loader adds the five commands only when the group is loaded. Each command's `dest` names are
// the keys its handler reads from `values`.
cli::CommandPtr group() {
  auto g = cli::make_group("product-feed", GROUP_HELP);
  g->loader = [](cli::Command& group) {
    group.add(
        cli::make_command("list", LIST_HELP,
                          {text_option("--catalog-id", "catalog_id",
                                       "Product catalog ID to list product feeds from.", true),
                           limit_option("Maximum number of product feeds to return.")},
                          list));
    // `get` takes no options beyond the required feed ID.
    group.add(cli::make_command("get", GET_HELP, {positional("product_feed_id", true)}, get));
    group.add(cli::make_command(
        "create", CREATE_HELP,
        {text_option("--catalog-id", "catalog_id",
                     "Product catalog ID under which to create the feed.", true),
         text_option("--name", "name", "Name for the product feed.", true),
         choice_option("--feed-type", "feed_type", FEED_TYPES, "Feed type.", "PRODUCTS"),
         text_option("--default-currency", "default_currency",
                     "Default ISO currency code (e.g. USD)."),
         text_option("--country", "country", "Two-letter country code for the feed (e.g. US)."),
         choice_option("--encoding", "encoding", ENCODING_CHOICES, "Feed file encoding."),
         text_option("--file-name", "file_name", "Source file name to ingest.")},
        create));
    group.add(cli::make_command(
        "update", UPDATE_HELP,
        {positional("product_feed_id", true),
         text_option("--name", "name", "New name for the product feed."),
         text_option("--default-currency", "default_currency",
                     "New default ISO currency code (e.g. USD)."),
         text_option("--country", "country", "New two-letter country code for the feed."),
         choice_option("--encoding", "encoding", ENCODING_CHOICES, "New feed file encoding."),
         text_option("--file-name", "file_name", "New source file name to ingest.")},
        update));
    group.add(cli::make_command("delete", DELETE_HELP,
                                {positional("product_feed_id", true), force_option()}, delete_));
  };
  return g;
}

}  // namespace orvex::commands::corvane
