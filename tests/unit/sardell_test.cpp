// The product-item group: its update rule and what the hand-written writes send for values
// that the command line cannot give (empty or capitalised enum texts, absent options).
#include "orvex/commands/sardell.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"

namespace {

using orvex::json;
namespace sardell = orvex::commands::sardell;

// Refusal text the generic update resolver gives when no field at all is present. It is compared
// verbatim, so rewording the resolver's message means changing it here too.
const std::string EMPTY = "No fields to update. Provide at least one field flag.";
// Refusal given when exactly one of price and currency is present. The resolver table and the
// hand-written update handler both expect this same text.
const std::string PAIR = "--price and --currency must be provided together.";
// Empty-update refusal of the hand-written update handler, which names each flag it accepts,
// unlike the generic EMPTY text above.
const std::string EMPTY_HANDWRITTEN =
    "No fields to update. Provide one of --name, --description, --url, --image-url, --brand, "
    "--category, --availability, --condition, --price/--currency.";

// Presence of a key decides the pair rule, not its value. A zero price, a null price and an empty
// currency each count as given. So the refusal fires whenever exactly one of the two keys exists,
// even beside an unrelated field such as name.
TEST(ProductItemUpdateRule, Table) {
  struct Case {
    const char* name;
    json params;
    std::string refusal;
  };
  // Worked cases: {"price": 0, "currency": ""} passes because both keys exist, while {"name": "x",
  // "currency": ""} is refused because price is missing. An empty object gets EMPTY rather than
  // PAIR.
  const Case cases[] = {
      {"nothing", json::object(), EMPTY},
      {"price alone", {{"price", 2999}}, PAIR},
      {"a zero price alone", {{"price", 0}}, PAIR},
      {"a null price is present", {{"price", nullptr}, {"name", "x"}}, PAIR},
      {"currency alone beside a name", {{"name", "x"}, {"currency", ""}}, PAIR},
      {"both", {{"price", 0}, {"currency", ""}}, ""},
      {"neither, another field", {{"name", "x"}, {"availability", "in stock"}}, ""},
  };
  for (const auto& c : cases) {
    testing_support::check_resolver(sardell::_resolve_product_item_update_params, c.name, c.params,
                                    json{{"extra", 1}}, c.params, c.refusal);
  }
}

// Each list is compared as an ordered vector, so reordering an entry fails even when the set of
// names is unchanged.
TEST(ProductItemConstants, Lists) {
  // The twelve field names in this order, joined with commas, are what the update read-back
  // requests in UpdateChecksAndParameters.
  EXPECT_EQ(sardell::PRODUCT_ITEM_FIELDS,
            (std::vector<std::string>{"id", "retailer_id", "name", "description", "url",
                                      "image_url", "brand", "category", "availability", "condition",
                                      "price", "currency"}));
  // The six table columns start with name, not id.
  EXPECT_EQ(
      sardell::PRODUCT_ITEM_COLUMNS,
      (std::vector<std::string>{"name", "id", "retailer_id", "availability", "price", "currency"}));
  // Choices are all lower case; the handlers lower the user's text, so "Out Of Stock" arrives here
  // as "out of stock".
  EXPECT_EQ(sardell::AVAILABILITY_CHOICES,
            (std::vector<std::string>{"in stock", "out of stock", "preorder", "available for order",
                                      "discontinued", "pending", "mark_as_sold"}));
  EXPECT_EQ(sardell::CONDITION_CHOICES,
            (std::vector<std::string>{"new", "refurbished", "used", "used_like_new", "used_good",
                                      "used_fair", "cpo", "open_box_new"}));
}

// Name and help come straight from the group, while commands stays empty until load() is called in
// the next test.
TEST(ProductItemGroup, NameAndHelpWithoutBuildingCommands) {
  auto g = sardell::group();
  EXPECT_EQ(g->name, "product-item");
  EXPECT_EQ(g->short_help(), "Manage product items within a catalog.");
  // Continuation lines of the create example stand eight blanks in, four past the others.
  EXPECT_NE(g->help.find("\n\n\b\nExamples:\n"
                         "    orvex ads product-item list --catalog-id 123456\n"
                         "    orvex ads product-item get 789\n"
                         "    orvex ads product-item create --catalog-id 123456 \\\n"
                         "        --retailer-id sku_1 --name \"Sneaker\" --url "),
            std::string::npos);
  // The help is matched in two pieces, so the text between the create example's url value and its
  // --price option is not checked.
  EXPECT_NE(g->help.find(" --price \"2999\" --currency \"USD\"\n"
                         "    orvex ads product-item update 789 --name \"New Name\"\n"
                         "    orvex ads product-item delete 789"),
            std::string::npos);
  EXPECT_TRUE(g->commands.empty());
}

TEST(ProductItemWiring, PackagedManifestGivesFiveCommandsInOrder) {
  auto g = sardell::group();
  g->load();  // also checks each handler's names against its command
  // Names are collected in the order load() appended the commands.
  std::vector<std::string> names;
  for (const auto& c : g->commands) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "create", "update", "delete"}));
}

