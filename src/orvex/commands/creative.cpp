/*
 * Implements the `creative` command group, whose `create` command builds an ad creative in one of
 * four ways. `create` reads the ad account setting, gathers the mode-independent options into
 * common params, and dispatches by precedence: raw JSON specs, then existing-post flags, then DCO
 * lists, then the standard single-media path. The standard and DCO paths check media paths, upload
 * the media to the account, build the `object_story_spec` and `asset_feed_spec` objects, merge in
 * the common params and send the creation. JSON arguments, given inline or as `@file`, are checked
 * for size, UTF-8, NUL bytes, depth and top-level type before use. Bad input ends through
 * `refuse`; API failures end through `report` or `fail_with` with status 4.
 */
#include "orvex/commands/creative.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/commands/creative_maintenance.h"
#include "orvex/exit.h"
#include "orvex/json_reader.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::creative {

namespace tb = trellan_business;
using tb::TrellanRequestError;

const std::vector<std::string> CREATIVE_FIELDS = {
    "name",      "id",        "effective_object_story_id", "status",
    "thumbnail_url", "image_hash", "object_story_spec",    "asset_feed_spec",
    "title",     "body",
};
const std::vector<std::string> CREATIVE_COLUMNS = {"name", "id", "status", "title", "body"};

// Kept as an ordered set, so the error text lists the extensions sorted: ".bmp, .gif, .jpeg, .jpg,
// .png, .webp". Callers lowercase the file's extension before looking it up, so ".JPG" matches.
const std::set<std::string> SUPPORTED_IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png",
                                                          ".gif", ".bmp",  ".webp"};
// Sorted in messages as ".avi, .mkv, .mov, .mp4, .wmv".
const std::set<std::string> SUPPORTED_VIDEO_EXTENSIONS = {".mp4", ".mov", ".avi", ".mkv", ".wmv"};
// Used by both `--call-to-action` and the repeated `--call-to-actions`. Each chosen value is
// uppercased again before it is sent.
const std::vector<std::string> CALL_TO_ACTION_TYPES = {
    "APPLY_NOW", "BOOK_TRAVEL", "BUY_NOW",   "CONTACT_US", "DOWNLOAD", "GET_OFFER", "GET_QUOTE",
    "LEARN_MORE", "NO_BUTTON",  "OPEN_LINK", "SHOP_NOW",   "SIGN_UP",  "SUBSCRIBE", "WATCH_MORE",
};
// Choices for `--ad-format`; DCO detects SINGLE_IMAGE or SINGLE_VIDEO itself when the option is
// omitted.
const std::vector<std::string> AD_FORMATS = {"SINGLE_IMAGE", "SINGLE_VIDEO", "CAROUSEL",
                                             "AUTOMATIC_FORMAT"};
// Uppercased by `_build_common_creative_params` before sending.
const std::vector<std::string> AUTHORIZATION_CATEGORIES = {
    "NONE", "POLITICAL", "POLITICAL_WITH_DIGITALLY_CREATED_MEDIA"};
// Sent uppercased as the creative's `status`; when omitted, no status is sent.
const std::vector<std::string> CREATIVE_STATUSES = {"ACTIVE", "PAUSED"};
// The only choice list matched case-insensitively, and then lowercased before sending. For
// example, "WEB_ONLY" is sent as "web_only".
const std::vector<std::string> APPLINK_TREATMENTS = {
    "automatic", "deeplink_with_appstore_fallback", "deeplink_with_web_fallback", "web_only"};

