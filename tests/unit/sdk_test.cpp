/*
 * Exercises the trellan_business SDK: path and parameter encoding, how the Api turns error answers
 * into TrellanRequestError and masks the access token in them, the curl transport against local
 * addresses and a raw local server, node and edge calls, cursor paging with its hundred-page
 * guard, and file uploads. Most tests use SdkTest, whose Api talks to a FakeTransport that records
 * each request and hands out queued replies in the order they were queued. The network tests build
 * a real CurlTransport on the stack and give the Api a shared_ptr with a deleter that does
 * nothing. The last test runs the whole host command to see the listing-cut warning on standard
 * error.
 */
#include <gtest/gtest.h>
#include <set>
#include <fstream>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "loopback_server.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"
#include "trellan_business/curl_transport.h"
#include "trellan_business/nodes.h"

namespace tb = trellan_business;
using orvex::json;
using testing_support::FakeTransport;

namespace {

// The test keeps its own pointer to the fake, so it can queue replies and read requests while api
// uses the same transport.
struct SdkTest : ::testing::Test {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  tb::Api api{fake};
};

// Builds one listing page carrying its after cursor. When next is true, a next link to another
// host is added; PagingRules checks that later requests repeat the first request with the cursor
// rather than going to that link.
json page_of(std::vector<json> items, const std::string& after, bool next) {
  json page = {{"data", items}};
  json paging = {{"cursors", {{"after", after}}}};
  if (next) paging["next"] = "https://elsewhere.test/steal?after=" + after;
  page["paging"] = paging;
  return page;
}

// The id is a decimal string, so records compare directly with item(n).
json item(int n) { return {{"id", std::to_string(n)}}; }

}  // namespace

// --- URL and value encoding ----------------------------------------------------------

TEST(SdkEncoding, EverySegmentStaysOneSegment) {
  // Each segment is percent-encoded whole, so a slash, question mark, hash or space cannot start a
  // new path part or query. "." and ".." become %2E forms and are not taken as path steps. An
  // existing "%2F" is encoded again to %252F, and every byte of a multi-byte segment gets its own
  // upper-case %XX.
  const struct {
    std::vector<std::string> segments;
    std::string expected;
  } cases[] = {
      {{"act_1", "campaigns"}, "https://h.test/v24.0/act_1/campaigns"},
      {{"1/../me"}, "https://h.test/v24.0/1%2F..%2Fme"},
      {{"1?x=y"}, "https://h.test/v24.0/1%3Fx%3Dy"},
      {{"a#b"}, "https://h.test/v24.0/a%23b"},
      {{".."}, "https://h.test/v24.0/%2E%2E"},
      {{"."}, "https://h.test/v24.0/%2E"},
      {{"a b", "%2F"}, "https://h.test/v24.0/a%20b/%252F"},
      {{"\xc3\xa9"}, "https://h.test/v24.0/%C3%A9"},
  };
  // A trailing slash on the base gives the same URL, so no doubled slash appears before the
  // version.
  for (const auto& c : cases) {
    EXPECT_EQ(tb::build_url("https://h.test", "v24.0", c.segments), c.expected);
    EXPECT_EQ(tb::build_url("https://h.test/", "v24.0", c.segments), c.expected);
  }
}

// An empty segment, even after a valid one, and an empty version both throw before any URL is
// returned.
TEST(SdkEncoding, EmptySegmentIsRefused) {
  EXPECT_THROW(tb::build_url("https://h.test", "v24.0", {""}), tb::TrellanRequestError);
  EXPECT_THROW(tb::build_url("https://h.test", "v24.0", {"1", ""}), tb::TrellanRequestError);
  EXPECT_THROW(tb::build_url("https://h.test", "", {"1"}), tb::TrellanRequestError);
}

// Strings go unchanged, and integers are printed in decimal up to the largest unsigned 64-bit
// value. Floats keep ".0" for 1.0 and switch to exponent form at 1e16, and booleans are lower
// case. Arrays and objects become compact JSON, except that an array under the key "fields" is
// joined with commas. Null gives no value, which means the key is dropped.
TEST(SdkEncoding, ValuesAsSent) {
  const struct {
    std::string key;
    json value;
    std::optional<std::string> expected;
  } cases[] = {
      {"name", "Spring \xc3\xa9 sale", "Spring \xc3\xa9 sale"},
      {"name", "", ""},
      {"limit", 25, "25"},
      {"bid", -3, "-3"},
      {"big", 18446744073709551615ull, "18446744073709551615"},
      {"ratio", 1.5, "1.5"},
      {"ratio", 1.0, "1.0"},
      {"ratio", 1e16, "1e+16"},
      {"flag", true, "true"},
      {"flag", false, "false"},
      {"list", json::array({1, "a"}), "[1,\"a\"]"},
      {"map", json{{"k", "\xc3\xa9"}, {"n", nullptr}}, "{\"k\":\"\xc3\xa9\",\"n\":null}"},
      {"fields", json::array({"id", "name"}), "id,name"},
      {"other", json::array({"id", "name"}), "[\"id\",\"name\"]"},
      {"gone", nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tb::encode_value(c.key, c.value), c.expected) << c.key;
}

// Pairs keep the input order (z before m) rather than sorting, and the null "a" is dropped.
TEST(SdkEncoding, ParamsKeepOrderAndDropNull) {
  json params = {{"z", 1}, {"a", nullptr}, {"m", "x"}};
  auto pairs = tb::encode_params(params);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], std::make_pair(std::string("z"), std::string("1")));
  EXPECT_EQ(pairs[1], std::make_pair(std::string("m"), std::string("x")));
  // Space becomes %20, not a plus sign, and &, = and + are encoded inside keys and values alike.
  EXPECT_EQ(tb::form_encode({{"a b", "c&d=e"}, {"k", "1+1"}}), "a%20b=c%26d%3De&k=1%2B1");
}

