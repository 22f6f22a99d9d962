// Dataset (ads pixel) management commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::dataset {

/// Fields that `list` and `get` request.
extern const std::vector<std::string> PIXEL_FIELDS;
/// Columns that `list` and `get` show ("name" before "id").
extern const std::vector<std::string> PIXEL_COLUMNS;
/// Printed when a command needs a business and none can be resolved.
extern const std::string NO_BUSINESS_ERROR;
/// Choices of `assign-user --tasks`.
extern const std::vector<std::string> ASSIGN_TASKS;
/// Scheme and host of the vendor's business-settings pages.
extern const char* const BUSINESS_SETTINGS_BASE_URL;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// The configured business, else the business of the configured ad account (one request,
/// whose request error reaches the caller), else none.
std::optional<std::string> _get_biz_id(const cli::Context& ctx);

/// The page where a business accepts the pixel terms; the id is encoded as a query value.
std::string terms_address(const std::string& business_id);

/// The account id without a leading "act_" (case-sensitive).
std::string numeric_account_id(const std::string& account_id);

}  // namespace orvex::commands::dataset
