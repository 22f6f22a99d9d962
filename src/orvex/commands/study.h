// The `study` group: `list` shows the ad studies that affect the configured ad account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::study {

extern const std::vector<std::string> STUDY_DEFAULT_FIELDS;
extern const std::vector<std::string> STUDY_TYPES;
extern const std::vector<std::string> STUDY_STATUSES;
extern const std::vector<std::string> OBJECTIVE_TYPES;
/// Accepted forms of the time options, tried in this order.
extern const std::vector<std::string> DATE_FORMATS;

/// The group, cheap to make; its command is built when the group is named.
cli::CommandPtr group();

/// STUDY_DEFAULT_FIELDS for an absent or empty value; else the trimmed, non-empty pieces
/// (a value of only commas and blanks gives an empty list).
std::vector<std::string> _parse_fields(const json& fields_arg);
/// None for an absent or empty value; else the trimmed, non-empty pieces.
std::optional<std::vector<std::string>> _split_csv(const json& value);
/// Refuses (exit 2) the items whose upper-cased form `allowed` lacks, naming them as typed.
void _validate_choices(cli::Context& ctx, const std::vector<std::string>& values,
                       const std::vector<std::string>& allowed, const std::string& flag);
/// Unix seconds of a "YYYY-MM-DD HH:MM:SS" date-time taken as UTC; none for null.
std::optional<long long> _to_unix(const json& dt);

}  // namespace orvex::commands::study