// --- the connection ----------------------------------------------------------------

TEST_F(SdkTest, CallDropsNullParamsAndUsesDefaultVersion) {
  // No version is passed, so the request carries the default v24.0, and the null x is dropped from
  // the sent parameters.
  api.call("GET", {"act_1"}, json{{"fields", "id"}, {"x", nullptr}});
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].api_version, "v24.0");
  EXPECT_EQ(fake->requests[0].params, (json{{"fields", "id"}}));
}

// Empty ids are refused both by the bare call and inside node and edge methods. The fake stays
// empty, so none of them reached the transport.
TEST_F(SdkTest, EmptyIdIsNeverSent) {
  EXPECT_THROW(api.call("GET", {""}), tb::TrellanRequestError);
  EXPECT_THROW(api.call("GET", {"1", ""}), tb::TrellanRequestError);
  EXPECT_THROW(tb::Campaign("", &api).api_get({"id"}), tb::TrellanRequestError);
  EXPECT_THROW(tb::Campaign("", &api).get_ad_sets({"id"}), tb::TrellanRequestError);
  EXPECT_TRUE(fake->requests.empty());
}

// Each case gives the code, message, user message and whether the parsed body is kept.
TEST_F(SdkTest, ErrorMapping) {
  // The code is JSON because it comes either from the answer's error.code or, without one, from
  // the HTTP status.
  const struct {
    long status;
    std::string body;
    json code;
    std::string message;
    std::string user_message;
    bool has_body;
  } cases[] = {
      {400, R"({"error":{"code":100,"message":"Bad thing","error_user_msg":"Fix it"}})", 100,
       "Bad thing", "Fix it", true},
      {200, R"({"error":{"code":190,"message":"Token expired"}})", 190, "Token expired", "", true},
      {403, R"({"error":{"message":"No code here"}})", 403, "No code here", "", true},
      {404, R"({"other":1})", 404, "Not Found", "", true},
      {500, "<html>oops</html>", 500, "Internal Server Error", "", false},
      {599, "", 599, "HTTP error 599", "", false},
      // The user message in its text form; false-like values give none.
      {400, R"({"error":{"message":"m","error_user_msg":42}})", 400, "m", "42", true},
      {400, R"({"error":{"message":"m","error_user_msg":{"a":[1,true]}}})", 400, "m",
       "{'a': [1, True]}", true},
      {400, R"({"error":{"message":"m","error_user_msg":0}})", 400, "m", "", true},
      {400, R"({"error":{"message":"m","error_user_msg":null}})", 400, "m", "", true},
      {400, R"({"error":"plain text"})", 400, "plain text", "", true},
      // A redirect is never followed; whatever it carries is not the answer.
      {301, R"({"id":"1","name":"elsewhere"})", 301, "Moved Permanently", "", true},
      {302, "", 302, "Found", "", false},
      {303, R"({"success":true})", 303, "See Other", "", true},
      {304, "", 304, "Not Modified", "", false},
      {307, "<html>moved</html>", 307, "Temporary Redirect", "", false},
      {308, "", 308, "Permanent Redirect", "", false},
      {399, "", 399, "HTTP error 399", "", false},
      {302, R"({"error":{"code":7,"message":"Go away"}})", 7, "Go away", "", true},
      // A byte that is not UTF-8 costs only itself.
      {400, "{\"error\":{\"code\":100,\"message\":\"Bad \xff value\"}}", 100,
       "Bad \uFFFD value", "", true},
      // The byte-order mark the reader skips hides no error.
      {200, "\xEF\xBB\xBF{\"error\":{\"code\":10,\"message\":\"Marked\"}}", 10, "Marked", "",
       true},
  };
  // Every queued reply must throw. ADD_FAILURE marks a case that returned normally.
  for (const auto& c : cases) {
    fake->reply_text(c.body, c.status);
    try {
      api.call("GET", {"1"});
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const tb::TrellanRequestError& e) {
      EXPECT_EQ(e.api_error_code(), c.code) << c.body;
      EXPECT_EQ(e.api_error_message(), c.message) << c.body;
      EXPECT_EQ(e.user_message(), c.user_message) << c.body;
      EXPECT_EQ(!e.body().is_null(), c.has_body) << c.body;
    }
  }
  // An ordinary object answer does not throw, so the throws above came from the replies, not from
  // the call itself.
  fake->reply(json{{"ok", true}});
  EXPECT_NO_THROW(api.call("GET", {"1"}));
}

