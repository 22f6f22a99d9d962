#include "orvex/commands/creative.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "orvex/commands/common.h"
#include "orvex/commands/creative_maintenance.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::creative {

namespace tb = trellan_business;

const std::vector<std::string> CREATIVE_FIELDS = {
    "name",       "id",
    "effective_object_story_id", "status",
    "thumbnail_url", "image_hash",
    "object_story_spec", "asset_feed_spec",
    "title",      "body",
};

const std::vector<std::string> CREATIVE_COLUMNS = {"name", "id", "status", "title", "body"};

const std::set<std::string> SUPPORTED_IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png",
                                                          ".gif", ".bmp",  ".webp"};
const std::set<std::string> SUPPORTED_VIDEO_EXTENSIONS = {".mp4", ".mov", ".avi", ".mkv", ".wmv"};

const std::vector<std::string> CALL_TO_ACTION_TYPES = {
    "APPLY_NOW", "BOOK_TRAVEL", "BUY_NOW",  "CONTACT_US", "DOWNLOAD", "GET_OFFER", "GET_QUOTE",
    "LEARN_MORE", "NO_BUTTON",  "OPEN_LINK", "SHOP_NOW",  "SIGN_UP",  "SUBSCRIBE", "WATCH_MORE",
};

const std::vector<std::string> CREATIVE_STATUSES = {"ACTIVE", "PAUSED"};

namespace {

const char* const GROUP_HELP =
    "Manage ad creatives.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads creative list\n"
    "    orvex ads creative get CREATIVE_ID\n"
    "    orvex ads creative create --name \"My Creative\" --image ./banner.jpg \\\n"
    "      --page-id PAGE_ID --body \"Check this out!\" --link-url https://example.com\n"
    "    orvex ads creative update CREATIVE_ID --name \"Updated Name\"\n"
    "    orvex ads creative delete CREATIVE_ID";

// The final suffix of the last path component, dot included; none for ".jpg" alone.
std::string extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

std::string _validate_media_path(cli::Context& ctx, const std::string& file_path,
                                 const std::set<std::string>& allowed_extensions) {
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) refuse(ctx, "File not found: " + file_path);
  const std::string extension = extension_of(file_path);
  if (!allowed_extensions.count(extension)) {
    std::string supported;
    for (const auto& ext : allowed_extensions) supported += (supported.empty() ? "" : ", ") + ext;
    refuse(ctx, "Unsupported format '" + extension + "'.\nSupported: " + supported);
  }
  return file_path;
}

std::string _upload_image(const tb::AdAccount& ad_account, const std::string& file_path) {
  tb::AdImage image("", ad_account.get_id());
  image[tb::AdImage::Field::filename] = file_path;
  image.remote_create();
  const json& hash = image[tb::AdImage::Field::hash];
  return hash.is_null() ? std::string() : text_form(hash);
}

std::string _upload_video(const tb::AdAccount& ad_account, const std::string& file_path) {
  tb::AdVideo video("", ad_account.get_id());
  video[tb::AdVideo::Field::filepath] = file_path;
  video.remote_create();
  return video.get_id();
}

cli::CommandPtr group() {
  auto g = cli::make_group("creative", GROUP_HELP);
  g->loader = [](cli::Command& self) { add_maintenance_commands(self); };
  return g;
}

}  // namespace orvex::commands::creative