namespace {

using Field = tb::AdCreative::Field;

// The same cap as for API answers: a JSON argument is held whole in memory.
constexpr std::size_t MAX_JSON_ARG_BYTES = 64u << 20;
// Used only to name the limit in the "nested deeper than" message; the reader applies the limit
// itself.
constexpr std::size_t MAX_JSON_DEPTH = JSON_MAX_DEPTH;

// Help text for the group as a whole.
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

// Help text for `create`, covering all four modes and the flags that work with any mode.
const char* const CREATE_HELP =
    "Create an ad creative with image/video and ad copy, or a DCO creative.\n"
    "\n"
    "\b\n"
    "Standard creative examples:\n"
    "    orvex ads creative create --name \"Summer Sale\" --image ./banner.jpg \\\n"
    "      --page-id 123456 --body \"50% off everything!\" \\\n"
    "      --link-url https://example.com/sale --title \"Summer Sale - Up to 50% Off\" \\\n"
    "      --call-to-action SHOP_NOW\n"
    "\n"
    "\b\n"
    "    orvex ads creative create --name \"Video Ad\" --video ./promo.mp4 \\\n"
    "      --page-id 123456 --body \"Watch now!\" --link-url https://example.com/sale \\\n"
    "      --title \"Introducing Our New Product\" --call-to-action LEARN_MORE\n"
    "\n"
    "\b\n"
    "Dynamic Creative Optimization (DCO) examples:\n"
    "    # A DCO creative can only run in a Dynamic Creative ad set: create it with\n"
    "    # `orvex ads adset create ... --dynamic-creative`. ad_format is detected\n"
    "    # from the media (here SINGLE_IMAGE).\n"
    "    orvex ads creative create --name \"DCO Creative\" --page-id 123456 \\\n"
    "      --link-url https://example.com/sale \\\n"
    "      --images ./img1.jpg --images ./img2.jpg --images ./img3.jpg \\\n"
    "      --titles \"Title A\" --titles \"Title B\" \\\n"
    "      --bodies \"Body 1\" --bodies \"Body 2\" \\\n"
    "      --call-to-actions SHOP_NOW --call-to-actions LEARN_MORE\n"
    "\n"
    "\b\n"
    "Boost an existing post (no media upload, no --page-id):\n"
    "    # An existing Trellan Page post\n"
    "    orvex ads creative create --name \"Boost Post\" --object-story-id 123456_789012\n"
    "    # An existing Quisma post\n"
    "    orvex ads creative create --name \"Boost QS\" \\\n"
    "      --source-quisma-media-id 17900000000000000\n"
    "\n"
    "\b\n"
    "Catalog / dynamic product ad (DPA):\n"
    "    orvex ads creative create --name \"Catalog Ad\" --page-id 123456 \\\n"
    "      --product-set-id 555 --link-url https://example.com/shop \\\n"
    "      --body \"Shop our catalog\"\n"
    "\n"
    "\b\n"
    "Advanced (raw JSON) \u2014 for shapes the shortcut flags don't cover:\n"
    "    # Carousel: a raw object_story_spec, inline or from a file\n"
    "    orvex ads creative create --name \"Carousel\" --object-story-spec @oss.json\n"
    "    # Full Velmora+ enhancement control\n"
    "    orvex ads creative create --name \"VelmoraPlus\" --page-id 123456 \\\n"
    "      --asset-feed-spec @feed.json --degrees-of-freedom-spec @dof.json\n"
    "\n"
    "\b\n"
    "Modes:\n"
    "  Standard: --image/--video + single --body/--title/etc.\n"
    "  DCO: --images/--titles/--bodies/etc. (Orvex tests combinations).\n"
    "  Existing post: --object-story-id / --source-quisma-media-id /\n"
    "    --quisma-permalink-url (reuses an organic post).\n"
    "  Raw JSON: --object-story-spec / --asset-feed-spec (escape hatch for\n"
    "    carousels, deep links, custom feeds; replaces the shortcut flags).\n"
    "DCO limits: 10 images/videos, 5 titles, 5 bodies, 5 descriptions, 5 CTAs.\n"
    "\n"
    "\b\n"
    "Performance & compliance flags (work with any mode) \u2014 when to use each:\n"
    "  --degrees-of-freedom-spec  Raw JSON to opt into Velmora+ creative\n"
    "                             enhancements (individual creative_features_spec\n"
    "                             features, each OPT_IN / OPT_OUT).\n"
    "  --contextual-multi-ads     Allow this ad to appear alongside related ads in\n"
    "                             feed. Use to add reach/liquidity on broad\n"
    "                             Velmora+ campaigns.\n"
    "  --status                   Stage a creative as PAUSED before any ad uses\n"
    "                             it; omit to let it default to ACTIVE.\n"
    "  --applink-treatment        Only for deep-linked app-promotion creatives \u2014\n"
    "                             controls the no-app-installed fallback.\n"
    "  --url-tags                 UTM/tracking params for the destination link.\n"
    "  --authorization-category   Required for political / social-issue ads.\n"
    "  --product-set-id           Catalog product set for dynamic ads (DPA).";

// --- small helpers -------------------------------------------------------------------

std::string text_of(const json& value) { return value.is_null() ? std::string() : text_form(value); }

// Byte-wise ASCII uppercase; the unsigned char cast keeps `toupper` defined for non-ASCII bytes.
std::string ascii_upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Byte-wise ASCII lowercase, used for file extensions and `--applink-treatment`.
std::string ascii_lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A path in its normal form: repeated separators, "." components and a trailing
// separator dropped; "" is ".".
std::string normal_path(const std::string& path) {
  // Exactly two leading slashes are kept, as POSIX allows; three or more collapse to one.
  // Examples: "///x" gives "/x", "//a//./b/" gives "//a/b", and "./" gives ".". ".." components
  // are kept as they are.
  std::string prefix;
  // `rfind(..., 0) == 0` is a starts-with test.
  if (path.rfind("//", 0) == 0 && path.rfind("///", 0) != 0) {
    prefix = "//";
  } else if (!path.empty() && path[0] == '/') {
    prefix = "/";
  }
  std::string joined;
  std::size_t start = 0;
  // The `<=` gives one last pass when the path ends in '/', which yields an empty part that is
  // skipped. The loop ends once `start` passes the end.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") joined += (joined.empty() ? "" : "/") + part;
    start = slash + 1;
  }
  const std::string out = prefix + joined;
  return out.empty() ? "." : out;
}