// The fake's secret_value is the token to hide. The error object repeats it in every field,
// including a nested user-message key.
TEST_F(SdkTest, TokenNeverInErrorMessage) {
  const std::string token = "SECRET-TOKEN-123";
  const json error = {{"code", token},
                      {"type", token},
                      {"error_subcode", token},
                      {"error_user_title", "Title " + token},
                      {"message", "Bad token " + token},
                      {"error_user_msg", {{token, token + " expired"}}},
                      {"fbtrace_id", token}};
  // The last two cases put the token's digits in a numeric code, one beyond 64 bits, so masking
  // must also reach a code's text form.
  const struct {
    std::string token;
    json body;
    long status;
  } cases[] = {
      {token, {{"error", error}}, 401},
      {token, {{"error", error}}, 302},
      {token, {{"error", "Bad " + token}}, 400},
      // A token of digits in a numeric code, printed in its text form.
      {"1234567890", {{"error", {{"code", 1234567890}, {"message", "m"}}}}, 400},
      {"123456789012345678901234", {{"error", {{"code", orvex::big_integer("123456789012345678901234")}}}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    fake->secret_value = c.token;
    fake->reply(c.body, c.status);
    try {
      api.call("GET", {"1"});
      ADD_FAILURE() << "no error";
    } catch (const tb::TrellanRequestError& e) {
      // Each text the error can show is checked: what(), message, the code's text form, user
      // message and the kept body's dump.
      for (const std::string& shown :
           {std::string(e.what()), e.api_error_message(), orvex::text_form(e.api_error_code()),
            e.user_message(), e.body().dump()})
        EXPECT_EQ(shown.find(c.token), std::string::npos) << shown;
    }
  }
  // The mask shows where the token stood.
  fake->secret_value = token;
  // The token is replaced by "***" where it stood. A code that was wholly the token becomes the
  // string "***", and the user-message object is shown in its text form with both key and value
  // masked.
  fake->reply(json{{"error", error}}, 400);
  try {
    api.call("GET", {"1"});
    ADD_FAILURE() << "no error";
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_EQ(e.api_error_code(), "***");
    EXPECT_EQ(e.api_error_message(), "Bad token ***");
    EXPECT_EQ(e.user_message(), "{'***': '*** expired'}");
  }
}

// Length counts characters, not bytes. Four two-byte characters make 8 bytes but stay visible,
// while 8 characters, whether one byte or two bytes each, are masked.
TEST_F(SdkTest, OnlyTokensOfEightCharactersOrMoreAreRedacted) {
  const struct {
    std::string token;
    std::string message;
  } cases[] = {
      {"a", "Invalid parameter a"},
      {"abcdefg", "Invalid parameter abcdefg"},
      {"\u00e4\u00f6\u00fc\u00e4", "Invalid parameter \u00e4\u00f6\u00fc\u00e4"},  // 8 bytes, 4 characters
      {"abcdefgh", "Invalid parameter ***"},
      {"\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6", "Invalid parameter ***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    fake->secret_value = c.token;
    // The token ends the message and is the whole user message, so both show it or both show
    // "***".
    fake->reply(json{{"error", {{"message", "Invalid parameter " + c.token}, {"error_user_msg", c.token}}}}, 400);
    try {
      api.call("GET", {"1"});
      ADD_FAILURE() << "no error";
    } catch (const tb::TrellanRequestError& e) {
      EXPECT_EQ(e.api_error_message(), c.message);
      // The expected user message is the message after the fixed prefix, so either the token
      // itself or "***".
      EXPECT_EQ(e.user_message(), c.message.substr(std::string("Invalid parameter ").size()));
    }
  }
}

// A URL carries the token percent-encoded, any of its bytes as %XX in either case of hex.
TEST_F(SdkTest, TokenMaskedInItsPercentEncodedForms) {
  // The token holds a "|", so its percent-encoded form differs from its raw form.
  const std::string token = "123456789012|abcdefSECRETghijkl";
  std::string every_byte_lower;
  // Encodes every byte of the token, letters and digits too, as lower-case %xx.
  for (unsigned char c : token) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02x", c);
    every_byte_lower += hex;
  }
  // Worked cases: %7C and %7c both match the "|". A fully encoded lower-case token, and one mixing
  // raw and encoded bytes, are masked whole. A raw and an encoded copy in one message are both
  // masked. An encoded copy missing its last character and stray percent signs are left as they
  // were.
  const struct {
    std::string token, message, shown;
  } cases[] = {
      {token, "GET /me?access_token=123456789012%7CabcdefSECRETghijkl&x=1", "GET /me?access_token=***&x=1"},
      {token, "t=123456789012%7cabcdefSECRETghijkl", "t=***"},
      {token, "t=" + every_byte_lower + ".", "t=***."},
      {token, "t=1234567890%31%32|abcdef%53ECRETghijk%6C", "t=***"},
      {token, "raw " + token + ", coded 123456789012%7CabcdefSECRETghijkl", "raw ***, coded ***"},
      // A multi-byte character is encoded byte by byte.
      {"t\u00f6kenSECRET1234", "t=t%C3%B6kenSECRET1234", "t=***"},
      // Other percent signs, and a token cut short, stay as they are.
      {token, "100% of %7C and 123456789012%7CabcdefSECRETghijk", "100% of %7C and 123456789012%7CabcdefSECRETghijk"},
      {token, "%", "%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    fake->secret_value = c.token;
    // The same text is also used as a key of the error object, so masking must reach object keys
    // in the kept body.
    fake->reply(json{{"error", {{"message", c.message}, {"error_user_msg", c.message}, {c.message, 1}}}}, 400);
    try {
      api.call("GET", {"1"});
      ADD_FAILURE() << "no error";
    } catch (const tb::TrellanRequestError& e) {
      EXPECT_EQ(e.api_error_message(), c.shown);
      EXPECT_EQ(e.user_message(), c.shown);
      // The masked text must be found as a key, which shows the key itself was rewritten.
      EXPECT_TRUE(e.body()["error"].contains(c.shown)) << e.body().dump();
    }
  }
}

// A reply that is not JSON throws. Its message names the fake's host, and no body is kept.
TEST_F(SdkTest, NonJsonAnswerRaisesNamingHost) {
  fake->reply_text("<html>proxy page</html>");
  tb::Page page("200", &api);
  try {
    page.api_get({"id"});
    FAIL();
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_NE(e.api_error_message().find("fake.test"), std::string::npos);
    EXPECT_TRUE(e.body().is_null());
  }
}

// The error names the address and port but not the token given to the transport.
TEST(SdkNetwork, RefusedConnectionRaisesWithHostAndNoToken) {
  tb::CurlTransport transport(tb::CurlOptions{"http://127.0.0.1:1", "TOPSECRET", 2, 5, 5});
  // The transport lives on the stack, so the shared_ptr gets a deleter that does nothing and the
  // Api never frees it.
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  try {
    api.call("GET", {"me"});
    FAIL();
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_NE(e.api_error_message().find("127.0.0.1:1"), std::string::npos);
    EXPECT_EQ(e.api_error_message().find("TOPSECRET"), std::string::npos);
    EXPECT_TRUE(e.body().is_null());
  }
}

// Proxy variables point at port 2 and NO_PROXY is removed. The error still speaks of port 1 and
// never of port 2, so the request went straight to the base address.
TEST(SdkNetwork, PlainHttpNeverGoesThroughAProxy) {
  testing_support::EnvVar proxy("http_proxy", "http://127.0.0.1:2");
  testing_support::EnvVar all("ALL_PROXY", "http://127.0.0.1:2");
  testing_support::EnvVar no("NO_PROXY", nullptr);
  tb::CurlTransport transport(tb::CurlOptions{"http://127.0.0.1:1", "T", 2, 5, 5});
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  try {
    api.call("GET", {"me"});
    FAIL();
  } catch (const tb::TrellanRequestError& e) {
    EXPECT_NE(e.api_error_message().find("port 1 "), std::string::npos) << e.api_error_message();
    EXPECT_EQ(e.api_error_message().find("port 2"), std::string::npos) << e.api_error_message();
  }
}

// With this base the call throws a request error rather than returning.
TEST(SdkNetwork, UncheckedAddressSendsNothing) {
  tb::CurlTransport transport(tb::CurlOptions{"http://example.com", "T", 2, 5, 5});
  tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
  EXPECT_THROW(api.call("GET", {"me"}), tb::TrellanRequestError);
}

// RawServer sends the fixed bytes of each case. An answer cut inside its headers, or shorter than
// its Content-Length, is an error. A matching Content-Length, or a body read until the connection
// closes, yields "{}".
TEST(SdkNetwork, AnswerCutShortIsARequestError) {
  const struct {
    std::string reply;
    std::string message;  // empty: read whole
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: appl", "closed within the answer's headers"},
      {"HTTP/1.1 200 OK\r\n", "closed within the answer's headers"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", "closed within the answer's headers"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{}", "transfer closed"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", ""},
      {"HTTP/1.1 200 OK\r\n\r\n{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    testing_support::RawServer server(c.reply);
    tb::CurlTransport transport(tb::CurlOptions{server.base(), "T", 2, 5, 5});
    tb::Api api(std::shared_ptr<tb::Transport>(&transport, [](tb::Transport*) {}));
    try {
      const tb::Response response = api.call("GET", {"me"});
      // Reaching this line means the answer was read whole, so the case must expect no error.
      EXPECT_TRUE(c.message.empty()) << "read as a whole answer";
      EXPECT_EQ(response.body, "{}");
    } catch (const tb::TrellanRequestError& e) {
      EXPECT_FALSE(c.message.empty()) << e.api_error_message();
      EXPECT_NE(e.api_error_message().find(c.message), std::string::npos) << e.api_error_message();
      // These transport failures carry code 0 rather than an HTTP status.
      EXPECT_EQ(e.api_error_code(), 0);
    }
  }
}

// --- nodes -------------------------------------------------------------------------

TEST_F(SdkTest, NodeReadUpdateDelete) {
  fake->reply(json{{"id", "act_1"}, {"name", "Main"}});
  tb::AdAccount account("act_1", &api);
  // Fields are sent joined with commas as "id,name". get falls back to its second argument for a
  // name the answer lacks.
  auto answer = account.api_get({"id", "name"});
  EXPECT_EQ(answer.get("name"), "Main");
  EXPECT_EQ(answer.get("missing", "dflt"), "dflt");
  EXPECT_EQ(answer.to_record(), (json{{"id", "act_1"}, {"name", "Main"}}));
  // The update is sent as a POST with the given parameters and the delete as a DELETE with none.
  account.api_update(json{{"name", "New"}});
  account.api_delete();

  ASSERT_EQ(fake->requests.size(), 3u);
  EXPECT_EQ(fake->requests[0].method, "GET");
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"act_1"}));
  EXPECT_EQ(fake->requests[0].params, (json{{"fields", "id,name"}}));
  EXPECT_EQ(fake->requests[1].method, "POST");
  EXPECT_EQ(fake->requests[1].params, (json{{"name", "New"}}));
  EXPECT_EQ(fake->requests[2].method, "DELETE");
  EXPECT_EQ(fake->requests[2].params, json::object());
  // The node's id is unchanged by the calls.
  EXPECT_EQ(account.get_id(), "act_1");
}

// An answer that cannot be a record ends the call before anybody reports success on it,
// with the texts the executor uses for the same answers.
TEST_F(SdkTest, NodeAndEdgeCallsRefuseAnswersThatAreNotObjects) {
  using Call = std::function<void()>;
  tb::Campaign node("3", &api);
  // Reads report NODE_RESPONSE_NOT_OBJECT, and every write, including an edge create and an edge
  // delete, reports WRITE_RESPONSE_NOT_OBJECT.
  const std::vector<std::tuple<std::string, Call, std::string>> calls = {
      {"get", [&] { node.api_get({"name"}); }, tb::NODE_RESPONSE_NOT_OBJECT},
      {"update", [&] { node.api_update(json{{"name", "x"}}); }, tb::WRITE_RESPONSE_NOT_OBJECT},
      {"delete", [&] { node.api_delete(); }, tb::WRITE_RESPONSE_NOT_OBJECT},
      {"create", [&] { tb::AdAccount("act_1", &api).create_campaign(json::object()); },
       tb::WRITE_RESPONSE_NOT_OBJECT},
      {"edge delete", [&] { tb::AdsPixel("8", &api).delete_shared_accounts(json::object()); },
       tb::WRITE_RESPONSE_NOT_OBJECT},
  };
  for (const auto& [what, call, message] : calls) {
    // An array, a string, null and a number are each refused with ResponseShapeError. The empty
    // object queued after them is accepted.
    for (const char* body : {"[1, 2]", "\"made\"", "null", "1"}) {
      fake->reply_text(body);
      try {
        call();
        ADD_FAILURE() << what << " accepted " << body;
      } catch (const tb::ResponseShapeError& e) {
        EXPECT_EQ(std::string(e.what()), message) << what << " " << body;
      }
    }
    fake->reply(json::object());
    EXPECT_NO_THROW(call()) << what;
  }
}

TEST_F(SdkTest, EdgeNames) {
  using Call = std::function<void()>;
  // Each case gives the HTTP method and the edge segment a method sends. delete_shared_accounts is
  // the only case here that uses DELETE on an edge.
  const std::vector<std::tuple<Call, std::string, std::string, std::string>> cases = {
      {[&] { tb::AdAccount("act_1", &api).get_campaigns(); }, "GET", "act_1", "campaigns"},
      {[&] { tb::AdAccount("act_1", &api).create_campaign(json::object()); }, "POST", "act_1", "campaigns"},
      {[&] { tb::AdAccount("act_1", &api).get_ad_sets(); }, "GET", "act_1", "adsets"},
      {[&] { tb::AdAccount("act_1", &api).create_ad_set(json::object()); }, "POST", "act_1", "adsets"},
      {[&] { tb::AdAccount("act_1", &api).get_ads(); }, "GET", "act_1", "ads"},
      {[&] { tb::AdAccount("act_1", &api).create_ad(json::object()); }, "POST", "act_1", "ads"},
      {[&] { tb::AdAccount("act_1", &api).get_ad_creatives(); }, "GET", "act_1", "adcreatives"},
      {[&] { tb::AdAccount("act_1", &api).create_ad_creative(json::object()); }, "POST", "act_1", "adcreatives"},
      {[&] { tb::AdAccount("act_1", &api).get_ads_pixels(); }, "GET", "act_1", "adspixels"},
      {[&] { tb::AdAccount("act_1", &api).get_impacting_ad_studies(); }, "GET", "act_1", "impacting_ad_studies"},
      {[&] { tb::AdAccount("act_1", &api).get_recommendations(); }, "GET", "act_1", "recommendations"},
      {[&] { tb::Campaign("3", &api).get_ad_sets(); }, "GET", "3", "adsets"},
      {[&] { tb::AdSet("4", &api).get_ads(); }, "GET", "4", "ads"},
      {[&] { tb::User("me", &api).get_ad_accounts(); }, "GET", "me", "adaccounts"},
      {[&] { tb::Business("9", &api).get_owned_pages(); }, "GET", "9", "owned_pages"},
      {[&] { tb::Business("9", &api).get_client_pages(); }, "GET", "9", "client_pages"},
      {[&] { tb::Business("9", &api).get_owned_product_catalogs(); }, "GET", "9", "owned_product_catalogs"},
      {[&] { tb::Business("9", &api).create_owned_product_catalog(json::object()); }, "POST", "9", "owned_product_catalogs"},
      {[&] { tb::Business("9", &api).get_ads_pixels(); }, "GET", "9", "adspixels"},
      {[&] { tb::Business("9", &api).create_ads_pixel(json::object()); }, "POST", "9", "adspixels"},
      {[&] { tb::ProductCatalog("7", &api).get_products(); }, "GET", "7", "products"},
      {[&] { tb::ProductCatalog("7", &api).create_product(json::object()); }, "POST", "7", "products"},
      {[&] { tb::ProductCatalog("7", &api).get_product_sets(); }, "GET", "7", "product_sets"},
      {[&] { tb::ProductCatalog("7", &api).create_product_set(json::object()); }, "POST", "7", "product_sets"},
      {[&] { tb::ProductCatalog("7", &api).get_product_feeds(); }, "GET", "7", "product_feeds"},
      {[&] { tb::ProductCatalog("7", &api).create_product_feed(json::object()); }, "POST", "7", "product_feeds"},
      {[&] { tb::ProductCatalog("7", &api).create_external_event_source(json::object()); }, "POST", "7", "external_event_sources"},
      {[&] { tb::AdsPixel("8", &api).create_assigned_user(json::object()); }, "POST", "8", "assigned_users"},
      {[&] { tb::AdsPixel("8", &api).create_shared_account(json::object()); }, "POST", "8", "shared_accounts"},
      {[&] { tb::AdsPixel("8", &api).delete_shared_accounts(json::object()); }, "DELETE", "8", "shared_accounts"},
  };
  for (const auto& [call, method, node, edge] : cases) {
    fake->requests.clear();
    // One page reply serves every case, since reads and writes both accept an object.
    fake->reply(json{{"data", json::array()}});
    call();
    ASSERT_EQ(fake->requests.size(), 1u) << edge;
    EXPECT_EQ(fake->requests[0].method, method) << edge;
    EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{node, edge}));
  }
}

