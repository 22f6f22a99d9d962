// The catalog group: its update rule, the business lookup and what the hand-written
// handlers send that the command line cannot show (its vertical option is already canonical).
#include "orvex/commands/catalog.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/api/client.h"
#include "trellan_business/api.h"

namespace {

using orvex::json;
namespace catalog = orvex::commands::catalog;

// Serves both as the resolver's refusal and, behind "Error: ", as what the update handler prints.
const std::string NOTHING = "No fields to update. Provide --name.";

// The rule looks at which keys params has, not at their values: an empty or null name still
// passes, while an empty params is refused even when extras are present. A passing row expects
// params back unchanged, which is why c.params is also given as the expected result.
TEST(CatalogUpdateRule, Table) {
  struct Case {
    const char* name;
    json params;
    json extras;
    std::string refusal;
  };
  const Case cases[] = {
      {"a name passes", {{"name", "New"}}, json::object(), ""},
      {"an empty name still counts", {{"name", ""}}, json::object(), ""},
      {"a null entry still counts", {{"name", nullptr}}, json::object(), ""},
      {"nothing", json::object(), json::object(), NOTHING},
      {"extras are no update", json::object(), {{"flag", true}}, NOTHING},
  };
  for (const auto& c : cases) {
    testing_support::check_resolver(catalog::_resolve_catalog_update_params, c.name, c.params,
                                    c.extras, c.params, c.refusal);
  }
}

// The fields ask for business, which the columns do not show.
TEST(CatalogConstants, Lists) {
  EXPECT_EQ(catalog::CATALOG_FIELDS,
            (std::vector<std::string>{"id", "name", "vertical", "product_count", "feed_count",
                                      "business"}));
  EXPECT_EQ(catalog::CATALOG_COLUMNS,
            (std::vector<std::string>{"name", "id", "vertical", "product_count", "feed_count"}));
}

TEST(CatalogGroup, NameAndHelpWithoutBuildingCommands) {
  auto g = catalog::group();
  EXPECT_EQ(g->name, "catalog");
  // The whole help text is pinned, with the "\b" line keeping the example block unreflowed.
  EXPECT_EQ(g->help,
            "Manage product catalogs.\n\n\b\nExamples:\n    orvex ads catalog list\n"
            "    orvex ads catalog get 123456\n    orvex ads catalog create --name \"My Catalog\"\n"
            "    orvex ads catalog update 123456 --name \"Renamed Catalog\"\n"
            "    orvex ads catalog delete 123456");
  EXPECT_TRUE(g->commands.empty());
}

TEST(CatalogWiring, PackagedManifestGivesFiveCommandsInOrder) {
  auto g = catalog::group();
  g->load();  // also checks each handler's names against its command
  std::vector<std::string> names;
  for (const auto& c : g->commands) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"create", "list", "get", "update", "delete"}));
}

// Handler tests against the fake API: fake records each request and answers with the replies
// queued on it.
class CatalogHandlerTest : public testing_support::FakeApiTest {
 protected:
  // Wraps map as the handler's named values and runs the handler in a context built from settings.
  // It keeps the standard output and error in out and err, and returns the exit status.
  int call(void (*handler)(cli::Context&, const cli::Values&), json map, json settings) {
    cli::Values values;
    values.map = std::move(map);
    auto r = testing_support::run_in_context([&](cli::Context& ctx) { handler(ctx, values); },
                                             std::move(settings));
    out = r.out;
    err = r.err;
    return r.status;
  }

  testing_support::EnvVar token{"ACCESS_TOKEN", "test-token-1234567890"};
  std::string out, err;
};

