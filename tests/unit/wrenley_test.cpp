// The product-set module: its update rule, its wiring to the manifest, and the order in
// which the hand-written writes send their parameters.
#include "orvex/commands/wrenley.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/brenlow.h"
#include "orvex/quillon.h"

namespace {

using orvex::json;
namespace wrenley = orvex::commands::wrenley;

// The refusal the update resolver must give when no updatable field is present; cases that may
// proceed expect an empty refusal.
const std::string NOTHING = "No fields to update. Provide --name, --filter, or --retailer-id.";

// A field counts once its key is in params, even when empty, false or an empty map; keys only in
// extras, such as dry_run, never count.
TEST(ProductSetUpdateRule, AnyParameterCountsExtrasDoNot) {
  const struct {
    const char* name;
    json params;
    json extras;
    std::string refusal;
  } cases[] = {
      {"nothing", json::object(), json::object(), NOTHING},
      {"only extra flags", json::object(), {{"dry_run", true}}, NOTHING},
      {"an empty name counts", {{"name", ""}}, json::object(), ""},
      {"a false value counts", {{"retailer_id", false}}, json::object(), ""},
      {"an empty filter map counts", {{"filter", json::object()}}, json::object(), ""},
  };
  for (const auto& c : cases) {
    // The params are also passed as the expected output, so the resolver must hand them back
    // unchanged.
    testing_support::check_resolver(wrenley::_resolve_product_set_update_params, c.name, c.params,
                                    c.extras, c.params, c.refusal);
  }
}

class ProductSetWiring : public ::testing::Test {
 protected:
  // Restores the packaged manifest after each test, so a trimmed one does not carry into the next.
  void TearDown() override { orvex::quillon::set_manifest_source({}); }

  // Builds a manifest from the packaged one, keeping the operations keep accepts; op is a copy, so
  // keep can edit it before it is pushed, and the dumped text becomes the source.
  void use_manifest(const std::function<bool(json&)>& keep) {
    orvex::quillon::set_manifest_source({});  // start from the packaged one
    json manifest = orvex::quillon::load_manifest();
    json ops = json::array();
    for (json op : manifest["operations"])
      if (keep(op)) ops.push_back(op);
    manifest["operations"] = ops;
    std::string text = manifest.dump();
    // text is captured by value, so the source stays valid after this function returns.
    orvex::quillon::set_manifest_source([text] { return text; });
  }

  // The message of the load failure, empty when the group loads.
  static std::string load_failure(cli::Command& group) {
    try {
      group.load();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(ProductSetWiring, PackagedManifestGivesFiveCommandsInOrder) {
  auto g = wrenley::group();
  EXPECT_EQ(g->name, "product-set");
  EXPECT_EQ(g->short_help(), "Manage product sets within a catalog.");
  // The group builds no commands until load() runs.
  EXPECT_TRUE(g->commands.empty());
  EXPECT_EQ(load_failure(*g), "");
  std::vector<std::string> names;
  for (const auto& c : g->commands) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"list", "get", "create", "update", "delete"}));
}

// Each case breaks one operation and expects its message plus commands_built commands, the ones
// before it in list, get, create, update, delete order, so loading stops at the first bad
// operation: a missing get leaves 1, a bad delete leaves 4.
TEST_F(ProductSetWiring, ManifestsTheModuleCannotServeFailTheLoad) {
  const struct {
    const char* name;
    std::function<bool(json&)> keep;
    std::string failure;
    size_t commands_built;
  } cases[] = {
      {"no get operation", [](json& op) { return op["operation_id"] != "ProductSet:GET:#get"; },
       "Generated operation not found: ProductSet:GET:#get", 1},
      {"the create names the update's resolver",
       [](json& op) {
         if (op["operation_id"] == "ProductCatalog:POST:product_sets")
           op["params_resolver"] = "product_set_update";
         return true;
       },
       "ProductCatalog:POST:product_sets: no params resolver registered for 'product_set_update'",
       2},
      {"the update names another resolver",
       [](json& op) {
         if (op["operation_id"] == "ProductSet:POST:#update")
           op["params_resolver"] = "catalog_update";
         return true;
       },
       "ProductSet:POST:#update: no params resolver registered for 'catalog_update'", 3},
      {"the delete offers a parameter the handler does not take",
       [](json& op) {
         if (op["operation_id"] == "ProductSet:DELETE:#delete")
           op["parameters"] = json::array({{{"api_param_name", "allow_live_product_set_deletion"},
                                            {"cli_param_name", "allow-live-product-set-deletion"},
                                            {"type", "bool"},
                                            {"required", false},
                                            {"help", ""},
                                            {"default", nullptr},
                                            {"enum_values", json::array()},
                                            {"structured", false}}});
         return true;
       },
       "ProductSet:DELETE:#delete: hand-written handler does not match the command: it does not "
       "take 'allow_live_product_set_deletion'",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case installs its own source, since TearDown resets only after the whole test.
    use_manifest(c.keep);
    auto g = wrenley::group();
    EXPECT_EQ(load_failure(*g), c.failure);
    EXPECT_EQ(g->commands.size(), c.commands_built);
  }
}

// Runs commands through the host with a fake transport, with ORVEX_ADS_AUTOGEN_WRITES held at 0
// for each test so the hand-written writes are used.
struct ProductSetHandwritten : testing_support::HostRunTest {
  testing_support::EnvVar writes{"ORVEX_ADS_AUTOGEN_WRITES", "0"};
};

// Keys in the order the params object yields them, which the test compares against the expected
// send order.
std::vector<std::string> keys_of(const json& params) {
  std::vector<std::string> keys;
  for (const auto& item : params.items()) keys.push_back(item.key());
  return keys;
}

// Whatever order the flags come in, create and update send name, filter, retailer_id in that
// order; an empty retailer id and an empty filter are still sent.
TEST_F(ProductSetHandwritten, WritesSendNameFilterRetailerIdInThatOrder) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  } cases[] = {
      {{"ads", "product-set", "create", "--retailer-id", "r", "--filter", "{\"a\":{\"eq\":1}}",
        "--catalog-id", "600", "--name", "N"},
       {"name", "filter", "retailer_id"}},
      {{"ads", "product-set", "update", "620", "--retailer-id", "", "--filter", "{}", "--name",
        "N"},
       {"name", "filter", "retailer_id"}},
  };
  for (const auto& c : cases) {
    // Requests from the last case are cleared, so index 0 is this run's first request.
    fake->requests.clear();
    fake->reply({{"id", "900001"}});
    fake->reply({{"id", "620"}});
    auto r = testing_support::run_host(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(fake->requests.empty());
    EXPECT_EQ(fake->requests[0].method, "POST");
    EXPECT_EQ(keys_of(fake->requests[0].params), c.keys);
  }
}

}  // namespace
