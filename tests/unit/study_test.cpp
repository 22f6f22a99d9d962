// The study list's value conversions: field lists, comma lists and UTC seconds.
#include "orvex/commands/study.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using orvex::json;
namespace study = orvex::commands::study;

// Times are read as UTC: 1736899200 is 20103 whole days of 86400 seconds, noon adds 43200, and one
// second before the epoch gives -1.
TEST(StudyValues, ToUnixReadsUtc) {
  const std::vector<std::pair<const char*, long long>> cases = {
      {"1970-01-01 00:00:00", 0},
      {"2025-01-15 00:00:00", 1736899200},
      {"2025-01-15 12:00:00", 1736942400},
      {"2024-02-29 23:59:59", 1709251199},
      {"1969-12-31 23:59:59", -1},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(study::_to_unix(json(text)), seconds) << text;
  // A JSON null gives no value, not zero.
  EXPECT_FALSE(study::_to_unix(nullptr).has_value());
}

TEST(StudyValues, EmptyValueAndOnlyCommasDiffer) {
  using List = std::vector<std::string>;
  EXPECT_EQ(study::_parse_fields(nullptr), study::STUDY_DEFAULT_FIELDS);
  EXPECT_EQ(study::_parse_fields(""), study::STUDY_DEFAULT_FIELDS);
  // Only blanks and commas give an empty list, not the defaults; below, pieces are trimmed, empty
  // ones dropped and a repeated id kept in place.
  EXPECT_EQ(study::_parse_fields(" , ,"), List{});
  EXPECT_EQ(study::_parse_fields(" id , name,,id"), (List{"id", "name", "id"}));

  EXPECT_FALSE(study::_split_csv(nullptr).has_value());
  EXPECT_FALSE(study::_split_csv("").has_value());
  // One comma is a present but empty list, unlike null or empty text; case is not folded.
  EXPECT_EQ(study::_split_csv(","), List{});
  EXPECT_EQ(study::_split_csv(" lift ,LIFT"), (List{"lift", "LIFT"}));
}