TEST_F(SdkTest, NodesWithoutConnectionUseTheDefault) {
  // The default connection is shared state, so it is reset to nullptr after the call to keep later
  // tests from using this fixture's api.
  tb::Api::set_default(&api);
  fake->reply(json{{"id", "5"}});
  tb::Campaign("5").api_get({"id"});
  EXPECT_EQ(fake->requests.size(), 1u);
  tb::Api::set_default(nullptr);
}

// --- paging ------------------------------------------------------------------------

TEST_F(SdkTest, EdgeReadSendsFirstRequestAtTheCall) {
  // Two replies are queued, one for each edge read made below.
  fake->reply(page_of({item(1)}, "", false));
  fake->reply(page_of({item(2)}, "", false));
  tb::Business biz("9", &api);
  auto owned = biz.get_owned_pages({"id", "name"}, json{{"limit", 25}});
  auto client = biz.get_client_pages({"id", "name"}, json{{"limit", 25}});
  // Both requests are sent by the two get calls themselves, before any record is read.
  ASSERT_EQ(fake->requests.size(), 2u);
  // Fields are added after the given parameters, so limit comes first.
  EXPECT_EQ(fake->requests[0].params, (json{{"limit", 25}, {"fields", "id,name"}}));
  EXPECT_EQ(owned.records(), json::array({item(1)}));
  EXPECT_EQ(client.records(), json::array({item(2)}));
}