// Runs one handler function with hand-made option values and captures what it wrote and the exit
// status. The fake transport comes from FakeApiTest.
class ProductItemHandlerTest : public testing_support::FakeApiTest {
 protected:
  // Only plain functions fit the pointer type, such as _legacy_create and _legacy_update. The
  // context is built with the json output option, so out holds JSON text to parse.
  int call(void (*handler)(cli::Context&, const cli::Values&), json map) {
    cli::Values values;
    values.map = std::move(map);
    auto r = testing_support::run_in_context([&](cli::Context& ctx) { handler(ctx, values); },
                                             {{"output", "json"}});
    out = r.out;
    err = r.err;
    return r.status;
  }

  // ACCESS_TOKEN is set as a fixture member, so every handler run in these tests finds a token.
  testing_support::EnvVar token{"ACCESS_TOKEN", "test-token-1234567890"};
  // Both are overwritten by each call, so they describe only the most recent run.
  std::string out, err;
};

TEST_F(ProductItemHandlerTest, CreateParameters) {
  struct Case {
    const char* name;
    json values;
    json sent;  // in the order the handler builds them
  };
  // A null value, used to give an option explicitly as null rather than leaving it out.
  const json none = nullptr;
  // Worked rules: an empty availability or condition becomes "in stock" or "new", and capitals are
  // lowered, so "USED_GOOD" becomes "used_good". Keys are sent in the handler's fixed order
  // whatever the input order. An empty optional text is sent, while a null one is left out.
  const Case cases[] = {
      {"nothing given: the defaults alone",
       json::object(),
       {{"availability", "in stock"}, {"condition", "new"}}},
      {"empty enum texts take the defaults",
       {{"availability", ""}, {"condition", ""}},
       {{"availability", "in stock"}, {"condition", "new"}}},
      {"capitals are lowered",
       {{"availability", "Out Of Stock"}, {"condition", "USED_GOOD"}},
       {{"availability", "out of stock"}, {"condition", "used_good"}}},
      {"every value, in the handler's order",
       {{"category", "Shoes"},
        {"brand", "B"},
        {"description", "D"},
        {"currency", "USD"},
        {"price", 2999},
        {"condition", "new"},
        {"availability", "preorder"},
        {"image_url", "i"},
        {"url", "u"},
        {"name", "N"},
        {"retailer_id", "sku_1"}},
       {{"retailer_id", "sku_1"},
        {"name", "N"},
        {"url", "u"},
        {"image_url", "i"},
        {"availability", "preorder"},
        {"condition", "new"},
        {"price", 2999},
        {"currency", "USD"},
        {"description", "D"},
        {"brand", "B"},
        {"category", "Shoes"}}},
      {"empty optional texts are sent, nulls are not",
       {{"description", ""}, {"brand", none}, {"category", ""}, {"name", none}},
       {{"availability", "in stock"}, {"condition", "new"}, {"description", ""}, {"category", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that index 0 is this case's request and the size check counts only it.
    fake->requests.clear();
    // One reply is queued per case for the single create request.
    fake->reply({{"id", "42"}});
    json values = c.values;
    // Every case gets the same fields and catalog_id, so the request always goes to the segments
    // 600 and products.
    values["fields"] = nullptr;
    values["catalog_id"] = "600";
    ASSERT_EQ(call(sardell::_legacy_create, values), 0) << err;
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"600", "products"}));
    // The dumped text includes key order, so a handler sending the right values in another order
    // fails the case.
    EXPECT_EQ(fake->requests[0].params.dump(), c.sent.dump());
  }
}

