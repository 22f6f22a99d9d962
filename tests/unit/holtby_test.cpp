// The adaccount group, run in-process through the host with a fake transport.
#include "orvex/commands/holtby.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "orvex/api/client.h"

using orvex::json;
using testing_support::run_host;

namespace {

// Six fields; the plain output shows five of them, and amount_spent appears only in JSON output.
const json ACCOUNT = {{"id", "act_1"},         {"name", "Main"},
                      {"account_status", 1},   {"currency", "USD"},
                      {"timezone_name", "UTC"}, {"amount_spent", "12345"}};

struct HoltbyTest : testing_support::HostRunTest {};

}  // namespace

// A bare id gets the act_ prefix, and act_ is kept as is. ACT_ in capitals is not recognised, so
// it is prefixed too. With a missing or empty argument, the --ad-account-id setting is used, and
// it is prefixed the same way.
TEST_F(HoltbyTest, GetAddsPrefixAndFallsBackToSettings) {
  const struct {
    std::vector<std::string> args;
    std::string node;
  } cases[] = {
      {{"ads", "adaccount", "get", "123"}, "act_123"},
      {{"ads", "adaccount", "get", "act_123"}, "act_123"},
      {{"ads", "adaccount", "get", "ACT_123"}, "act_ACT_123"},
      {{"ads", "--ad-account-id", "456", "adaccount", "get"}, "act_456"},
      {{"ads", "--ad-account-id", "456", "adaccount", "get", ""}, "act_456"},
      {{"ads", "--ad-account-id", "act_9", "adaccount", "get"}, "act_9"},
  };
  for (const auto& c : cases) {
    // The fixture is shared across cases, so recorded requests are cleared and a fresh reply is
    // queued on each pass.
    fake->requests.clear();
    fake->reply(ACCOUNT);
    auto r = run_host(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{c.node}));
    // The default fields are all six, in this order.
    EXPECT_EQ(fake->requests[0].params["fields"],
              "id,name,account_status,currency,timezone_name,amount_spent");
  }
}

TEST_F(HoltbyTest, GetWithoutAccountExitsTwo) {
  // Covers both a missing --ad-account-id and an empty one.
  for (const char* setting : {static_cast<const char*>(nullptr), ""}) {
    std::vector<std::string> args = {"ads"};
    if (setting) args.insert(args.end(), {"--ad-account-id", setting});
    args.insert(args.end(), {"adaccount", "get"});
    auto r = run_host(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Error: No ad account specified.\nPass an account ID (e.g., act_123456) or set "
              "--ad-account-id / AD_ACCOUNT_ID.\n");
    EXPECT_EQ(r.out, "");
  }
  // A missing account exits with status 2 before any request is sent.
  EXPECT_TRUE(fake->requests.empty());
}

TEST_F(HoltbyTest, OutputFormats) {
  fake->reply(ACCOUNT);
  auto table = run_host({"ads", "adaccount", "get", "1"});
  EXPECT_NE(table.out.find("TIMEZONE_NAME"), std::string::npos);
  // The table shows a TIMEZONE_NAME header but not the amount_spent value.
  EXPECT_EQ(table.out.find("12345"), std::string::npos);  // amount_spent: JSON only

  fake->reply(ACCOUNT);
  auto plain = run_host({"--output", "plain", "ads", "adaccount", "get", "1"});
  // Plain output is tab-separated without amount_spent, one line per record.
  EXPECT_EQ(plain.out, "act_1\tMain\t1\tUSD\tUTC\n");

  fake->reply(ACCOUNT);
  auto js = run_host({"--output", "json", "ads", "adaccount", "get", "1"});
  // JSON output wraps the single record in an array and keeps every field.
  EXPECT_EQ(json::parse(js.out), json::array({ACCOUNT}));
}

