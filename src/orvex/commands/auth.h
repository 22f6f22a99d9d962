// Authentication commands.
#pragma once

#include <string>

#include "cli/cli.h"

namespace orvex::commands::auth {

/// The `auth` group with `status`.
cli::CommandPtr group();

/// The only form in which a token is shown: first 8 characters, "...", last 4 when the
/// token is longer than 12 characters, else "****". Counts characters, not bytes.
std::string mask_token(const std::string& token);

}  // namespace orvex::commands::auth