// A configured business_id is returned without any request. When it is null, the ad account node
// is read with fields=business: an id of "1" is read as "act_1", while "act_2" is read as given.
// An account without a business field, or no settings at all, gives nullopt.
TEST_F(CatalogHandlerTest, BusinessLookup) {
  struct Case {
    const char* name;
    json settings;
    const char* account_read;  // the node read for its business, or none
    json answer;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"configured business, no request",
       {{"business_id", "55"}, {"ad_account_id", "1"}},
       nullptr,
       nullptr,
       "55"},
      {"business of the ad account",
       {{"business_id", nullptr}, {"ad_account_id", "1"}},
       "act_1",
       {{"id", "act_1"}, {"business", {{"id", "100"}}}},
       "100"},
      {"ad account without business",
       {{"business_id", nullptr}, {"ad_account_id", "act_2"}},
       "act_2",
       {{"id", "act_2"}},
       std::nullopt},
      {"nothing configured, no request", json::object(), nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture persists across rows, so each row starts from an empty request log.
    fake->requests.clear();
    // A reply is queued only for rows that expect a request, so no reply is left over for the next
    // row.
    if (c.account_read) fake->reply(c.answer);
    std::optional<std::string> got;
    auto r = testing_support::run_in_context(
        [&](cli::Context& ctx) { got = catalog::_get_biz_id(ctx); }, c.settings);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(r.out + r.err, "");  // it prints nothing
    if (!c.account_read) {
      EXPECT_TRUE(fake->requests.empty());
      continue;
    }
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{c.account_read}));
    EXPECT_EQ(fake->requests[0].params, json({{"fields", "business"}}));
  }
}

// A 500 answer from the business lookup escapes run_in_context as TrellanRequestError instead of
// becoming an exit status.
TEST_F(CatalogHandlerTest, BusinessLookupErrorReachesTheCaller) {
  fake->reply({{"error", {{"code", 2}, {"message", "Down"}}}}, 500);
  EXPECT_THROW(
      testing_support::run_in_context([&](cli::Context& ctx) { catalog::_get_biz_id(ctx); },
                                      {{"business_id", nullptr}, {"ad_account_id", "1"}}),
      trellan_business::TrellanRequestError);
}

// The vertical "HoTeLs" is sent as "hotels" while the name keeps its case. The request goes to the
// business's owned_product_catalogs edge, the confirmation goes to standard error and the JSON
// result to standard output.
TEST_F(CatalogHandlerTest, CreateLowerCasesTheVerticalAndKeepsTheName) {
  fake->reply({{"id", "77"}});
  int status = call(catalog::_legacy_create,
                    {{"fields", nullptr}, {"name", "Big Shop"}, {"vertical", "HoTeLs"}},
                    {{"business_id", "100"}, {"output", "json"}});
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].method, "POST");
  EXPECT_EQ(fake->requests[0].segments,
            (std::vector<std::string>{"100", "owned_product_catalogs"}));
  EXPECT_EQ(fake->requests[0].params.dump(),
            json({{"name", "Big Shop"}, {"vertical", "hotels"}}).dump());
  EXPECT_EQ(err, "Created catalog 'Big Shop' (ID: 77)\n");
  EXPECT_EQ(json::parse(out), json::array({{{"id", "77"}}}));
}

TEST_F(CatalogHandlerTest, CreateWithoutVerticalLeavesItOut) {
  fake->reply({{"id", "77"}});
  ASSERT_EQ(
      call(catalog::_legacy_create, {{"fields", nullptr}, {"name", "N"}, {"vertical", nullptr}},
           {{"business_id", "100"}}),
      0)
      << err;
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].params, json({{"name", "N"}}));
}

// An empty business_id with no ad account ends with status 2 and the no-business message before
// any request is made.
TEST_F(CatalogHandlerTest, CreateWithoutBusinessSendsNothing) {
  int status =
      call(catalog::_legacy_create, {{"fields", nullptr}, {"name", "N"}, {"vertical", nullptr}},
           {{"business_id", ""}, {"ad_account_id", nullptr}});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "Error: " + orvex::client::NO_BUSINESS_ERROR + "\n");
  EXPECT_TRUE(fake->requests.empty());
}

// The handler refuses both a null and an empty name, unlike the update resolver, where an empty
// name still counts as a field.
TEST_F(CatalogHandlerTest, UpdateWithoutNameSendsNothing) {
  for (const json& name : {json(nullptr), json("")}) {
    int status = call(catalog::_legacy_update,
                      {{"fields", nullptr}, {"catalog_id", "600"}, {"name", name}}, json::object());
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, "Error: " + NOTHING + "\n");
  }
  EXPECT_TRUE(fake->requests.empty());
}

// A null catalog_id ends with status 4 and no request.
TEST_F(CatalogHandlerTest, MissingCatalogIdIsNeverSentAsNone) {
  int status =
      call(catalog::_legacy_get, {{"fields", nullptr}, {"catalog_id", nullptr}}, json::object());
  EXPECT_EQ(status, 4);
  EXPECT_TRUE(fake->requests.empty());
}

}  // namespace