TEST_F(SdkTest, PagingRules) {
  struct Case {
    std::string name;
    json params;
    std::vector<json> pages;
    size_t expected_requests;
    size_t expected_items;
  };
  // Worked cases: limit 5 over pages of 2 and 3 items takes 2 requests. Limit 3 over pages of 2
  // and 2 takes the second page but only its first item. Limit 0 sets no cap. The repeated cursor
  // case still reads its second page and counts its item before stopping.
  const std::vector<Case> cases = {
      {"limit reached on first page", {{"limit", 2}},
       {page_of({item(1), item(2)}, "A", true)}, 1, 2},
      {"follows cursor until limit", {{"limit", 5}},
       {page_of({item(1), item(2)}, "A", true), page_of({item(3), item(4), item(5)}, "B", true)},
       2, 5},
      {"stops inside a page at the limit", {{"limit", 3}},
       {page_of({item(1), item(2), item(3), item(4), item(5)}, "A", true)}, 1, 3},
      {"pages smaller than the limit", {{"limit", 3}},
       {page_of({item(1), item(2)}, "A", true), page_of({item(3), item(4)}, "B", true)}, 2, 3},
      {"limit 0 leaves the page size to the server", {{"limit", 0}},
       {page_of({item(1), item(2)}, "A", true)}, 1, 2},
      {"no next: stop", {{"limit", 10}}, {page_of({item(1)}, "A", false)}, 1, 1},
      {"empty cursor: stop", {{"limit", 10}}, {page_of({item(1)}, "", true)}, 1, 1},
      {"repeated cursor: stop", {{"limit", 10}},
       {page_of({item(1)}, "A", true), page_of({item(2)}, "A", true)}, 2, 2},
      {"empty page: stop", {{"limit", 10}},
       {page_of({item(1)}, "A", true), page_of({}, "B", true)}, 2, 1},
  };
  for (const auto& c : cases) {
    fake->requests.clear();
    fake->answers.clear();
    for (const auto& p : c.pages) fake->reply(p);
    auto cursor = tb::AdAccount("act_1", &api).get_campaigns({"id"}, c.params);
    size_t n = 0;
    for (const auto& obj : cursor) {
      (void)obj;
      ++n;
    }
    EXPECT_EQ(fake->requests.size(), c.expected_requests) << c.name;
    EXPECT_EQ(n, c.expected_items) << c.name;
    // Requests after the first repeat its segments and fields and add the after cursor.
    for (size_t i = 1; i < fake->requests.size(); ++i) {
      // Further pages repeat the same request with the cursor, never the server's "next".
      EXPECT_EQ(fake->requests[i].segments, fake->requests[0].segments) << c.name;
      EXPECT_TRUE(fake->requests[i].params.contains("after")) << c.name;
      EXPECT_EQ(fake->requests[i].params["fields"], "id") << c.name;
    }
  }
}

