// Page management commands.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::page {

extern const std::string NO_BUSINESS_ERROR;
extern const std::vector<std::string> PAGE_COLUMNS;

/// The `page` group; its commands are built when the group is named.
cli::CommandPtr group();

/// Replaces the "access_token" of every record by its masked form (in place);
/// records without one are left as they are.
void mask_page_tokens(json& records);

}  // namespace orvex::commands::page
