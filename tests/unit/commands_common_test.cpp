// The pieces the command modules share: the API error report and the request parameters
// built from named values.
#include "orvex/commands/common.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"
#include "trellan_business/api.h"

namespace {

using orvex::json;
namespace commands = orvex::commands;
using trellan_business::TrellanRequestError;

// api_error writes "Error: API error (code): message" and, when non-empty, the user message on a
// second line; it exits with status 4 and writes nothing to stdout, and a null code prints as
// "None".
TEST(CommandsApiError, OneLineOrTwoAndStatusFour) {
  const struct {
    const char* name;
    json code;
    std::string user_message;
    std::string err;
  } cases[] = {
      {"no user message", 100, "", "Error: API error (100): Bad\n"},
      {"user message on its own line", 100, "Try again.", "Error: API error (100): Bad\nTry again.\n"},
      {"code in its text form", nullptr, "", "Error: API error (None): Bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TrellanRequestError error(c.code, "Bad");
    auto r = testing_support::run_in_context(
        [&](cli::Context& ctx) { commands::api_error(ctx, error, c.user_message); });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The user message is read from error.error_user_msg in the response body.
TEST(CommandsApiError, FullReportGivesANonTextUserMessageInItsTextForm) {
  const struct {
    json user_message;
    std::string err;
  } cases[] = {
      {42, "Error: API error (100): Bad\n42\n"},
      {"Try again.", "Error: API error (100): Bad\nTry again.\n"},
      {json::array({"a", 1}), "Error: API error (100): Bad\n['a', 1]\n"},
      {"", "Error: API error (100): Bad\n"},
      {false, "Error: API error (100): Bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_message.dump());
    const TrellanRequestError error(100, "Bad", {{"error", {{"error_user_msg", c.user_message}}}});
    auto r = testing_support::run_in_context(
        [&](cli::Context& ctx) { commands::api_error_with_user_message(ctx, error); });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.err);
  }
}

// Tokens of up to 12 characters become "****"; longer tokens show their first 8 characters, "...",
// and their last 4, so the 13 characters "abcdefghijklm" become "abcdefgh...jklm".
TEST(CommandsMaskToken, CountsCharactersAndShowsBadBytesAsReplacement) {
  const struct {
    std::string token;
    std::string shown;
  } cases[] = {
      {"abcdefghijkl", "****"},
      {"abcdefghijklm", "abcdefgh...jklm"},
      {"", "****"},
      // Each byte that is not UTF-8 is one character, shown as U+FFFD.
      {"\xff\xfe" "abcdefghij\xc3", "\uFFFD\uFFFD" "abcdef...hij\uFFFD"},
      {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", "****"},
      {"abcdefgh\x80\x80\x80\x80\x80", "abcdefgh...\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::mask_token(c.token), c.shown) << c.token;
}

// Names passed in the second argument ("fields") are left out, along with null values and repeated
// options that were given no values ("labels").
TEST(CommandsRequestParams, SkipsNullsAndUnusedRepeatsAndFlattens) {
  cli::Values values;
  values.map = {{"fields", "id"},
                {"name", ""},
                {"status", nullptr},
                {"flag", false},
                {"labels", json::array()},
                {"groups", {{"a", "b"}, {"c"}}},
                {"spec", json::array()},
                {"limit", 0}};
  // Only repeated options are flattened, so groups [["a","b"],["c"]] becomes ["a","b","c"], while
  // the non-repeated empty array "spec" is kept as a value.
  values.repeated = {"labels", "groups"};
  const json params = commands::flattened_request_params(values, {"fields"});
  // "", false, 0 and a structured [] are values; an unused repeat and null are not.
  EXPECT_EQ(params.dump(), json({{"name", ""},
                                 {"flag", false},
                                 {"groups", {"a", "b", "c"}},
                                 {"spec", json::array()},
                                 {"limit", 0}})
                               .dump());
}

// limit_of takes "limit" only when it is an integer; with no limit, or with the string "50", it
// falls back to 25.
TEST(CommandsLimit, IntegerOrTheDefault) {
  cli::Values values;
  EXPECT_EQ(commands::limit_of(values), 25);
  values.map = {{"limit", 50}};
  EXPECT_EQ(commands::limit_of(values), 50);
  values.map = {{"limit", "50"}};
  EXPECT_EQ(commands::limit_of(values), 25);
  EXPECT_EQ(commands::limit_option("Max.").default_value, 25);
  EXPECT_EQ(commands::limit_option("Max.", 10).default_value, 10);
}

}  // namespace
