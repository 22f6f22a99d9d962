// Maintenance commands of the `creative` group: update, list, get and delete.
#pragma once

#include <string>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::commands::creative {

/// Adds update, list, get and delete to the group, in that order.
void add_maintenance_commands(cli::Command& g);

/// Body of `update`: reads the creative, uploads new media, rebuilds object_story_spec from
/// the stored one and the options, sends the update and shows the creative read back.
void update(cli::Context& ctx, const cli::Values& values);

// Hand-written handlers behind the generated commands (ORVEX_ADS_AUTOGEN_* = "0").

/// List ad creatives in the ad account.
///
///     orvex ads creative list
///     orvex ads creative list --limit 25
///     orvex ads creative list --fields name,object_story_spec,asset_feed_spec
///     orvex --output json ads creative list
void _legacy_list(cli::Context& ctx, const cli::Values& values);

/// Get details for a specific ad creative.
///
///     orvex ads creative get 123456
///     orvex ads creative get 123456 --fields name,object_story_spec,url_tags
///     orvex --output json ads creative get 123456
void _legacy_get(cli::Context& ctx, const cli::Values& values);

/// Delete an ad creative.
///
///     orvex ads creative delete 123456
///     orvex ads creative delete 123456 --force
///
/// You will be prompted to confirm unless --force is used.
/// Creatives that are in use by active ads cannot be deleted.
void _legacy_delete(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::creative
