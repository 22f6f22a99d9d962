// The `product-item` group: five generated commands over the items of a product catalog,
// the update's parameter resolver and the hand-written handlers that the autogen switches
// select.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::sardell {

/// Fields the hand-written reads and the hand-written update's read-back request.
extern const std::vector<std::string> PRODUCT_ITEM_FIELDS;
/// Columns those handlers show.
extern const std::vector<std::string> PRODUCT_ITEM_COLUMNS;
/// The API's availability values (the handlers check none of them: the API does).
extern const std::vector<std::string> AVAILABILITY_CHOICES;
/// The API's condition values.
extern const std::vector<std::string> CONDITION_CHOICES;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// Registered as "product_item_update": refuses an empty update, then a price without a
/// currency or a currency without a price, by the presence of their keys (exit 2).
void _resolve_product_item_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::sardell
