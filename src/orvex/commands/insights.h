// The `insights` group: `get` reads a node's performance metrics and prints the answer as received.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::insights {

/// Choices of --date-preset.
extern const std::vector<std::string> DATE_PRESETS;
/// Choices of --breakdown.
extern const std::vector<std::string> BREAKDOWN_CHOICES;
/// --time-increment name -> the value sent as "time_increment", in choice order.
extern const std::vector<std::pair<std::string, std::string>> TIME_INCREMENT_MAP;
/// Default of --fields: one comma-separated text.
extern const char* const DEFAULT_FIELDS;

/// The group, cheap to make; its command is built when the group is named.
cli::CommandPtr group();

/// The request parameters without "fields", keys in the order the API is sent them;
/// `date_preset`, `since`, `until` and `sort` may be null.
json _build_params(const std::string& level, const json& date_preset, const json& since,
                   const json& until, const std::string& time_increment,
                   const std::vector<std::string>& breakdowns, const json& sort, long long limit);

}  // namespace orvex::commands::insights