// The last component after normalizing, so "dir/" gives "dir" and "/" gives "".
std::string file_name_of(const std::string& path) {
  const std::string normal = normal_path(path);
  const auto slash = normal.find_last_of('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// The last suffix of the file name, dot included; none for "name", ".hidden" or "name.".
std::string extension_of(const std::string& path) {
  // For example, "a.tar.gz" gives ".gz" and "PHOTO.JPG" gives ".JPG"; the caller lowercases the
  // result.
  const std::string name = file_name_of(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

// Walks the text one code point at a time, using the length `decode_utf8` reports. A negative
// result marks an invalid sequence, and an empty string counts as valid.
bool valid_utf8(const std::string& s) {
  size_t len;
  for (size_t i = 0; i < s.size(); i += len)
    if (decode_utf8(s, i, len) < 0) return false;
  return true;
}

// The whole file, at most MAX_JSON_ARG_BYTES; every failure ends with "<flag>: ..." and 2.
std::string read_json_file(cli::Context& ctx, const std::string& path, const std::string& flag) {
  // Errors show the normalized path, while the open uses the path as given.
  const std::string shown = normal_path(path);
  auto cannot_read = [&](int err) {
    refuse(ctx, flag + ": cannot read " + shown + ": " + std::strerror(err) + ".");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // `cannot_read` ends the command through `refuse`, so the reads below never run on a failed
  // descriptor.
  if (fd < 0) cannot_read(errno);
  std::string content;
  char buf[65536];
  int err = 0;
  bool too_large = false;
  // Reads in 64 KiB chunks and retries when a read is interrupted (EINTR). Any other read error is
  // kept and reported after the close.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // Checked before appending, so the buffer never passes the cap. A file of exactly 67,108,864
    // bytes is accepted, and one byte more is refused.
    if (content.size() + static_cast<std::size_t>(n) > MAX_JSON_ARG_BYTES) {
      too_large = true;
      break;
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The descriptor is already closed on this and every later failure path.
  if (err) cannot_read(err);
  // The message states the `MAX_JSON_ARG_BYTES` value, 64u << 20 bytes.
  if (too_large) refuse(ctx, flag + ": " + shown + " is larger than 64 MiB.");
  if (!valid_utf8(content)) refuse(ctx, flag + ": " + shown + " is not valid UTF-8 text.");
  return content;
}


// "<prefix><code>): <message>", the user message on a second line; status 4.
[[noreturn]] void report(cli::Context& ctx, const std::string& prefix, const TrellanRequestError& e) {
  // Both error lines come from `api_error_report`; the caller supplies the prefix, such as "API
  // error (" or "Image upload failed (".
  output::echo_error(ctx, api_error_report(e, e.user_message(), prefix));
  exit_with(4);
}

// The message through echo_error, then `status`.
[[noreturn]] void fail_with(cli::Context& ctx, const std::string& message, int status) {
  output::echo_error(ctx, message);
  exit_with(status);
}

// Sends the creation and prints the success line and the created record.
void send_creation(cli::Context& ctx, const tb::AdAccount& account, const json& params,
                   const std::string& success_prefix, const std::string& name) {
  // Every mode finishes here: a failed creation ends with status 4. A successful one prints the
  // success line and renders the record as a one-row table with default columns.
  json created;
  try {
    created = account.create_ad_creative(params).to_record();
  } catch (const TrellanRequestError& e) {
    report(ctx, "API error (", e);
  }
  output::echo_success(ctx, success_prefix + " '" + name + "' (ID: " +
                                text_form(get_or_null(created, "id")) + ")");
  output::render(ctx, json::array({created}), output::output_format(ctx));
}

// A shallow merge: each top-level key of `from` overwrites the key of the same name in `into`.
// None of the keys that `_build_common_creative_params` produces are set by the callers, so merge
// order does not matter for them.
void merge(json& into, const json& from) {
  for (const auto& item : from.items()) into[item.key()] = item.value();
}

// The `value.link` part is added only when a link URL is given. For example, "shop_now" with a URL
// gives `{"type":"SHOP_NOW","value":{"link":...}}`.
json button(const json& call_to_action, const json& link_url) {
  json cta = json::object();
  cta["type"] = ascii_upper(text_of(call_to_action));
  if (present(link_url)) cta["value"] = json{{"link", link_url}};
  return cta;
}

// --- the four modes --------------------------------------------------------------------

void _create_standard(cli::Context& ctx, const std::string& account_id, const std::string& name,
                      const json& image_path, const json& video_path, const json& image_hash_opt,
                      const json& video_id_opt, const json& page_id, const json& ad_body,
                      const json& ad_title, const json& link_url, const json& ad_description,
                      const json& call_to_action, const json& quisma_user_id,
                      const json& common_params) {
  // All checks come before any API call: the page ID first, then the exclusive pairs, then the
  // need for some content. A creative given only `--body` is allowed.
  if (!present(page_id)) refuse(ctx, "--page-id is required for image/video creatives.");
  if (present(image_path) && present(video_path))
    refuse(ctx, "Provide --image or --video, not both.");
  if (present(image_path) && present(image_hash_opt))
    refuse(ctx, "Provide --image or --image-hash, not both.");
  if (present(video_path) && present(video_id_opt))
    refuse(ctx, "Provide --video or --video-id, not both.");
  if (!present(image_path) && !present(image_hash_opt) && !present(video_path) &&
      !present(video_id_opt) && !present(ad_body))
    refuse(ctx,
           "Provide at least --image, --image-hash, --video, --video-id, or --body for the "
           "creative.");

  // The account is looked up only after every flag check has passed.
  const tb::AdAccount account = client::get_ad_account(account_id);
  // These start from `--image-hash` and `--video-id`. An upload below replaces them, and the
  // checks above ensure the two never both apply.
  std::string image_hash = text_of(image_hash_opt);
  std::string video_id = text_of(video_id_opt);

  if (present(image_path)) {
    // Refuses a missing file or an unlisted extension; the path comes back unchanged.
    const std::string path =
        _validate_media_path(ctx, text_of(image_path), SUPPORTED_IMAGE_EXTENSIONS);
    cli::echo(ctx, "Uploading image " + file_name_of(path) + "...", true);
    try {
      image_hash = _upload_media(account, path, false);
    } catch (const TrellanRequestError& e) {
      report(ctx, "Image upload failed (", e);
    }
  }
  if (present(video_path)) {
    const std::string path =
        _validate_media_path(ctx, text_of(video_path), SUPPORTED_VIDEO_EXTENSIONS);
    cli::echo(ctx, "Uploading video " + file_name_of(path) + "...", true);
    try {
      video_id = _upload_media(account, path, true);
    } catch (const TrellanRequestError& e) {
      report(ctx, "Video upload failed (", e);
    }
  }

  json spec = json::object();
  spec["page_id"] = page_id;
  // A video wins over a link, and a link over a photo. For example, `--image` with `--link-url`
  // gives `link_data` carrying the new `image_hash`; `--image` alone gives `photo_data` with
  // `--body` as its caption; `--video` with `--image-hash` gives `video_data` carrying both.
  if (!video_id.empty()) {
    json video = json::object();
    video["video_id"] = video_id;
    if (present(ad_body)) video["message"] = ad_body;
    if (present(ad_title)) video["title"] = ad_title;
    if (present(ad_description)) video["link_description"] = ad_description;
    if (!image_hash.empty()) video["image_hash"] = image_hash;
    // Without a button the link has nowhere to go in a video part.
    if (present(call_to_action)) video["call_to_action"] = button(call_to_action, link_url);
    spec["video_data"] = video;
  } else if (present(link_url)) {
    json link = json::object();
    link["link"] = link_url;
    if (present(ad_body)) link["message"] = ad_body;
    if (present(ad_title)) link["name"] = ad_title;
    if (present(ad_description)) link["description"] = ad_description;
    if (!image_hash.empty()) link["image_hash"] = image_hash;
    if (present(call_to_action)) link["call_to_action"] = button(call_to_action, link_url);
    spec["link_data"] = link;
  } else {
    // A photo post shows no headline, description or button.
    json photo = json::object();
    if (!image_hash.empty()) photo["image_hash"] = image_hash;
    if (present(ad_body)) photo["caption"] = ad_body;
    spec["photo_data"] = photo;
  }
  // Added to the story spec whichever of the three branches was taken.
  if (present(quisma_user_id)) spec["quisma_user_id"] = quisma_user_id;

  json params = json::object();
  params[Field::name] = name;
  params[Field::object_story_spec] = spec;
  merge(params, common_params);
  send_creation(ctx, account, params, "Created creative", name);
}

// Requires a page ID and a link URL, and refuses any list over its limit or a request with no
// media. It then settles on a single ad format, uploads every file in order, and puts all content
// in `asset_feed_spec`; the story spec holds only the identity.
void _create_dco(cli::Context& ctx, const std::string& account_id, const std::string& name,
                 const json& page_id, const json& link_url, const json& dco_images,
                 const json& dco_videos, const json& dco_titles, const json& dco_bodies,
                 const json& dco_descriptions, const json& dco_ctas, const json& ad_format,
                 const json& quisma_user_id, const json& common_params) {
  if (!present(page_id)) refuse(ctx, "--page-id is required for DCO creatives.");
  if (!present(link_url)) refuse(ctx, "--link-url is required for DCO creatives.");

  // Holds a reference to each list argument, which stays valid for the whole function.
  struct Limit {
    const json& values;
    int limit;
    const char* what;
  };
  const Limit limits[] = {
      {dco_images, DCO_MAX_IMAGES, "images"},
      {dco_videos, DCO_MAX_VIDEOS, "videos"},
      {dco_titles, DCO_MAX_TITLES, "titles"},
      {dco_bodies, DCO_MAX_BODIES, "body texts"},
      {dco_descriptions, DCO_MAX_DESCRIPTIONS, "descriptions"},
      {dco_ctas, DCO_MAX_CTAS, "CTAs"},
  };
  for (const auto& l : limits) {
    // An omitted list is JSON null, whose `size()` is 0, so it always passes. For example, six
    // `--titles` exceed 5 and give "(got 6)".
    if (l.values.size() > static_cast<std::size_t>(l.limit))
      refuse(ctx, "DCO supports up to " + std::to_string(l.limit) + " " + l.what + " (got " +
                      std::to_string(l.values.size()) + ").");
  }
  if (dco_images.empty() && dco_videos.empty())
    refuse(ctx, "DCO requires at least one --images or --videos asset.");

  // Only images gives SINGLE_IMAGE, and only videos gives SINGLE_VIDEO. Both without `--ad-format`
  // are refused, and an explicit value is uppercased.
  std::string format;
  if (present(ad_format)) {
    format = ascii_upper(text_of(ad_format));
  } else if (!dco_images.empty() && !dco_videos.empty()) {
    refuse(ctx,
           "DCO with both --images and --videos needs an explicit --ad-format (e.g. "
           "SINGLE_VIDEO or AUTOMATIC_FORMAT) \u2014 an asset feed allows only one ad format.");
  } else {
    format = dco_videos.empty() ? "SINGLE_IMAGE" : "SINGLE_VIDEO";
  }

  // The account is looked up only after all the count and format checks have passed.
  const tb::AdAccount account = client::get_ad_account(account_id);
  json feed = json::object();
  feed["ad_formats"] = json::array({format});

  // Files already uploaded stay in the account when a later one fails.
  if (!dco_images.empty()) {
    json images = json::array();
    for (const auto& item : dco_images) {
      // Each path is checked just before its own upload, so a bad third image is refused after the
      // first two were sent.
      const std::string path = _validate_media_path(ctx, text_of(item), SUPPORTED_IMAGE_EXTENSIONS);
      const std::string file_name = file_name_of(path);
      cli::echo(ctx, "Uploading image " + file_name + "...", true);
      try {
        images.push_back(json{{"hash", _upload_media(account, path, false)}});
      } catch (const TrellanRequestError& e) {
        // Unlike `report`, this names the file and shows only the API's error message, passed
        // through `terminal_text`; the status is still 4.
        fail_with(ctx, "Image upload failed for " + file_name + ": " + terminal_text(e.api_error_message()),
                  4);
      }
    }
    feed["images"] = images;
  }
  if (!dco_videos.empty()) {
    json videos = json::array();
    for (const auto& item : dco_videos) {
      const std::string path = _validate_media_path(ctx, text_of(item), SUPPORTED_VIDEO_EXTENSIONS);
      const std::string file_name = file_name_of(path);
      cli::echo(ctx, "Uploading video " + file_name + "...", true);
      try {
        videos.push_back(json{{"video_id", _upload_media(account, path, true)}});
      } catch (const TrellanRequestError& e) {
        fail_with(ctx, "Video upload failed for " + file_name + ": " + terminal_text(e.api_error_message()),
                  4);
      }
    }
    feed["videos"] = videos;
  }
  // Wraps each text in an object. For example, ["A","B"] becomes [{"text":"A"},{"text":"B"}].
  auto texts = [](const json& values) {
    json out = json::array();
    for (const auto& v : values) out.push_back(json{{"text", v}});
    return out;
  };
  if (!dco_titles.empty()) feed["titles"] = texts(dco_titles);
  if (!dco_bodies.empty()) feed["bodies"] = texts(dco_bodies);
  if (!dco_descriptions.empty()) feed["descriptions"] = texts(dco_descriptions);
  if (!dco_ctas.empty()) {
    json ctas = json::array();
    // CTAs go into the feed as plain uppercase strings, not wrapped objects.
    for (const auto& v : dco_ctas) ctas.push_back(ascii_upper(text_of(v)));
    feed["call_to_action_types"] = ctas;
  }
  // A DCO feed always carries exactly one destination, the `--link-url` value.
  feed["link_urls"] = json::array({json{{"website_url", link_url}}});

  json spec = json::object();
  spec["page_id"] = page_id;
  if (present(quisma_user_id)) spec["quisma_user_id"] = quisma_user_id;

  json params = json::object();
  params[Field::name] = name;
  params[Field::object_story_spec] = spec;
  params[Field::asset_feed_spec] = feed;
  merge(params, common_params);
  send_creation(ctx, account, params, "Created DCO creative", name);
}

// Needs no page ID and uploads nothing. Each of the three post flags, and `--quisma-user-id`, is
// sent when given.
void _create_from_existing(cli::Context& ctx, const std::string& account_id,
                           const std::string& name, const json& object_story_id,
                           const json& source_quisma_media_id, const json& quisma_permalink_url,
                           const json& quisma_user_id, const json& common_params) {
  const tb::AdAccount account = client::get_ad_account(account_id);
  json params = json::object();
  params[Field::name] = name;
  merge(params, common_params);
  if (present(object_story_id)) params[Field::object_story_id] = object_story_id;
  if (present(source_quisma_media_id)) params["source_quisma_media_id"] = source_quisma_media_id;
  if (present(quisma_permalink_url)) params["quisma_permalink_url"] = quisma_permalink_url;
  if (present(quisma_user_id)) params["quisma_user_id"] = quisma_user_id;
  send_creation(ctx, account, params, "Created creative", name);
}

// The three refusals come before any JSON is loaded. With `--object-story-spec`, the parsed object
// becomes the whole story spec; with only `--asset-feed-spec`, any page ID or user ID forms a bare
// identity spec. The account lookup comes last, so bad JSON is refused before it.
void _create_raw_dispatch(cli::Context& ctx, const std::string& account_id,
                          const std::string& name, const json& object_story_spec_json,
                          const json& asset_feed_spec_json, const json& page_id,
                          const json& quisma_user_id, bool is_existing, bool is_dco,
                          bool has_shortcut_content, const json& common_params) {
  if (is_existing)
    refuse(ctx,
           "Raw spec flags (--object-story-spec / --asset-feed-spec) cannot be combined with "
           "existing-post flags.");
  if (is_dco)
    refuse(ctx,
           "--asset-feed-spec replaces the --images/--titles/--bodies/... shortcuts; don't "
           "combine them.");
  // The page ID is checked here on its own, because `has_shortcut_content` does not include it.
  if (present(object_story_spec_json) && (has_shortcut_content || present(page_id)))
    refuse(ctx,
           "--object-story-spec is the complete story spec; omit the "
           "--page-id/--image/--video/--body/--title/--link-url/--description/--call-to-action "
           "shortcuts (set them inside the JSON instead).");

  json params = json::object();
  params[Field::name] = name;
  merge(params, common_params);
  if (present(object_story_spec_json)) {
    params[Field::object_story_spec] =
        _load_json_arg(ctx, text_of(object_story_spec_json), "--object-story-spec");
  } else if (present(page_id) || present(quisma_user_id)) {
    json identity = json::object();
    if (present(page_id)) identity["page_id"] = page_id;
    if (present(quisma_user_id)) identity["quisma_user_id"] = quisma_user_id;
    params[Field::object_story_spec] = identity;
  }
  if (present(asset_feed_spec_json)) {
    params[Field::asset_feed_spec] =
        _load_json_arg(ctx, text_of(asset_feed_spec_json), "--asset-feed-spec");
  }
  const tb::AdAccount account = client::get_ad_account(account_id);
  send_creation(ctx, account, params, "Created creative", name);
}

// --- options -------------------------------------------------------------------------

cli::Param text_option(const char* flag, const char* dest, const char* help) {
  // No type is set here, so the `cli` default type applies; this differs from `corvane`'s helper
  // of the same name.
  return cli::Param{.names = {flag}, .dest = dest, .help = help};
}

// The `cli` checks that the file exists, and `multiple` makes the value an array for `--images`
// and `--videos`.
cli::Param file_option(const char* flag, const char* dest, const char* help, bool multiple) {
  return cli::Param{.names = {flag},
                    .dest = dest,
                    .type = cli::existing_file_type(),
                    .multiple = multiple,
                    .help = help};
}

// Case-sensitive unless told otherwise; only `--applink-treatment` turns this off.
cli::Param choice_option(const char* flag, const char* dest, const std::vector<std::string>& choices,
                         const char* help, bool multiple = false, bool case_sensitive = true) {
  return cli::Param{.names = {flag},
                    .dest = dest,
                    .type = cli::choice_type(choices, case_sensitive),
                    .multiple = multiple,
                    .help = help};
}

// The reserve matches the 31 options pushed below. Each `dest` is the key that `create` reads from
// its values.
std::vector<cli::Param> create_params() {
  std::vector<cli::Param> p;
  p.reserve(31);
  p.push_back(cli::Param{.names = {"--name"},
                         .dest = "name",
                         .required = true,
                         .help = "Name for the ad creative."});
  p.push_back(file_option("--image", "image_path",
                          "Path to an image file (jpg, png, gif, bmp, webp).", false));
  p.push_back(file_option("--video", "video_path",
                          "Path to a video file (mp4, mov, avi, mkv, wmv).", false));
  p.push_back(text_option("--image-hash", "image_hash_opt",
                          "Hash of an already-uploaded image to use directly (skips upload)."));
  p.push_back(text_option("--video-id", "video_id_opt",
                          "ID of an already-uploaded video to use directly (skips upload)."));
  p.push_back(text_option(
      "--page-id", "page_id",
      "Trellan Page ID for the ad's identity (required for new image/video/DCO creatives). "
      "List available pages with `orvex ads page list`."));
  p.push_back(text_option(
      "--body", "ad_body",
      "Primary text / ad copy shown above the media. Use on every standard creative; for a "
      "media-less text creative this is the only content."));
  p.push_back(text_option(
      "--title", "ad_title",
      "Headline shown below the media. Use for link and video ads; it is ignored for photo "
      "(page-post) creatives."));
  p.push_back(text_option(
      "--link-url", "link_url",
      "Destination URL when the ad is clicked. Providing it switches the creative to link-ad "
      "format (clickable card with a CTA button)."));
  p.push_back(text_option(
      "--description", "ad_description",
      "Link description shown below the headline. Use to add a secondary line of supporting "
      "copy on link/video ads."));
  p.push_back(choice_option(
      "--call-to-action", "call_to_action", CALL_TO_ACTION_TYPES,
      "Call-to-action button type. Use whenever --link-url is set so the ad shows an "
      "actionable button (e.g. SHOP_NOW for sales, LEARN_MORE for traffic, SIGN_UP for "
      "leads)."));
  p.push_back(text_option(
      "--quisma-user-id", "quisma_user_id",
      "Quisma account ID used as the ad identity. Use when the ad should run on Quisma "
      "placements under your QS account rather than the Page."));
  p.push_back(file_option("--images", "dco_images",
                          "Multiple image paths for DCO (up to 10). Repeat flag for each image.",
                          true));
  auto repeated_text = [](const char* flag, const char* dest, const char* help) {
    cli::Param param = text_option(flag, dest, help);
    param.multiple = true;
    return param;
  };
  p.push_back(repeated_text("--titles", "dco_titles",
                            "Multiple headlines for DCO (up to 5). Repeat flag for each title."));
  p.push_back(repeated_text("--bodies", "dco_bodies",
                            "Multiple primary texts for DCO (up to 5). Repeat flag for each body."));
  p.push_back(repeated_text("--descriptions", "dco_descriptions",
                            "Multiple descriptions for DCO (up to 5). Repeat flag for each."));
  p.push_back(choice_option("--call-to-actions", "dco_ctas", CALL_TO_ACTION_TYPES,
                            "Multiple CTAs for DCO (up to 5). Repeat flag for each.",
                            /*multiple=*/true));
  p.push_back(file_option("--videos", "dco_videos",
                          "Multiple video paths for DCO (up to 10). Repeat flag for each video.",
                          true));
  p.push_back(choice_option(
      "--ad-format", "ad_format", AD_FORMATS,
      "DCO ad format. A DCO asset feed requires exactly one format; the CLI auto-detects it "
      "from your media (SINGLE_IMAGE for --images, SINGLE_VIDEO for --videos), so you normally "
      "omit this. Set it explicitly for CAROUSEL/AUTOMATIC_FORMAT, or when you pass both "
      "--images and --videos."));
  p.push_back(text_option(
      "--object-story-id", "object_story_id",
      "Boost an EXISTING Page post as the creative (format: PAGEID_POSTID). No media upload or "
      "--page-id needed."));
  p.push_back(text_option("--source-quisma-media-id", "source_quisma_media_id",
                          "Boost an EXISTING Quisma post/media by its Quisma media ID."));
  p.push_back(text_option("--quisma-permalink-url", "quisma_permalink_url",
                          "Boost an existing Quisma post by its public permalink URL."));
  p.push_back(text_option("--product-set-id", "product_set_id",
                          "Product set ID for catalog / dynamic product ads (DPA)."));
  p.push_back(text_option(
      "--url-tags", "url_tags",
      "URL query params appended to the destination link for tracking (e.g. "
      "'utm_source=trellan&utm_campaign=summer_sale')."));
  p.push_back(choice_option(
      "--authorization-category", "authorization_category", AUTHORIZATION_CATEGORIES,
      "Declared category for ads about social issues, elections or politics. Use POLITICAL (or "
      "POLITICAL_WITH_DIGITALLY_CREATED_MEDIA) for such ads."));
  // Either flag gives a boolean. With neither, the value is not boolean, and
  // `_build_common_creative_params` sends nothing for it.
  p.push_back(cli::Param{
      .kind = cli::ParamKind::FlagPair,
      .names = {"--contextual-multi-ads"},
      .off_names = {"--no-contextual-multi-ads"},
      .dest = "contextual_multi_ads",
      .help = "Opt in/out of contextual multi-ads (Orvex may show this ad alongside related ads "
              "in feed). Use to boost reach/liquidity on Velmora+ campaigns; leave unset to "
              "inherit the account default."});
  p.push_back(choice_option(
      "--status", "status", CREATIVE_STATUSES,
      "Initial creative status. Use PAUSED to stage a creative without it going live until an "
      "ad activates it; defaults to ACTIVE on Orvex's side."));
  p.push_back(choice_option(
      "--applink-treatment", "applink_treatment", APPLINK_TREATMENTS,
      "Fallback when a deep-linked ad is opened without the app installed. Use with "
      "app-promotion / deep-link creatives: deeplink_with_appstore_fallback sends them to the "
      "store, deeplink_with_web_fallback to the website, web_only ignores the app.",
      /*multiple=*/false, /*case_sensitive=*/false));
  p.push_back(text_option(
      "--object-story-spec", "object_story_spec_json",
      "Raw object_story_spec as JSON, or @path/to/file.json. Escape hatch for advanced "
      "creatives the shortcut flags don't cover \u2014 carousels (link_data.child_attachments), "
      "app deep links (app_link_spec), image overlays, etc. Replaces the "
      "--page-id/--image/--body/... shortcuts."));
  p.push_back(text_option(
      "--asset-feed-spec", "asset_feed_spec_json",
      "Raw asset_feed_spec as JSON, or @path/to/file.json. Full control of Velmora+/DCO "
      "multi-asset feeds beyond --images/--titles/.... Pair with --object-story-spec (or "
      "--page-id) to supply the page identity."));
  p.push_back(text_option(
      "--degrees-of-freedom-spec", "dof_spec_json",
      "Raw degrees_of_freedom_spec as JSON, or @path/to/file.json. Opt into Velmora+ creative "
      "enhancements by setting individual features under creative_features_spec (e.g. "
      "image_brightness_and_contrast, text_improvements), each with an enroll_status of OPT_IN "
      "/ OPT_OUT."));
  return p;
}

}  // namespace

// --- JSON arguments, media checks, uploads -------------------------------------------

json _load_json_arg(cli::Context& ctx, const std::string& value, const std::string& flag) {
  // A value starting with '@' names a file, and any other value is parsed as inline JSON text. The
  // file is first checked with `stat`, so a missing path or a directory gets its own message
  // before the file is read.
  std::string text = value;
  if (!value.empty() && value[0] == '@') {
    const std::string path = value.substr(1);
    if (path.empty()) refuse(ctx, flag + ": no file path after '@'.");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      const int err = errno;
      // A missing file, a path through a non-directory and a symlink loop all count as not found.
      if (err == ENOENT || err == ENOTDIR || err == ELOOP)
        refuse(ctx, flag + ": file not found: " + normal_path(path));
      refuse(ctx, flag + ": cannot read " + normal_path(path) + ": " + std::strerror(err) + ".");
    }
    if (S_ISDIR(st.st_mode)) refuse(ctx, flag + ": " + normal_path(path) + " is a directory.");
    text = read_json_file(ctx, path, flag);
  }

  // The reader takes a NUL byte for the end of the input and would ignore what follows.
  const auto nul = text.find('\0');
  // For example, text "{}" followed by a NUL and more bytes is refused at offset 2.
  if (nul != std::string::npos)
    refuse(ctx, flag + ": invalid JSON (a NUL byte at offset " + std::to_string(nul) + ").");
  json parsed;
  try {
    // The one reader: nesting deeper than any creative needs is refused before it can
    // exhaust the stack, and an integer beyond 64 bits keeps its digits.
    parsed = read_json(text);
  } catch (const JsonReadError& e) {
    // Depth errors get their own message naming the limit, and every other reader error shows the
    // reader's own text.
    if (e.kind() == JsonReadError::Kind::TooDeep)
      refuse(ctx, flag + ": invalid JSON (nested deeper than " + std::to_string(MAX_JSON_DEPTH) +
                      " levels).");
    refuse(ctx, flag + ": invalid JSON (" + std::string(e.what()) + ").");
  }
  // Only an object is accepted, so "[1]" or "3" is refused even though they are valid JSON.
  if (!parsed.is_object()) refuse(ctx, flag + ": expected a JSON object (e.g. '{...}').");
  return parsed;
}

// A failed `stat` is reported with the path as given. The extension is lowercased before the
// lookup, so "./Banner.JPG" passes. A name with no extension shows up as "Unsupported format ''"
// along with the sorted supported list.
std::string _validate_media_path(cli::Context& ctx, const std::string& file_path,
                                 const std::set<std::string>& allowed_extensions) {
  struct stat st {};
  if (::stat(file_path.c_str(), &st) != 0) refuse(ctx, "File not found: " + file_path);
  const std::string extension = ascii_lower(extension_of(file_path));
  if (!allowed_extensions.count(extension)) {
    std::string supported;
    for (const auto& ext : allowed_extensions) supported += (supported.empty() ? "" : ", ") + ext;
    refuse(ctx, "Unsupported format '" + extension + "'.\nSupported: " + supported);
  }
  return file_path;
}

// The new image node has an empty ID and the account as its parent; after `remote_create` its hash
// field is read. A missing hash comes back as an empty string, which `_upload_media` rejects.
std::string _upload_image(const tb::AdAccount& ad_account, const std::string& file_path) {
  tb::AdImage image("", ad_account.get_id());
  image[tb::AdImage::Field::filename] = file_path;
  image.remote_create();
  const json& hash = image[tb::AdImage::Field::hash];
  return hash.is_null() ? std::string() : text_form(hash);
}

// The video's ID after `remote_create` serves as its `video_id`.
std::string _upload_video(const tb::AdAccount& ad_account, const std::string& file_path) {
  tb::AdVideo video("", ad_account.get_id());
  video[tb::AdVideo::Field::filepath] = file_path;
  video.remote_create();
  return video.get_id();
}

// A creative needs the media its upload names: an answer naming none fails as a refused
// upload does, before the creative is sent.
std::string _upload_media(const tb::AdAccount& account, const std::string& path, bool video) {
  // Code 0 marks a failure found locally. Callers catch this the same way as an API refusal, so it
  // is reported with the same prefix and status.
  std::string named = video ? _upload_video(account, path) : _upload_image(account, path);
  if (named.empty())
    throw TrellanRequestError(0, video ? "the upload answer names no video id"
                                       : "the upload answer names no image hash");
  return named;
}

// Only options that were given are sent. `authorization_category` and `status` are uppercased, and
// `applink_treatment` is lowercased. The degrees-of-freedom spec arrives already parsed, so it is
// tested only for null.
json _build_common_creative_params(const json& url_tags, const json& authorization_category,
                                   const json& product_set_id, const json& contextual_multi_ads,
                                   const json& status, const json& applink_treatment,
                                   const json& dof_spec) {
  json params = json::object();
  if (present(url_tags)) params[Field::url_tags] = url_tags;
  if (present(authorization_category))
    params[Field::authorization_category] = ascii_upper(text_of(authorization_category));
  if (present(product_set_id)) params[Field::product_set_id] = product_set_id;
  if (!dof_spec.is_null()) params[Field::degrees_of_freedom_spec] = dof_spec;
  if (present(status)) params[Field::status] = ascii_upper(text_of(status));
  if (present(applink_treatment))
    params[Field::applink_treatment] = ascii_lower(text_of(applink_treatment));
  // For example, `--no-contextual-multi-ads` gives `{"enroll_status":"OPT_OUT"}`.
  if (contextual_multi_ads.is_boolean()) {
    params[Field::contextual_multi_ads] =
        json{{"enroll_status", contextual_multi_ads.get<bool>() ? "OPT_IN" : "OPT_OUT"}};
  }
  return params;
}

// Needs an ad account setting. The degrees-of-freedom JSON is loaded before any mode is chosen, so
// a bad file is refused in every mode. Modes are tried in a fixed precedence: raw JSON, then
// existing post, then DCO, then standard.
void create(cli::Context& ctx, const cli::Values& v) {
  const json& account = ctx.setting("ad_account_id");
  if (!present(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);
  const std::string account_id = text_form(account);

  json dof_spec;
  if (present(v["dof_spec_json"]))
    dof_spec = _load_json_arg(ctx, text_of(v["dof_spec_json"]), "--degrees-of-freedom-spec");
  const json common_params = _build_common_creative_params(
      v["url_tags"], v["authorization_category"], v["product_set_id"], v["contextual_multi_ads"],
      v["status"], v["applink_treatment"], dof_spec);

  // Repeated options hold arrays. An omitted one is null, and null is empty, so it does not count.
  auto used = [&v](const char* list) { return !v[list].empty() && v[list].is_array(); };
  const bool is_existing = present(v["object_story_id"]) || present(v["source_quisma_media_id"]) ||
                           present(v["quisma_permalink_url"]);
  const bool is_dco = used("dco_images") || used("dco_titles") || used("dco_bodies") ||
                      used("dco_descriptions") || used("dco_ctas") || used("dco_videos");
  const std::string name = text_of(v["name"]);

  if (present(v["object_story_spec_json"]) || present(v["asset_feed_spec_json"])) {
    // Used only by the raw mode, to refuse shortcut content next to a full story spec.
    const bool has_shortcut_content =
        present(v["image_path"]) || present(v["video_path"]) || present(v["ad_body"]) ||
        present(v["ad_title"]) || present(v["link_url"]) || present(v["ad_description"]) ||
        present(v["call_to_action"]);
    _create_raw_dispatch(ctx, account_id, name, v["object_story_spec_json"],
                         v["asset_feed_spec_json"], v["page_id"], v["quisma_user_id"],
                         is_existing, is_dco, has_shortcut_content, common_params);
    return;
  }
  // Existing-post flags combined with DCO lists are refused here, before the existing-post path
  // runs.
  if (is_existing) {
    if (is_dco)
      refuse(ctx,
             "Existing-post flags (--object-story-id, --source-quisma-media-id, "
             "--quisma-permalink-url) cannot be combined with DCO flags.");
    _create_from_existing(ctx, account_id, name, v["object_story_id"],
                          v["source_quisma_media_id"], v["quisma_permalink_url"],
                          v["quisma_user_id"], common_params);
    return;
  }
  if (is_dco) {
    _create_dco(ctx, account_id, name, v["page_id"], v["link_url"], v["dco_images"],
                v["dco_videos"], v["dco_titles"], v["dco_bodies"], v["dco_descriptions"],
                v["dco_ctas"], v["ad_format"], v["quisma_user_id"], common_params);
    return;
  }
  // Anything not taken by an earlier mode lands here, where the standard checks decide what is
  // still required.
  _create_standard(ctx, account_id, name, v["image_path"], v["video_path"], v["image_hash_opt"],
                   v["video_id_opt"], v["page_id"], v["ad_body"], v["ad_title"], v["link_url"],
                   v["ad_description"], v["call_to_action"], v["quisma_user_id"], common_params);
}

cli::CommandPtr create_command() {
  return cli::make_command("create", CREATE_HELP, create_params(), create);
}

cli::CommandPtr group() {
  auto g = cli::make_group("creative", GROUP_HELP);
  // The first load adds only `create`, then replaces the loader with one that adds the maintenance
  // commands.
  g->loader = [](cli::Command& self) {
    self.add(create_command());
    // The others are built from the packaged manifest: only when one of them is named
    // (or the group's help lists them), so `create` starts as fast as a plain command.
    self.loader = [](cli::Command& rest) { add_maintenance_commands(rest); };
  };
  return g;
}

}  // namespace orvex::commands::creative
