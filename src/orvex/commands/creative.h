// The `creative` group: its constants, the media checks and uploads, and the group itself.
// Update, list, get and delete come from creative_maintenance.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace trellan_business {
class AdAccount;
}

namespace orvex::commands::creative {

/// Fields the hand-written reads and the update request by default.
extern const std::vector<std::string> CREATIVE_FIELDS;
/// Columns the hand-written reads and the update show by default.
extern const std::vector<std::string> CREATIVE_COLUMNS;

extern const std::set<std::string> SUPPORTED_IMAGE_EXTENSIONS;
extern const std::set<std::string> SUPPORTED_VIDEO_EXTENSIONS;
extern const std::vector<std::string> CALL_TO_ACTION_TYPES;
extern const std::vector<std::string> CREATIVE_STATUSES;

/// The group, cheap to make; its commands are built when the group is named.
cli::CommandPtr group();

/// Returns `file_path` when it exists and its extension (lower-cased) is allowed; otherwise
/// prints the reason and ends the process with status 2.
std::string _validate_media_path(cli::Context& ctx, const std::string& file_path,
                                 const std::set<std::string>& allowed_extensions);

/// Uploads an image to the account's image library and returns its hash.
/// TrellanRequestError reaches the caller.
std::string _upload_image(const trellan_business::AdAccount& ad_account,
                          const std::string& file_path);
/// Uploads a video to the account's video library and returns the new video's id.
std::string _upload_video(const trellan_business::AdAccount& ad_account,
                          const std::string& file_path);

}  // namespace orvex::commands::creative