TEST_F(SdkTest, SecondPageSendsPreviousCursor) {
  // The first page's cursor CUR1 must be sent as after on the second request. The second page has
  // no next, which ends the listing.
  fake->reply(page_of({item(1)}, "CUR1", true));
  fake->reply(page_of({item(2)}, "CUR2", false));
  auto records = tb::AdAccount("act_1", &api).get_campaigns({"id"}, json{{"limit", 5}}).records();
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[1].params["after"], "CUR1");
  EXPECT_EQ(records, json::array({item(1), item(2)}));
}

// Without a limit the guard stops after 100 requests, though 150 pages are queued. It warns once
// through the handler, and cut() reports the stop.
TEST_F(SdkTest, WithoutLimitAtMostHundredPages) {
  std::vector<std::string> warnings;
  tb::set_warning_handler([&](const std::string& w) { warnings.push_back(w); });
  for (int i = 0; i < 150; ++i) fake->reply(page_of({item(i)}, "C" + std::to_string(i), true));
  auto cursor = tb::User("me", &api).get_ad_accounts({"id"});
  auto records = cursor.records();
  // Asking again after the guard stopped sends no further request, so the request count stays at
  // 100.
  EXPECT_FALSE(cursor.next());  // asking again says nothing more
  tb::set_warning_handler(nullptr);
  EXPECT_EQ(fake->requests.size(), 100u);
  EXPECT_EQ(records.size(), 100u);
  EXPECT_TRUE(cursor.cut());
  EXPECT_EQ(warnings, std::vector<std::string>{tb::LISTING_CUT_WARNING});
}

