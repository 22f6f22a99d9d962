/*
 * Tests the client layer: the shared default Api, ad account ids, business-id resolution, the
 * parent resolvers and their messages, the API version against the generated manifest, and the
 * real transport's checks made before anything is sent. ClientTest runs on the fake transport,
 * whose replies are queued with fake->reply and whose log fake->requests lets a test count and
 * inspect what was sent. The ClientHost tests instead call install_transport(nullptr) so the real
 * transport runs, and use EnvVar to set ACCESS_TOKEN and ORVEX_API_BASE_URL for a single scope.
 * exit_of turns an ExitRequest into a status plus the captured standard error text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "fake_transport.h"
#include "orvex/api/client.h"
#include "orvex/exit.h"
#include "trellan_business/curl_transport.h"
#include "trellan_business/nodes.h"

namespace tb = trellan_business;
namespace client = orvex::client;
using orvex::json;

namespace {

using testing_support::EnvVar;

// Adds nothing to FakeApiTest; the fixture supplies `fake`, which queues replies and logs each
// request it receives.
struct ClientTest : testing_support::FakeApiTest {};

// Runs `f` and returns the exit status it requested (-1: none) and its standard error.
std::pair<int, std::string> exit_of(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  int status = -1;
  try {
    f();
  } catch (const orvex::ExitRequest& e) {
    status = e.status;
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return {status, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST_F(ClientTest, GetApiIsSharedAndTheDefault) {
  // Clearing the default first shows that get_api itself installs the shared Api as the default.
  tb::Api::set_default(nullptr);
  tb::Api& api = client::get_api();
  EXPECT_EQ(&api, &client::get_api());
  EXPECT_EQ(tb::Api::get_default(), &api);
  // A node call made without an explicit Api goes through the default and reaches the fake, so
  // exactly one request is logged.
  fake->reply(json{{"id", "1"}});
  tb::Page("1").api_get({"id"});
  EXPECT_EQ(fake->requests.size(), 1u);
}

TEST_F(ClientTest, GetAdAccountAddsPrefixAndSendsNothing) {
  tb::Api::set_default(nullptr);
  // The prefix is added only when "act_" is already absent, and the check is case-sensitive, so
  // "ACT_1" becomes "act_ACT_1".
  EXPECT_EQ(client::get_ad_account("123").get_id(), "act_123");
  EXPECT_EQ(client::get_ad_account("act_123").get_id(), "act_123");
  EXPECT_EQ(client::get_ad_account("ACT_1").get_id(), "act_ACT_1");
  // Building account objects sends no request, but it still leaves the shared Api in place as the
  // default.
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(tb::Api::get_default(), &client::get_api());
}

TEST_F(ClientTest, ResolveBusinessId) {
  // Configured business: no request.
  EXPECT_EQ(client::resolve_business_id("42", "7"), "42");
  EXPECT_TRUE(fake->requests.empty());
  // Neither: none, no request.
  EXPECT_EQ(client::resolve_business_id(nullptr, nullptr), std::nullopt);
  // Empty strings count as absent, just like null.
  EXPECT_EQ(client::resolve_business_id("", ""), std::nullopt);
  EXPECT_TRUE(fake->requests.empty());
  // From the ad account.
  fake->reply(json{{"business", {{"id", "100"}, {"name", "B"}}}, {"id", "act_7"}});
  EXPECT_EQ(client::resolve_business_id(nullptr, "7"), "100");
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].method, "GET");
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"act_7"}));
  EXPECT_EQ(fake->requests[0].params, (json{{"fields", "business"}}));
  // An account without a business.
  fake->reply(json{{"id", "act_8"}});
  // An id that already carries the prefix is used as it is, and an account with no "business"
  // field gives nullopt.
  EXPECT_EQ(client::resolve_business_id("", "act_8"), std::nullopt);
  // A request error passes through.
  fake->reply(json{{"error", {{"code", 100}, {"message", "nope"}}}}, 400);
  EXPECT_THROW(client::resolve_business_id(nullptr, "9"), tb::TrellanRequestError);
}

TEST_F(ClientTest, ParentResolvers) {
  auto resolvers = client::get_parent_resolvers();
  ASSERT_EQ(resolvers.size(), 2u);
  EXPECT_EQ(resolvers["ad_account_id"].error, client::NO_AD_ACCOUNT_ERROR);
  EXPECT_EQ(resolvers["business_id"].error, client::NO_BUSINESS_ERROR);
  // Each resolver reads the same-named key from the given JSON; an empty string, a missing key or
  // null all give nullopt.
  EXPECT_EQ(resolvers["ad_account_id"].resolve(json{{"ad_account_id", "act_5"}}), "act_5");
  EXPECT_EQ(resolvers["ad_account_id"].resolve(json{{"ad_account_id", ""}}), std::nullopt);
  EXPECT_EQ(resolvers["ad_account_id"].resolve(json::object()), std::nullopt);
  EXPECT_EQ(resolvers["business_id"].resolve(json{{"business_id", "77"}}), "77");
  EXPECT_EQ(resolvers["business_id"].resolve(json{{"business_id", nullptr}}), std::nullopt);
}

TEST(ClientMessages, Texts) {
  EXPECT_EQ(client::NO_AD_ACCOUNT_ERROR,
            "No ad account configured.\nUse --ad-account-id or set the AD_ACCOUNT_ID "
            "environment variable.");
  EXPECT_EQ(client::NO_BUSINESS_ERROR,
            "No business ID available.\nUse --business-id, set BUSINESS_ID, or configure an "
            "ad account\nwith --ad-account-id / AD_ACCOUNT_ID so the business can be "
            "resolved.");
}

TEST(ClientVersion, EqualsManifestVersion) {
  // Every operation in the generated manifest must carry the client's API_VERSION, and a mismatch
  // reports its operation_id.
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/src/orvex/generated/manifest.json");
  ASSERT_TRUE(in.good());
  json manifest = json::parse(in);
  int seen = 0;
  for (const auto& op : manifest.value("operations", json::array())) {
    EXPECT_EQ(op.value("api_version", ""), tb::API_VERSION) << op.value("operation_id", "");
    ++seen;
  }
  // Guards against a vacuous pass when the manifest lists no operations.
  EXPECT_GT(seen, 0);
}

// --- the real transport's checks, before anything is sent ----------------------------

TEST(ClientHost, MissingTokenExitsThree) {
  client::install_transport(nullptr);
  // Port 1 on loopback passes the URL check, so only the token decides the outcome.
  EnvVar url("ORVEX_API_BASE_URL", "http://127.0.0.1:1");
  // The token is tried both unset (nullptr) and set to an empty string, and each gives status 3
  // with the same message.
  for (const char* token : {static_cast<const char*>(nullptr), ""}) {
    EnvVar tok("ACCESS_TOKEN", token);
    auto [status, err] = exit_of([] { client::get_api().call("GET", {"me"}); });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(err, "Error: Not authenticated. Set the ACCESS_TOKEN environment variable.\n");
  }
}

// Creating the Api and an account reads no token; the token check happens only when a call is
// made.
TEST(ClientHost, GetApiNeverFailsWithoutToken) {
  client::install_transport(nullptr);
  EnvVar tok("ACCESS_TOKEN", nullptr);
  EXPECT_NO_THROW(client::get_api());
  EXPECT_NO_THROW(client::get_ad_account("1"));
}

TEST(ClientHost, PlainHttpRefusedExceptLoopback) {
  client::install_transport(nullptr);
  EnvVar tok("ACCESS_TOKEN", "SECRET-TOKEN");
  // Rejected inputs: plain http to a remote host, a host that only begins with a loopback address,
  // a userinfo trick, a non-http scheme and a URL with no scheme.
  for (const char* bad : {"http://example.com", "http://127.0.0.1.evil.test",
                          "http://localhost@evil.test", "ftp://127.0.0.1", "example.com"}) {
    EnvVar url("ORVEX_API_BASE_URL", bad);
    auto [status, err] = exit_of([] { client::get_api().call("GET", {"me"}); });
    // A bad URL gives status 2, unlike the 3 for a missing token.
    EXPECT_EQ(status, 2) << bad;
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    // The error text must never echo the token value.
    EXPECT_EQ(err.find("SECRET"), std::string::npos);
  }
  // A loopback http address is accepted: the request goes out (and is refused there).
  EnvVar url("ORVEX_API_BASE_URL", "http://127.0.0.1:1");
  try {
    client::get_api().call("GET", {"me"});
    FAIL();
  } catch (const tb::TrellanRequestError& e) {
    // The request error names the address it tried but still leaves out the token.
    EXPECT_NE(e.api_error_message().find("127.0.0.1:1"), std::string::npos);
    EXPECT_EQ(e.api_error_message().find("SECRET"), std::string::npos);
  }
}

TEST(ClientHost, BaseUrlChecks) {
  // Accepted: https, and http only to a dotted-quad 127.x.x.x address, localhost in any case, or
  // [::1]. Rejected: shorthand or hex loopback forms, other addresses, userinfo, a query, a
  // fragment, a bad port, an empty host, file URLs and spaces.
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.example.test", true},
      {"https://api.example.test/prefix/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.255.0.1", true},
      {"HTTP://LOCALHOST:9", true},
      {"http://[::1]:9", true},
      {"http://example.com", false},
      {"http://127.0.0.1.evil.test", false},
      {"http://127.1", false},
      {"http://0x7f.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://[::2]:9", false},
      {"http://localhost@evil.test", false},
      {"https://user:pw@api.example.test", false},
      {"https://api.example.test/?x=1", false},
      {"https://api.example.test/#f", false},
      {"https://api.example.test:80x", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"https://api.example.test/a b", false},
  };
  for (const auto& c : cases) {
    std::string problem;
    // A returned value means accepted; on a mismatch, `problem` carries the reason into the
    // failure message.
    EXPECT_EQ(tb::check_base_url(c.url, problem).has_value(), c.ok) << c.url << ": " << problem;
  }
}
