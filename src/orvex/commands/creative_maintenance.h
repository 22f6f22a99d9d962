// Maintenance commands of the `creative` group: update, list, get and delete.
#pragma once

#include "cli/cli.h"

namespace orvex::commands::creative {

/// Adds update, list, get and delete to the group, in that order.
void add_maintenance_commands(cli::Command& g);

}  // namespace orvex::commands::creative
