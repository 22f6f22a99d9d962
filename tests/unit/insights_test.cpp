// The insights request parameters: which keys are sent, and in which order.
#include "orvex/commands/insights.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using orvex::json;
using orvex::commands::insights::_build_params;

// Each case calls _build_params with level "account" and limit 5, then compares the dumped text as
// a string, so a member sent in a different order fails just as a wrong value does.
TEST(InsightsParams, KeysAndOrder) {
  struct Case {
    const char* name;
    json preset, since, until;
    std::string increment;
    std::vector<std::string> breakdowns;
    json sort;
    const char* expected;  // compact JSON, member order as sent
  };
  // A full range replaces date_preset with time_range, but a range with an empty until falls back
  // to the preset. daily becomes "1", weekly "7", monthly passes through, and an unknown increment
  // becomes all_days. A repeated breakdown is kept twice. An empty or null preset or sort sends no
  // member.
  const std::vector<Case> cases = {
      {"preset only", "last_7d", nullptr, nullptr, "daily", {}, nullptr,
       R"({"level":"account","limit":5,"date_preset":"last_7d","time_increment":"1"})"},
      {"range wins over the preset", "today", "2025-01-01", "2025-01-31", "weekly", {"age"},
       "spend_descending",
       R"({"level":"account","limit":5,"time_range":{"since":"2025-01-01","until":"2025-01-31"},)"
       R"("time_increment":"7","breakdowns":["age"],"sort":["spend_descending"]})"},
      {"half a range is no range", "today", "2025-01-01", "", "monthly", {}, "",
       R"({"level":"account","limit":5,"date_preset":"today","time_increment":"monthly"})"},
      {"no preset, no range", nullptr, nullptr, nullptr, "all_days", {"age", "age"}, nullptr,
       R"({"level":"account","limit":5,"time_increment":"all_days","breakdowns":["age","age"]})"},
      {"an unknown increment is all_days", "", nullptr, nullptr, "hourly", {}, nullptr,
       R"({"level":"account","limit":5,"time_increment":"all_days"})"},
  };
  for (const auto& c : cases) {
    const json params = _build_params("account", c.preset, c.since, c.until, c.increment,
                                      c.breakdowns, c.sort, 5);
    EXPECT_EQ(params.dump(), c.expected) << c.name;
  }
}
