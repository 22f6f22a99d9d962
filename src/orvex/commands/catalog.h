// The `catalog` group: five generated commands over the product catalogs a business owns,
// the update's parameter resolver, the business lookup and the hand-written handlers that
// the autogen switches select.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::catalog {

/// Fields every hand-written catalog handler requests ("business" shows only in JSON).
extern const std::vector<std::string> CATALOG_FIELDS;
/// Columns every hand-written catalog handler shows.
extern const std::vector<std::string> CATALOG_COLUMNS;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// The configured business, else the business of the configured ad account (one request),
/// else none. Prints nothing; a request error of the lookup reaches the caller.
std::optional<std::string> _get_biz_id(cli::Context& ctx);

/// Registered as "catalog_update": refuses an update without any parameter (exit 2).
void _resolve_catalog_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::catalog
