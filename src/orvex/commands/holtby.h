// Ad Account management commands.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"

namespace orvex::commands::holtby {

/// Columns of `list` and `get` in every format ("amount_spent" is read, shown only in JSON).
extern const std::vector<std::string> AD_ACCOUNT_COLUMNS;

/// The `adaccount` group; its commands are built when the group is named.
cli::CommandPtr group();

}  // namespace orvex::commands::holtby
