// Authentication commands.
#pragma once

#include <string>

#include "cli/cli.h"
#include "orvex/command_kit.h"

namespace orvex::commands::auth {

/// The `auth` group with `status`.
cli::CommandPtr group();

/// The masked token (it lives with the routines every module shares).
using orvex::commands::mask_token;

}  // namespace orvex::commands::auth