TEST_F(HoltbyTest, ListLimitAndAllRecords) {
  const struct {
    std::vector<std::string> args;
    int limit;
  } cases[] = {
      {{"ads", "adaccount", "list"}, 25},
      {{"ads", "adaccount", "list", "-l", "50"}, 50},
      {{"ads", "adaccount", "list", "--limit", "50"}, 50},
      {{"ads", "adaccount", "list", "--limit", "0"}, 0},
  };
  for (const auto& c : cases) {
    fake->requests.clear();
    fake->reply(json{{"data", {ACCOUNT, ACCOUNT, ACCOUNT}}});
    auto r = run_host(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fake->requests.size(), 1u);
    // Lists are read from the me/adaccounts edge, whatever account is configured.
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"me", "adaccounts"}));
    EXPECT_EQ(fake->requests[0].params["limit"], c.limit);
  }
  // Never more than the limit; 0 leaves the page size to the server.
  const std::string row = "act_1\tMain\t1\tUSD\tUTC\n";
  fake->reply(json{{"data", {ACCOUNT, ACCOUNT, ACCOUNT}}});
  // The server returns three records; a limit of 2 prints only two of them.
  auto r = run_host({"--output", "plain", "ads", "adaccount", "list", "-l", "2"});
  EXPECT_EQ(r.out, row + row);
  fake->reply(json{{"data", {ACCOUNT, ACCOUNT, ACCOUNT}}});
  r = run_host({"--output", "plain", "ads", "adaccount", "list", "-l", "0"});
  EXPECT_EQ(r.out, row + row + row);
}

TEST_F(HoltbyTest, EmptyListSaysNoResults) {
  fake->reply(json{{"data", json::array()}});
  // An empty list writes nothing to the output stream, prints "No results." to the error stream
  // and still exits with status 0.
  auto r = run_host({"ads", "adaccount", "list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No results."), std::string::npos);
}

TEST_F(HoltbyTest, ApiErrorIsOneLineExitFour) {
  const json error = {
      {"error", {{"code", 100}, {"message", "Bad id"}, {"error_user_msg", "Try again"}}}};
  for (auto args : {std::vector<std::string>{"ads", "adaccount", "get", "1"},
                    std::vector<std::string>{"ads", "adaccount", "list"}}) {
    // An HTTP 400 with an error body exits with status 4 for both get and list. The single line
    // shows the code and message; error_user_msg is not printed.
    fake->reply(error, 400);
    auto r = run_host(args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Error: API error (100): Bad id\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(HoltbyTest, PrefixOnlyIdIsSentAsItsOwnNode) {
  // An id that is only the prefix still names a node; an empty node id never goes out.
  fake->reply(ACCOUNT);
  // act_ alone already has the prefix, so it is sent as the node unchanged.
  auto r = run_host({"ads", "adaccount", "get", "act_"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake->requests.at(0).segments, (std::vector<std::string>{"act_"}));
}

// current prints the setting exactly as given, without adding a prefix, and sends no request.
// Without a setting it still exits with status 0 and explains on the error stream.
TEST_F(HoltbyTest, Current) {
  const struct {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"ads", "--ad-account-id", "456", "adaccount", "current"}, "Ad Account ID: 456\n", ""},
      {{"ads", "--ad-account-id", "act_456", "adaccount", "current"},
       "Ad Account ID: act_456\n", ""},
      {{"ads", "adaccount", "current"}, "",
       "No ad account configured.\nSet one with --ad-account-id or AD_ACCOUNT_ID.\n"},
  };
  for (const auto& c : cases) {
    auto r = run_host(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fake->requests.empty());
}

TEST_F(HoltbyTest, HelpTextsKeepTheirLines) {
  auto r = run_host({"ads", "adaccount", "get", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    orvex ads adaccount get                       # uses configured ad "
                       "account\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("If ACCOUNT_ID is omitted, uses the currently configured ad account\n"
                       "  (--ad-account-id or AD_ACCOUNT_ID).\n"),
            std::string::npos);
  auto list = run_host({"ads", "adaccount", "list", "--help"});
  EXPECT_NE(list.out.find("Maximum number of ad accounts to return."), std::string::npos);
  // The list help states the default limit of 25.
  EXPECT_NE(list.out.find("25"), std::string::npos);
}
