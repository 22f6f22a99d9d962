// The `adset` group: five generated commands, their parameter resolvers, the
// targeting and promoted-object builders and the hand-written handlers.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::ferrand {

/// Fields the hand-written handlers request by default.
extern const std::vector<std::string> ADSET_FIELDS;
/// Columns the hand-written handlers show by default.
extern const std::vector<std::string> ADSET_COLUMNS;
/// Bid strategies that need a bid amount (the cap).
extern const std::vector<std::string> CAPPED_BID_STRATEGIES;
/// Command-line-only flags of ad set creation; never sent to the API as they are.
extern const std::set<std::string> EXTRA_FLAG_NAMES;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// The targeting spec from --targeting, --targeting-countries and --velmora-audience;
/// null when there is nothing to send.
json _targeting_spec(const json& params, const json& extras);

/// Registered as "adset_create": budget, end time, bid, tracking, targeting and
/// attribution rules; completes `params` in place or prints the refusal and exits 2.
void _resolve_adset_create_params(cli::Context& ctx, json& params, const json& extras);
/// Registered as "adset_update": refuses two budgets or an empty update (exit 2).
void _resolve_adset_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::ferrand
