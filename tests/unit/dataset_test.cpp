// The dataset module's helpers: the terms address, the account id it sends and the
// business lookup.
#include "orvex/commands/dataset.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "trellan_business/api.h"

using orvex::json;
namespace dataset = orvex::commands::dataset;

// The id is percent-encoded as one query value: &, #, space, +, /, ?, = and % are escaped, dots
// are kept, and each UTF-8 byte becomes an uppercase hex pair, so "1 2+3" becomes "1%202%2B3".
TEST(DatasetTerms, BusinessIdIsOneQueryValue) {
  const std::string page =
      "https://business.lattis.example/latest/settings/events_dataset_and_pixel/?business_id=";
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"100", "100"},
      {"1&next=x", "1%26next%3Dx"},
      {"1#frag", "1%23frag"},
      {"1 2+3", "1%202%2B3"},
      {"../1?x=%", "..%2F1%3Fx%3D%25"},
      {"caf\xc3\xa9", "caf%C3%A9"},
  };
  for (const auto& [id, encoded] : cases) EXPECT_EQ(dataset::terms_address(id), page + encoded) << id;
}

// Only one leading lowercase "act_" is removed: "act_act_1" gives "act_1", "act_" gives an empty
// id, and "ACT_789" or "xact_1" are sent unchanged.
TEST(DatasetAccount, OnlyALowerCasePrefixIsStripped) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"act_789", "789"}, {"789", "789"}, {"ACT_789", "ACT_789"}, {"act_", ""},
      {"act_act_1", "act_1"}, {"xact_1", "xact_1"},
  };
  for (const auto& [typed, sent] : cases) EXPECT_EQ(dataset::numeric_account_id(typed), sent) << typed;
}

struct DatasetBusiness : testing_support::FakeApiTest {};

// A business_id already in the settings is returned as it is, with no request.
TEST_F(DatasetBusiness, ConfiguredBusinessSendsNothing) {
  cli::Context ctx;
  ctx.settings = json{{"business_id", "100"}, {"ad_account_id", "act_2"}};
  EXPECT_EQ(dataset::_get_biz_id(ctx), "100");
  EXPECT_TRUE(fake->requests.empty());
}

// With a null business_id, the account is read under "act_" plus the id, and the API error from
// that read is thrown to the caller.
TEST_F(DatasetBusiness, LookupErrorReachesTheCaller) {
  fake->reply(json{{"error", {{"code", 100}, {"message", "No such account"}}}}, 404);
  cli::Context ctx;
  ctx.settings = json{{"business_id", nullptr}, {"ad_account_id", "7"}};
  EXPECT_THROW(dataset::_get_biz_id(ctx), trellan_business::TrellanRequestError);
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].segments, std::vector<std::string>{"act_7"});
}
