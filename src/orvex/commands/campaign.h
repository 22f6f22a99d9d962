// The `campaign` group: five generated commands, their parameter resolvers and
// the hand-written handlers that the autogen switches select.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::campaign {

/// Fields the hand-written handlers request by default.
extern const std::vector<std::string> CAMPAIGN_FIELDS;
/// Columns the hand-written handlers show by default ("stop_time" is fetched, not shown).
extern const std::vector<std::string> CAMPAIGN_COLUMNS;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// Registered as "campaign_create": budget, bid strategy and pacing rules; completes
/// `params` in place or prints the refusal and exits 2.
void _resolve_campaign_create_params(cli::Context& ctx, json& params, const json& extras);
/// Registered as "campaign_update": refuses two budgets or an empty update (exit 2).
void _resolve_campaign_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::campaign
