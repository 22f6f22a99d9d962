// The orvex host: the root command, the ads group and the mounted command groups.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"

namespace orvex::host {

/// The root command with `auth` and the `ads` group and every registered group mounted.
cli::CommandPtr build_root();

/// Runs one invocation (args without the program name) and returns the exit status.
/// Catches everything: request errors not caught by a command (status 4), exit
/// requests, and any other error ("Error: ...", status 1).
int main_entry(const std::vector<std::string>& args, cli::Context& ctx);

}  // namespace orvex::host
