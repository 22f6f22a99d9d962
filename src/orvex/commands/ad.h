// Ad management commands: the `ad` group with five generated commands, the parameter
// resolvers of its writes and the hand-written handlers that the autogen switches select.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::ad {

/// Fields the hand-written reads request by default.
extern const std::vector<std::string> AD_FIELDS;
/// Columns the hand-written reads show by default (not the field order).
extern const std::vector<std::string> AD_COLUMNS;
/// Command-line-only flags that the resolvers turn into request parameters.
extern const std::set<std::string> EXTRA_FLAG_NAMES;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// Registered as "ad_create": wraps the creative id and expands --pixel-id into
/// tracking specs; refuses --pixel-id together with --tracking-specs (exit 2).
void _resolve_ad_create_params(cli::Context& ctx, json& params, const json& extras);
/// Registered as "ad_update": wraps a given creative id; refuses an empty update (exit 2).
void _resolve_ad_update_params(cli::Context& ctx, json& params, const json& extras);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").
void _legacy_list(cli::Context& ctx, const cli::Values& values);
void _legacy_get(cli::Context& ctx, const cli::Values& values);
void _legacy_create(cli::Context& ctx, const cli::Values& values);
void _legacy_update(cli::Context& ctx, const cli::Values& values);
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::ad
