// The `creative` group: `create` in its four modes (standard, dynamic creative, existing
// post, raw JSON specs), the JSON argument loader, media checks and uploads. The group's
// update, list, get and delete come from creative_maintenance.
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
inline constexpr int DCO_MAX_IMAGES = 10;
inline constexpr int DCO_MAX_VIDEOS = 10;
inline constexpr int DCO_MAX_TITLES = 5;
inline constexpr int DCO_MAX_BODIES = 5;
inline constexpr int DCO_MAX_DESCRIPTIONS = 5;
inline constexpr int DCO_MAX_CTAS = 5;
extern const std::vector<std::string> AD_FORMATS;
extern const std::vector<std::string> AUTHORIZATION_CATEGORIES;
extern const std::vector<std::string> CREATIVE_STATUSES;
extern const std::vector<std::string> APPLINK_TREATMENTS;

/// The group, cheap to make; `create` is built when the group is named, the other
/// commands (which need the packaged manifest) only when one of them is asked for.
cli::CommandPtr group();

/// The `create` command with its 31 options.
cli::CommandPtr create_command();

/// A JSON object given inline or as "@path" (a UTF-8 file of at most 64 MiB). Anything else
/// prints "<flag>: ..." and ends the process with status 2.
json _load_json_arg(cli::Context& ctx, const std::string& value, const std::string& flag);

/// Returns `file_path` when it exists and its extension (lower-cased) is allowed; otherwise
/// prints the reason and ends the process with status 2.
std::string _validate_media_path(cli::Context& ctx, const std::string& file_path,
                                 const std::set<std::string>& allowed_extensions);

/// Uploads an image to the account's image library (streamed from the file) and returns its
/// hash. TrellanRequestError (also for a file that cannot be read) reaches the caller.
std::string _upload_image(const trellan_business::AdAccount& ad_account,
                          const std::string& file_path);
/// Uploads a video to the account's video library and returns the new video's id.
std::string _upload_video(const trellan_business::AdAccount& ad_account,
                          const std::string& file_path);
/// Uploads an image or a video and returns the hash or id its answer names; an answer that
/// names none raises TrellanRequestError ("the upload answer names no image hash", or "...
/// no video id"), as a refused upload does.
std::string _upload_media(const trellan_business::AdAccount& ad_account,
                          const std::string& file_path, bool video);

/// The mode-independent creative fields, only those given, in their fixed order.
json _build_common_creative_params(const json& url_tags, const json& authorization_category,
                                   const json& product_set_id,
                                   const json& contextual_multi_ads = nullptr,
                                   const json& status = nullptr,
                                   const json& applink_treatment = nullptr,
                                   const json& dof_spec = nullptr);

/// Body of `create`: checks the account, loads the degrees-of-freedom spec and runs one mode.
void create(cli::Context& ctx, const cli::Values& values);

}  // namespace orvex::commands::creative
