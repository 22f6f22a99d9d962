// Ad recommendations (guidance) commands.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::guidance {

/// The columns of the table and plain output.
extern const std::vector<std::string> RECOMMENDATION_COLUMNS;

/// The group, cheap to make; its command is built when the group is named.
cli::CommandPtr group();

/// An answer that is not shaped as lists of records.
struct ShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Appends to `records` one flat record per recommendation item of `wrapper` (its
/// "recommendation_content" merged in, the content's values winning). Raises
/// ShapeError when the answer is not shaped as lists of records.
void _flatten_wrapper(const json& wrapper, json& records);

}  // namespace orvex::commands::guidance
