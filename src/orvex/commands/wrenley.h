// The `product-set` group: five generated commands, the update's parameter resolver and
// the hand-written handlers that the autogen switches select.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::wrenley {

/// Fields the hand-written handlers request ("id" before "name").
extern const std::vector<std::string> PRODUCT_SET_FIELDS;
/// Columns the hand-written handlers show ("name" before "id").
extern const std::vector<std::string> PRODUCT_SET_COLUMNS;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// Registered as "product_set_update": refuses an update that would change nothing
/// (no request parameter at all; the extra flags do not count), exit 2.
void _resolve_product_set_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::wrenley