// Only a listing that the guard cut while the API announced more is worth a warning.
TEST_F(SdkTest, HundredPagesThatEndTheListingAreNotCut) {
  struct Case {
    const char* name;
    json last_page;
  };
  // In each case the hundredth page ends the listing by an ordinary rule, so the guard cuts
  // nothing.
  const std::vector<Case> cases = {
      {"no next", page_of({item(99)}, "C99", false)},
      {"no cursor", page_of({item(99)}, "", true)},
      {"cursor seen before", page_of({item(99)}, "C5", true)},
      {"empty page", page_of({}, "C99", true)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    tb::set_warning_handler([&](const std::string& w) { warnings.push_back(w); });
    fake->requests.clear();
    fake->answers.clear();
    // 99 pages that each announce more, then the case's last page.
    for (int i = 0; i < 99; ++i) fake->reply(page_of({item(i)}, "C" + std::to_string(i), true));
    fake->reply(c.last_page);
    auto cursor = tb::User("me", &api).get_ad_accounts({"id"});
    cursor.records();
    tb::set_warning_handler(nullptr);
    EXPECT_EQ(fake->requests.size(), 100u) << c.name;
    EXPECT_FALSE(cursor.cut()) << c.name;
    EXPECT_TRUE(warnings.empty()) << c.name;
  }
}

// With limit 110 and one item per page, 110 requests go past the 100-page mark, yet no warning is
// given, because the limit rather than the guard ends the listing.
TEST_F(SdkTest, LimitedListingIsNeverCutByTheGuard) {
  std::vector<std::string> warnings;
  tb::set_warning_handler([&](const std::string& w) { warnings.push_back(w); });
  for (int i = 0; i < 120; ++i) fake->reply(page_of({item(i)}, "C" + std::to_string(i), true));
  auto records = tb::User("me", &api).get_ad_accounts({"id"}, json{{"limit", 110}}).records();
  tb::set_warning_handler(nullptr);
  EXPECT_EQ(records.size(), 110u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SdkTest, ErrorWhileIteratingPropagates) {
  // Only the first page is fetched at the call, so the 500 reply on the second page is thrown from
  // records().
  fake->reply(page_of({item(1)}, "A", true));
  fake->reply(json{{"error", {{"code", 2}, {"message", "Temporary"}}}}, 500);
  auto cursor = tb::AdAccount("act_1", &api).get_campaigns({"id"}, json{{"limit", 5}});
  EXPECT_EQ(fake->requests.size(), 1u);
  EXPECT_THROW(cursor.records(), tb::TrellanRequestError);
}

// --- uploads -----------------------------------------------------------------------

TEST_F(SdkTest, ImageUploadIsMultipartAndKeepsHash) {
  // The filename field is sent as a file part named "filename" with the full path, and with the
  // last path part as its file name. The hash from the reply is stored back on the object.
  fake->reply(json{{"hash", "abc123"}});
  auto image = tb::AdImage::for_parent("act_1", &api);
  image[tb::AdImage::Field::filename] = "/tmp/pic.jpg";
  image.remote_create();
  ASSERT_EQ(fake->requests.size(), 1u);
  const auto& r = fake->requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.segments, (std::vector<std::string>{"act_1", "adimages"}));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].field, "filename");
  EXPECT_EQ(r.files[0].path, "/tmp/pic.jpg");
  EXPECT_EQ(r.files[0].filename, "pic.jpg");
  EXPECT_EQ(image[tb::AdImage::Field::hash], "abc123");
}

// The filepath is sent as a file part named "source", and the id from the reply becomes the
// object's id.
TEST_F(SdkTest, VideoUploadGivesId) {
  fake->reply(json{{"id", "777"}});
  auto video = tb::AdVideo::for_parent("act_1", &api);
  video[tb::AdVideo::Field::filepath] = "/tmp/clip.mp4";
  video.remote_create();
  const auto& r = fake->requests.at(0);
  EXPECT_EQ(r.segments, (std::vector<std::string>{"act_1", "advideos"}));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[0].field, "source");
  EXPECT_EQ(video.get_id(), "777");
}

