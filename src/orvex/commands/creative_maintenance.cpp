#include "orvex/commands/creative_maintenance.h"

namespace orvex::commands::creative {

// Placeholder until the maintenance commands land.
void add_maintenance_commands(cli::Command&) {}

}  // namespace orvex::commands::creative
