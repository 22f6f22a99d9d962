/*
 * Checks how SystemUser lists ad accounts and pages through the fake transport: the path and
 * parameters each read sends, how a limit cuts what the cursor yields, and how owned and client
 * pages merge by id. Answers are queued in the order the reads are expected to consume them. page
 * builds a minimal page record, answer a one-page "data" reply, and answer_with_next a reply whose
 * paging cursor makes the listing fetch another page. A failed owned-pages read must stop the
 * listing before the client pages are read.
 */
#include "orvex/api/dovelin.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/api/client.h"

namespace tb = trellan_business;
using orvex::json;
using orvex::dovelin::SystemUser;

namespace {

struct DovelinTest : testing_support::FakeApiTest {};

json page(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}};
}
json answer(std::vector<json> items) { return {{"data", items}}; }
// The after cursor and a non-empty next link signal that another page exists; the value of next
// itself is never followed.
json answer_with_next(std::vector<json> items, const std::string& after) {
  return {{"data", items}, {"paging", {{"cursors", {{"after", after}}}, {"next", "x"}}}};
}

}  // namespace

// The first call uses the default limit of 25 with the fixed account field list; the second sends
// the limit given, 50.
TEST_F(DovelinTest, AdAccountsRequestAndLimit) {
  fake->reply(answer({page("act_1", "A")}));
  fake->reply(answer({}));
  EXPECT_EQ(SystemUser().list_ad_accounts(), json::array({page("act_1", "A")}));
  SystemUser().list_ad_accounts(50);
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"me", "adaccounts"}));
  EXPECT_EQ(fake->requests[0].params,
            (json{{"limit", 25},
                  {"fields", "id,name,account_status,currency,timezone_name,amount_spent"}}));
  EXPECT_EQ(fake->requests[1].params["limit"], 50);
}

// Each call consumes one 60-item answer: with limit 25 the listing yields 25 records, and with 0
// it yields all 60.
TEST_F(DovelinTest, AdAccountsAsTheCursorYieldsThem) {
  std::vector<json> items;
  for (int i = 0; i < 60; ++i) items.push_back(page("act_" + std::to_string(i), "n"));
  fake->reply(answer(items));
  fake->reply(answer(items));
  // The cursor stops at the limit; the listing itself cuts nothing (0 leaves the page
  // size to the server).
  EXPECT_EQ(SystemUser().list_ad_accounts(25).size(), 25u);
  EXPECT_EQ(SystemUser().list_ad_accounts(0).size(), 60u);
}

// A client page whose id is already owned takes the owned page's place but carries the client
// fields; a later duplicate among owned pages replaces the earlier one. Ids are compared as JSON
// values, so 5 and "5", or true and "True", stay separate pages.
TEST_F(DovelinTest, PagesMerge) {
  const struct {
    const char* name;
    std::vector<json> owned, client;
    json expected;
  } cases[] = {
      {"client duplicate keeps owned place, client fields",
       {page("A", "a"), page("B", "b")},
       {page("C", "c"), page("B", "d")},
       json::array({page("A", "a"), page("B", "d"), page("C", "c")})},
      {"duplicate within owned",
       {page("A", "first"), page("A", "second"), page("B", "b")},
       {},
       json::array({page("A", "second"), page("B", "b")})},
      {"both empty", {}, {}, json::array()},
      {"an id is its value: 5 and \"5\" are two pages, 5 twice is one",
       {{{"id", 5}, {"name", "n"}}, {{"id", "5"}, {"name", "t"}}},
       {{{"id", 5}, {"name", "m"}}},
       json::array({{{"id", 5}, {"name", "m"}}, {{"id", "5"}, {"name", "t"}}})},
      {"text form alike but not equal: true and \"True\", [1] and \"[1]\"",
       {{{"id", true}}, {{"id", json::array({1})}}},
       {{{"id", "True"}}, {{"id", "[1]"}}},
       json::array({{{"id", true}}, {{"id", json::array({1})}}, {{"id", "True"}}, {{"id", "[1]"}}})},
      {"only client", {}, {page("C", "c"), page("D", "d")},
       json::array({page("C", "c"), page("D", "d")})},
  };
  // Each case reads owned_pages first and client_pages second, both with limit 25 and the fixed
  // page fields.
  for (const auto& c : cases) {
    fake->requests.clear();
    fake->reply(answer(c.owned));
    fake->reply(answer(c.client));
    EXPECT_EQ(SystemUser().list_pages("100"), c.expected) << c.name;
    ASSERT_EQ(fake->requests.size(), 2u);
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"100", "owned_pages"}));
    EXPECT_EQ(fake->requests[1].segments, (std::vector<std::string>{"100", "client_pages"}));
    EXPECT_EQ(fake->requests[1].params,
              (json{{"limit", 25}, {"fields", "id,name,category,access_token"}}));
  }
}

// The owned answer has a next cursor, yet client_pages is read second and only then the owned next
// page with after=CUR. Owned pages A and B still come before client page C in the result.
TEST_F(DovelinTest, PagesBothReadsBeforeIterating) {
  fake->reply(answer_with_next({page("A", "a")}, "CUR"));
  fake->reply(answer({page("C", "c")}));
  fake->reply(answer({page("B", "b")}));
  auto pages = SystemUser().list_pages("100", 10);
  ASSERT_EQ(fake->requests.size(), 3u);
  EXPECT_EQ(fake->requests[1].segments[1], "client_pages");
  EXPECT_EQ(fake->requests[2].segments[1], "owned_pages");
  EXPECT_EQ(fake->requests[2].params["after"], "CUR");
  EXPECT_EQ(pages, json::array({page("A", "a"), page("B", "b"), page("C", "c")}));
}

// A 403 on owned_pages throws, and the single request shows the client read never happened.
TEST_F(DovelinTest, OwnedErrorStopsBeforeClientRead) {
  fake->reply(json{{"error", {{"code", 200}, {"message", "denied"}}}}, 403);
  EXPECT_THROW(SystemUser().list_pages("100"), tb::TrellanRequestError);
  EXPECT_EQ(fake->requests.size(), 1u);
}

// A page's access_token survives the merge unchanged.
TEST_F(DovelinTest, PageRecordKeepsAccessToken) {
  json with_token = {{"id", "1"}, {"access_token", "abc"}};
  fake->reply(answer({with_token}));
  fake->reply(answer({}));
  EXPECT_EQ(SystemUser().list_pages("100"), json::array({with_token}));
}
