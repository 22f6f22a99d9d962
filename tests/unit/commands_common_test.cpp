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