// The reply has neither name nor id, so the message prints None for both. The whole reply is still
// rendered as a one-element array.
TEST_F(ProductItemHandlerTest, CreateWithoutNameOrIdShowsNone) {
  fake->reply({{"success", true}});
  ASSERT_EQ(call(sardell::_legacy_create, {{"fields", nullptr}, {"catalog_id", "600"}}), 0) << err;
  EXPECT_EQ(err, "Created product item 'None' (ID: None)\n");
  EXPECT_EQ(json::parse(out), json::array({{{"success", true}}}));
}

TEST_F(ProductItemHandlerTest, CreateWithoutCatalogSendsNothing) {
  // Without a catalog_id the handler ends with status 4 before any request is made.
  EXPECT_EQ(call(sardell::_legacy_create, {{"fields", nullptr}, {"name", "N"}}), 4);
  EXPECT_TRUE(fake->requests.empty());
}

TEST_F(ProductItemHandlerTest, UpdateChecksAndParameters) {
  struct Case {
    const char* name;
    json values;
    json sent;  // null: refused before any request
    std::string refusal;
  };
  // Worked rules: retailer_id is not an update field, so only brand is sent in the last case.
  // Unlike create, an empty availability is kept as an empty text rather than defaulted. "Used" is
  // lowered to "used", and keys follow the handler's order (name, availability, condition).
  const Case cases[] = {
      {"nothing", json::object(), nullptr, EMPTY_HANDWRITTEN},
      {"the pair is checked first", {{"price", 5}}, nullptr, PAIR},
      {"currency without price", {{"name", "N"}, {"currency", "USD"}}, nullptr, PAIR},
      {"zero price and empty currency count as given",
       {{"price", 0}, {"currency", ""}},
       {{"price", 0}, {"currency", ""}},
       ""},
      {"enum texts lowered, empty kept, in the handler's order",
       {{"condition", "Used"}, {"availability", ""}, {"name", "N"}},
       {{"name", "N"}, {"availability", ""}, {"condition", "used"}},
       ""},
      {"other values ignored", {{"retailer_id", "sku_9"}, {"brand", "B"}}, {{"brand", "B"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->requests.clear();
    // Queued answers are cleared as well, because a refused case never consumes its two replies
    // and would otherwise hand them to the next case.
    fake->answers.clear();
    // The first reply answers the write and the second answers the read-back.
    fake->reply({{"success", true}});
    fake->reply({{"id", "701"}, {"name", "N"}});
    json values = c.values;
    // Given as "id", yet the read-back checked below asks for every field.
    values["fields"] = "id";
    values["product_item_id"] = "701";
    const int status = call(sardell::_legacy_update, values);
    // A refused case ends with status 2 and the refusal after "Error: ", and no request is sent.
    if (c.sent.is_null()) {
      EXPECT_EQ(status, 2);
      EXPECT_EQ(err, "Error: " + c.refusal + "\n");
      EXPECT_TRUE(fake->requests.empty());
      continue;
    }
    ASSERT_EQ(status, 0) << err;
    // Exactly two requests: the write, then the read-back.
    ASSERT_EQ(fake->requests.size(), 2u);
    EXPECT_EQ(fake->requests[0].method, "POST");
    EXPECT_EQ(fake->requests[0].params.dump(), c.sent.dump());
    // The read-back ignores --fields.
    EXPECT_EQ(fake->requests[1].params,
              json({{"fields",
                     "id,retailer_id,name,description,url,image_url,brand,category,"
                     "availability,condition,price,currency"}}));
    // The message names the product id passed on the command line.
    EXPECT_EQ(err, "Updated product item '701'.\n");
  }
}

// The write succeeds but the read-back answers 500. The handler still ends with status 0 and
// renders the parameters it wrote as a one-element array.
TEST_F(ProductItemHandlerTest, UpdateReadBackFailureRendersWhatWasSent) {
  fake->reply({{"success", true}});
  fake->reply({{"error", {{"code", 2}, {"message", "Down"}}}}, 500);
  ASSERT_EQ(
      call(sardell::_legacy_update,
           {{"fields", nullptr}, {"product_item_id", "701"}, {"price", 0}, {"currency", "USD"}}),
      0)
      << err;
  EXPECT_EQ(err, "Updated product item '701'.\n");
  EXPECT_EQ(json::parse(out), json::array({{{"price", 0}, {"currency", "USD"}}}));
}

}  // namespace