// The field constants that are read from the API name fields the API has (its schema
// export): a constant whose name is misspelt would make every read carrying it fail.
TEST(SdkFields, ConstantsNameFieldsOfTheExportedSchema) {
  // Each type lists the field constants to check against that type's schema export.
  const struct {
    const char* type;
    std::vector<const char*> fields;
  } cases[] = {
      {"AdAccount", {tb::AdAccount::Field::id, tb::AdAccount::Field::account_id, tb::AdAccount::Field::name, tb::AdAccount::Field::account_status, tb::AdAccount::Field::currency, tb::AdAccount::Field::timezone_name, tb::AdAccount::Field::amount_spent, tb::AdAccount::Field::business, tb::AdAccount::Field::balance, tb::AdAccount::Field::spend_cap}},
      {"Campaign", {tb::Campaign::Field::id, tb::Campaign::Field::account_id, tb::Campaign::Field::name, tb::Campaign::Field::objective, tb::Campaign::Field::status, tb::Campaign::Field::effective_status, tb::Campaign::Field::daily_budget, tb::Campaign::Field::lifetime_budget, tb::Campaign::Field::bid_strategy, tb::Campaign::Field::buying_type, tb::Campaign::Field::special_ad_categories, tb::Campaign::Field::start_time, tb::Campaign::Field::stop_time, tb::Campaign::Field::spend_cap, tb::Campaign::Field::pacing_type, tb::Campaign::Field::promoted_object, tb::Campaign::Field::created_time, tb::Campaign::Field::updated_time}},
      {"AdSet", {tb::AdSet::Field::id, tb::AdSet::Field::account_id, tb::AdSet::Field::campaign_id, tb::AdSet::Field::name, tb::AdSet::Field::status, tb::AdSet::Field::effective_status, tb::AdSet::Field::daily_budget, tb::AdSet::Field::lifetime_budget, tb::AdSet::Field::bid_amount, tb::AdSet::Field::bid_strategy, tb::AdSet::Field::billing_event, tb::AdSet::Field::optimization_goal, tb::AdSet::Field::targeting, tb::AdSet::Field::start_time, tb::AdSet::Field::end_time, tb::AdSet::Field::promoted_object, tb::AdSet::Field::pacing_type, tb::AdSet::Field::destination_type, tb::AdSet::Field::created_time, tb::AdSet::Field::updated_time}},
      {"Ad", {tb::Ad::Field::id, tb::Ad::Field::account_id, tb::Ad::Field::adset_id, tb::Ad::Field::campaign_id, tb::Ad::Field::name, tb::Ad::Field::status, tb::Ad::Field::effective_status, tb::Ad::Field::creative, tb::Ad::Field::tracking_specs, tb::Ad::Field::conversion_domain, tb::Ad::Field::created_time, tb::Ad::Field::updated_time}},
      {"AdCreative", {tb::AdCreative::Field::id, tb::AdCreative::Field::account_id, tb::AdCreative::Field::name, tb::AdCreative::Field::status, tb::AdCreative::Field::body, tb::AdCreative::Field::title, tb::AdCreative::Field::object_story_spec, tb::AdCreative::Field::object_story_id, tb::AdCreative::Field::effective_object_story_id, tb::AdCreative::Field::asset_feed_spec, tb::AdCreative::Field::degrees_of_freedom_spec, tb::AdCreative::Field::url_tags, tb::AdCreative::Field::thumbnail_url, tb::AdCreative::Field::image_hash, tb::AdCreative::Field::image_url, tb::AdCreative::Field::video_id, tb::AdCreative::Field::call_to_action_type, tb::AdCreative::Field::object_type}},
      {"AdImage", {tb::AdImage::Field::id, tb::AdImage::Field::account_id, tb::AdImage::Field::hash, tb::AdImage::Field::name, tb::AdImage::Field::url, tb::AdImage::Field::permalink_url, tb::AdImage::Field::width, tb::AdImage::Field::height, tb::AdImage::Field::created_time}},
      {"ProductFeed", {tb::ProductFeed::Field::id, tb::ProductFeed::Field::name, tb::ProductFeed::Field::country, tb::ProductFeed::Field::created_time, tb::ProductFeed::Field::default_currency, tb::ProductFeed::Field::encoding, tb::ProductFeed::Field::file_name, tb::ProductFeed::Field::product_count, tb::ProductFeed::Field::schedule}},
      {"ProductSet", {tb::ProductSet::Field::id, tb::ProductSet::Field::name, tb::ProductSet::Field::filter, tb::ProductSet::Field::retailer_id, tb::ProductSet::Field::product_count, tb::ProductSet::Field::auto_creation_url, tb::ProductSet::Field::product_catalog}},
  };
  for (const auto& c : cases) {
    // The export file is read from the source tree.
    std::ifstream file(std::string(ORVEX_SOURCE_DIR) + "/schema/export/" + c.type + ".json");
    ASSERT_TRUE(file) << c.type;
    std::set<std::string> known;
    const json schema = json::parse(file);
    for (const auto& field : schema.at("fields")) known.insert(field.at("name").get<std::string>());
    // An export with no field names fails here, so the checks below cannot pass on an empty set.
    ASSERT_FALSE(known.empty()) << c.type;
    for (const char* field : c.fields) EXPECT_TRUE(known.count(field)) << c.type << "." << field;
  }
}

// The host says it once on standard error, after the rows already written, and the
// listing still succeeds.
struct ListingCutThroughHost : testing_support::HostRunTest {};

// 101 pages each announce more, and every record holds one recommendation titled T.
TEST_F(ListingCutThroughHost, WarnsOnceOnStandardError) {
  for (int i = 0; i < 101; ++i) {
    json wrapper = {{"id", std::to_string(i)}, {"recommendations", {{{"title", "T"}}}}};
    fake->reply(page_of({wrapper}, "C" + std::to_string(i), true));
  }
  const auto r = testing_support::run_host({"ads", "--ad-account-id", "act_1", "guidance", "list"});
  // The run still ends with status 0 after exactly 100 requests, with the warning on standard
  // error and the rows already written on standard output.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fake->requests.size(), 100u);
  EXPECT_EQ(r.err, "Warning: stopped after 100 pages; later results were not read.\n");
  EXPECT_NE(r.out.find("T"), std::string::npos);
}
