// The page group, run in-process through the host with a fake transport.
#include "orvex/commands/page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/api/client.h"

using orvex::json;
using testing_support::run_host;

namespace {

// The tokens differ in length to reach each masking branch: OWNED's 27 characters show as the
// first eight, "..." and the last four; 12 characters become "****"; CLIENT's 13 is the shortest
// that keeps the long form. TOKENLESS has no token key at all.
const json OWNED = {{"id", "200"}, {"name", "Owned"}, {"category", "Brand"},
                    {"access_token", "PAGETOKEN200abcdefghijk9876"}};
const json SHARED = {{"id", "201"}, {"name", "Shared"}, {"category", "Community"},
                     {"access_token", "123456789012"}};
const json CLIENT = {{"id", "202"}, {"name", "Client"}, {"category", "Shop"},
                     {"access_token", "abcdefghijklm"}};
const json TOKENLESS = {{"id", "203"}, {"name", "Tokenless"}, {"category", "Blog"}};

// Returns a copy with the token replaced, used to build expected records.
json masked(json record, const std::string& token) {
  record["access_token"] = token;
  return record;
}

// The fixture supplies the fake transport used below as fake, whose queued replies are served in
// order and whose requests are recorded.
struct PageTest : testing_support::HostRunTest {};

}  // namespace

// With neither a business id nor an ad account the command exits 2 before any request is made.
TEST_F(PageTest, ListWithoutBusinessExitsTwo) {
  auto r = run_host({"ads", "page", "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: " + orvex::commands::page::NO_BUSINESS_ERROR + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(orvex::commands::page::NO_BUSINESS_ERROR,
            "No business ID available.\nUse --business-id, set BUSINESS_ID, or configure an "
            "ad account\nwith --ad-account-id / AD_ACCOUNT_ID so the business can be "
            "resolved.");
}

// The two replies are the two page lists. SHARED appears in both but is printed once, in
// first-seen order, and every token is masked. The default limit is 25.
TEST_F(PageTest, ListMergesAndMasksInJson) {
  fake->reply(json{{"data", {OWNED, SHARED}}});
  fake->reply(json{{"data", {CLIENT, SHARED, TOKENLESS}}});
  auto r = run_host({"--output", "json", "ads", "--business-id", "100", "page", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out),
            json::array({masked(OWNED, "PAGETOKE...9876"), masked(SHARED, "****"),
                         masked(CLIENT, "abcdefgh...jklm"), TOKENLESS}));
  EXPECT_EQ(r.out.find("PAGETOKEN200"), std::string::npos);
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"100", "owned_pages"}));
  EXPECT_EQ(fake->requests[0].params["limit"], 25);
}

// Each pass queues its own two replies, and -l 50 becomes the limit parameter. The plain line
// shows id, name and category with no token column.
TEST_F(PageTest, ListTableAndPlainShowNoToken) {
  for (const char* format : {"table", "plain"}) {
    fake->reply(json{{"data", {OWNED}}});
    fake->reply(json{{"data", json::array()}});
    auto r = run_host({"--output", format, "ads", "--business-id", "100", "page", "list", "-l",
                       "50"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("PAGETOKE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Owned"), std::string::npos);
    EXPECT_EQ(fake->requests.back().params["limit"], 50);
  }
  fake->reply(json{{"data", {OWNED}}});
  fake->reply(json{{"data", json::array()}});
  auto plain = run_host({"--output", "plain", "ads", "--business-id", "100", "page", "list"});
  EXPECT_EQ(plain.out, "200\tOwned\tBrand\n");
}

TEST_F(PageTest, ListResolvesBusinessFromAccount) {
  // The account id "1" is sent as "act_1" with fields=business; the reply gives business 100, and
  // two empty page lists follow, so "No results." goes to the error stream.
  fake->reply(json{{"business", {{"id", "100"}}}, {"id", "act_1"}});
  fake->reply(json{{"data", json::array()}});
  fake->reply(json{{"data", json::array()}});
  auto r = run_host({"ads", "--ad-account-id", "1", "page", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fake->requests.size(), 3u);
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"act_1"}));
  EXPECT_EQ(fake->requests[0].params["fields"], "business");
  EXPECT_EQ(fake->requests[1].segments, (std::vector<std::string>{"100", "owned_pages"}));
  EXPECT_NE(r.err.find("No results."), std::string::npos);
}

TEST_F(PageTest, ListApiErrorExitsFour) {
  // The second list fails with 403. The command exits 4 with the API code and message,
  // error_user_msg is not shown, and nothing from the first list is printed.
  fake->reply(json{{"data", {OWNED}}});
  fake->reply(json{{"error", {{"code", 10}, {"message", "No permission"},
                              {"error_user_msg", "Ask an admin"}}}},
              403);
  auto r = run_host({"ads", "--business-id", "100", "page", "list"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error: API error (10): No permission\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(PageTest, GetMasksInEveryFormat) {
  // get asks for four fields and prints the single record inside an array. The table shows a
  // CATEGORY header but no token, and a record without a token passes unchanged.
  fake->reply(SHARED);
  auto js = run_host({"--output", "json", "ads", "page", "get", "201"});
  EXPECT_EQ(json::parse(js.out), json::array({masked(SHARED, "****")}));
  EXPECT_EQ(fake->requests.at(0).segments, (std::vector<std::string>{"201"}));
  EXPECT_EQ(fake->requests.at(0).params["fields"], "id,name,category,access_token");

  fake->reply(OWNED);
  auto table = run_host({"ads", "page", "get", "200"});
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out.find("PAGETOKE"), std::string::npos);
  EXPECT_NE(table.out.find("CATEGORY"), std::string::npos);

  fake->reply(TOKENLESS);
  auto none = run_host({"--output", "json", "ads", "page", "get", "203"});
  EXPECT_EQ(json::parse(none.out), json::array({TOKENLESS}));
}

TEST_F(PageTest, GetUnknownExitsFour) {
  // A 404 reply is also reported as an API error and exits 4.
  fake->reply(json{{"error", {{"code", 100}, {"message", "Unsupported get request."}}}}, 404);
  auto r = run_host({"ads", "page", "get", "999"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error: API error (100): Unsupported get request.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(PageTest, GetEmptyIdIsRequestError) {
  // An empty id is refused with an API-style error and exit 4 before any request reaches the
  // transport.
  auto r = run_host({"ads", "page", "get", ""});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.rfind("Error: API error (", 0), 0u) << r.err;
  EXPECT_TRUE(fake->requests.empty());
}

TEST(PageMask, Boundaries) {
  // Boundaries: 12 characters mask fully, 13 keep eight plus four, a null token becomes "****",
  // and a record without the key is left alone.
  json records = json::array({{{"access_token", "123456789012"}},
                              {{"access_token", "1234567890123"}},
                              {{"id", "x"}},
                              {{"access_token", nullptr}}});
  orvex::commands::page::mask_page_tokens(records);
  EXPECT_EQ(records, json::parse(R"([{"access_token":"****"},
                                     {"access_token":"12345678...0123"},
                                     {"id":"x"},
                                     {"access_token":"****"}])"));
}
