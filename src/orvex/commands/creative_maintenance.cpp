/*
 * Provides the maintenance commands of the creative group: a hand-written update, plus list, get
 * and delete, whose commands are built from operations looked up by key and whose work runs in the
 * _legacy_ functions. update checks the ad account setting and conflicting options, reads the
 * stored creative, rebuilds its object_story_spec from the given options and the stored entries,
 * uploads any new media, sends only the changed fields and then shows the creative read back.
 * rebuild_story_spec runs twice, once as a trial before any upload and once with the real hash or
 * id, so a stored spec that is not a map stops the command before an upload is spent. Failures end
 * the process through refuse, api_error or exit status 4.
 */
#include "orvex/commands/creative_maintenance.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "orvex/api/client.h"
#include "orvex/brenlow.h"
#include "orvex/commands/common.h"
#include "orvex/commands/creative.h"
#include "orvex/exit.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::creative {

namespace {

namespace tb = trellan_business;
using tb::TrellanRequestError;
using Field = tb::AdCreative::Field;

const char* const UPDATE_HELP =
    "Update an existing ad creative.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads creative update 123456 --body \"Updated copy\" --title \"New Title\"\n"
    "    orvex ads creative update 123456 --image ./new-banner.jpg\n"
    "\n"
    "\b\n"
    "Only the fields you specify will be updated. Note that Orvex's API\n"
    "has restrictions on which fields can be updated after creation \u2014\n"
    "some changes may require creating a new creative instead.";

// The options listed here match the presence checks that make up has_update in update, so a change
// to one should be made in the other.
const char* const NO_FIELDS_TO_UPDATE =
    "No fields to update. Provide at least one of:\n"
    "  --name, --body, --title, --link-url, --description,\n"
    "  --call-to-action, --image, --image-hash, --video, --video-id, --quisma-user-id, --status";

// Pairs the creative_id argument and the creative label with a factory for AdCreative nodes; it is
// passed to get_node and delete_node for the legacy get and delete.
const NodeKind CREATIVE{"creative_id", "creative", make_node<tb::AdCreative>};

// Changes only the bytes a to z, so "learn_more" becomes "LEARN_MORE" and any non-ASCII byte
// passes through unchanged; used for call-to-action types and the status.
std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The option values that shape object_story_spec; null when not given.
struct StoryOptions {
  // Each field is copied straight from the parsed values, and rebuild_story_spec tests them with
  // present or is_null.
  json body, title, link_url, description, call_to_action, quisma_user_id;
};

// The rebuilt spec, or what of the stored creative could not be read as a map.
struct Rebuilt {
  json spec;
  // Empty on success; otherwise it holds the phrase unreadable_story prints before "is not a JSON
  // object", and spec is left empty.
  std::string not_a_map;
};

// The entry `key` of `map` when it has one (whatever its value), else `fallback`.
json entry_or(const json& map, const char* key, const json& fallback) {
  // A key that holds null yields that null; only a missing key yields the fallback.
  return map.contains(key) ? map[key] : fallback;
}

// A given value wins (the empty text too); else the stored entry when it is filled.
void given_or_stored(json& inner, const char* key, const json& value, const json& stored,
                     const char* stored_key) {
  // The test is is_null, so --body "" writes an empty message over the stored one instead of
  // keeping it.
  if (!value.is_null()) {
    inner[key] = value;
  } else if (truthy(get_or_null(stored, stored_key))) {
    inner[key] = stored[stored_key];
  }
}

// A set value wins (an empty text falls back); else the stored entry when it is filled.
void set_or_stored(json& inner, const char* key, const json& value, const json& stored,
                   const char* stored_key) {
  // Here an empty text does not count as given, so an empty --description or image hash keeps the
  // stored entry.
  if (present(value)) {
    inner[key] = value;
  } else if (truthy(get_or_null(stored, stored_key))) {
    inner[key] = stored[stored_key];
  }
}

// Builds {type, value: {link}}, with the type upper-cased, e.g. "shop_now" becomes "SHOP_NOW";
// value is left out when link is null.
json new_call_to_action(const json& type, const json* link) {
  json cta = json::object();
  cta["type"] = ascii_upper(text_form(type));
  if (link) cta["value"] = json{{"link", *link}};
  return cta;
}

// Used for a read that is not a map and for a response of the wrong shape, so both print the same
// subject.
const char* const READ_CREATIVE = "the creative read from the API";

// The stored spec and the one inner map that the chosen branch reads must be maps: an
// update built from an empty stand-in would replace what is stored.
Rebuilt rebuild_story_spec(const json& existing, const StoryOptions& o, const json& image_hash,
                           const json& video_id) {
  Rebuilt r;
  if (!existing.is_object()) {
    r.not_a_map = READ_CREATIVE;
    return r;
  }
  const json& stored_spec = get_or_null(existing, "object_story_spec");
  json old = json::object();
  // A missing or unfilled spec counts as an empty map, so page_id becomes the empty text and PHOTO
  // is chosen unless an option leads elsewhere.
  if (truthy(stored_spec)) {
    if (!stored_spec.is_object()) {
      r.not_a_map = "its stored object_story_spec";
      return r;
    }
    old = stored_spec;
  }

  json spec = json::object();
  // page_id is always written, either the stored value or the empty text, because the rebuilt spec
  // is sent as one piece.
  spec["page_id"] = entry_or(old, "page_id", "");
  if (present(o.quisma_user_id)) {
    spec["quisma_user_id"] = o.quisma_user_id;
  } else if (old.contains("quisma_user_id")) {
    spec["quisma_user_id"] = old["quisma_user_id"];
  }

  // Order decides: a new video id wins, then stored link_data or a new --link-url, then stored
  // video_data, else photo. E.g. stored {link_data: {...}} with --video-id V gives NEW_VIDEO, and
  // the rebuilt spec holds only video_data, so the old link_data is not sent.
  enum { NEW_VIDEO, LINK, STORED_VIDEO, PHOTO } branch;
  if (present(video_id)) {
    branch = NEW_VIDEO;
  } else if (old.contains("link_data") || present(o.link_url)) {
    branch = LINK;
  } else if (old.contains("video_data")) {
    branch = STORED_VIDEO;
  } else {
    branch = PHOTO;
  }
  // NEW_VIDEO and STORED_VIDEO share video_data, so a new video keeps the old video's message,
  // title and description when no option replaces them.
  const char* key = branch == LINK ? "link_data" : branch == PHOTO ? "photo_data" : "video_data";
  json stored = json::object();
  // Only the inner map of the chosen branch is checked, since it is the only one copied.
  if (old.contains(key)) {
    if (!old[key].is_object()) {
      r.not_a_map = std::string("its stored object_story_spec.") + key;
      return r;
    }
    stored = old[key];
  }

  json inner = json::object();
  switch (branch) {
    case NEW_VIDEO: {
      inner["video_id"] = video_id;
      // A stored message or title is copied even when empty or null, and a missing one becomes the
      // empty text, so both keys are always sent.
      inner["message"] = present(o.body) ? o.body : entry_or(stored, "message", "");
      inner["title"] = present(o.title) ? o.title : entry_or(stored, "title", "");
      set_or_stored(inner, "link_description", o.description, stored, "link_description");
      // A stored image hash and call to action belong to the old video.
      if (present(image_hash)) inner["image_hash"] = image_hash;
      if (present(o.call_to_action)) {
        // The link comes from --link-url or the stored link_url and is put into the new button
        // only when filled.
        const json link = present(o.link_url) ? o.link_url : get_or_null(stored, "link_url");
        inner["call_to_action"] =
            new_call_to_action(o.call_to_action, truthy(link) ? &link : nullptr);
      }
      break;
    }
    case LINK: {
      // link is always written, from --link-url, the stored link or the empty text, and the same
      // value goes into a new call to action.
      const json link = present(o.link_url) ? o.link_url : entry_or(stored, "link", "");
      inner["link"] = link;
      given_or_stored(inner, "message", o.body, stored, "message");
      given_or_stored(inner, "name", o.title, stored, "name");
      given_or_stored(inner, "description", o.description, stored, "description");
      set_or_stored(inner, "image_hash", image_hash, stored, "image_hash");
      // A new --call-to-action replaces the stored button whole rather than merging with it.
      if (present(o.call_to_action)) {
        inner["call_to_action"] = new_call_to_action(o.call_to_action, &link);
      } else if (truthy(get_or_null(stored, "call_to_action"))) {
        inner["call_to_action"] = stored["call_to_action"];
      }
      break;
    }
    case STORED_VIDEO: {
      // The stored video id is kept as it is; a missing one becomes the empty text.
      inner["video_id"] = entry_or(stored, "video_id", "");
      given_or_stored(inner, "message", o.body, stored, "message");
      given_or_stored(inner, "title", o.title, stored, "title");
      given_or_stored(inner, "link_description", o.description, stored, "link_description");
      set_or_stored(inner, "image_hash", image_hash, stored, "image_hash");
      if (present(o.call_to_action)) {
        const json link = present(o.link_url) ? o.link_url : get_or_null(stored, "link_url");
        inner["call_to_action"] =
            new_call_to_action(o.call_to_action, truthy(link) ? &link : nullptr);
      } else if (truthy(get_or_null(stored, "call_to_action"))) {
        inner["call_to_action"] = stored["call_to_action"];
      }
      break;
    }
    case PHOTO:
      // A photo carries only the image hash and a caption taken from --body; --title,
      // --description and --call-to-action are not used here.
      set_or_stored(inner, "image_hash", image_hash, stored, "image_hash");
      given_or_stored(inner, "caption", o.body, stored, "caption");
      break;
  }
  // The rebuilt spec holds exactly one inner map, under the key of the chosen branch.
  spec[key] = std::move(inner);
  r.spec = std::move(spec);
  return r;
}

// Prints which part could not be read as a map and ends the process with status 4, so nothing is
// sent to the API.
[[noreturn]] void unreadable_story(cli::Context& ctx, const std::string& creative_id,
                                   const std::string& what) {
  output::echo_error(ctx, "Cannot update creative '" + creative_id + "': " + what +
                              " is not a JSON object.");
  exit_with(4);
}

// Uploads one media file; a failed upload ends the command with "<Kind> upload failed: ...".
std::string upload(cli::Context& ctx, const tb::AdAccount& account, const json& path,
                   const std::set<std::string>& extensions, bool video) {
  // A missing file or an extension not in the set ends the process with status 2 here, before the
  // upload message is printed.
  const std::string file_path = _validate_media_path(ctx, text_form(path), extensions);
  const std::string file_name = std::filesystem::path(file_path).filename().string();
  cli::echo(ctx, std::string(video ? "Uploading video " : "Uploading image ") + file_name + "...",
            true);
  try {
    return _upload_media(account, file_path, video);
  } catch (const TrellanRequestError& e) {
    output::echo_error(ctx, std::string(video ? "Video" : "Image") +
                                " upload failed: " + terminal_text(e.api_error_message()));
    exit_with(4);
  }
}

// The dest names given here are the keys update reads from its values, so renaming one means
// renaming it there too.
cli::CommandPtr update_command() {
  return cli::make_command(
      "update", UPDATE_HELP,
      {
          positional("creative_id", true),
          option("--name", "name", "New name for the creative."),
          option("--image", "image_path", "New image file to upload and use.",
                 cli::existing_file_type()),
          option("--video", "video_path", "New video file to upload and use.",
                 cli::existing_file_type()),
          option("--image-hash", "image_hash_opt",
                 "Hash of an already-uploaded image to use directly (skips upload)."),
          option("--video-id", "video_id_opt",
                 "ID of an already-uploaded video to use directly (skips upload)."),
          option("--body", "ad_body", "New primary text / ad copy."),
          option("--title", "ad_title", "New headline text."),
          option("--link-url", "link_url", "New destination URL."),
          option("--description", "ad_description", "New link description."),
          option("--call-to-action", "call_to_action", "New call-to-action button type.",
                 cli::choice_type(CALL_TO_ACTION_TYPES)),
          option("--quisma-user-id", "quisma_user_id", "Quisma account ID for Quisma placements."),
          option("--status", "status", "New status for the creative.",
                 cli::choice_type({"ACTIVE", "PAUSED"})),
      },
      update);
}

}  // namespace

void update(cli::Context& ctx, const cli::Values& v) {
  // The account comes first, whatever else is wrong.
  const json& account = ctx.setting("ad_account_id");
  if (!present(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);

  const json& image_path = v["image_path"];
  const json& video_path = v["video_path"];
  // Only these three pairs are refused; --image-hash with --video, or --video-id with --image,
  // both reach rebuild_story_spec.
  if (present(image_path) && present(video_path))
    refuse(ctx, "Provide --image or --video, not both.");
  if (present(image_path) && present(v["image_hash_opt"]))
    refuse(ctx, "Provide --image or --image-hash, not both.");
  if (present(video_path) && present(v["video_id_opt"]))
    refuse(ctx, "Provide --video or --video-id, not both.");

  const StoryOptions story{v["ad_body"],        v["ad_title"],       v["link_url"],
                           v["ad_description"], v["call_to_action"], v["quisma_user_id"]};
  // When set, object_story_spec is rebuilt and sent even without new media.
  const bool story_option_set = present(story.body) || present(story.title) ||
                                present(story.link_url) || present(story.description) ||
                                present(story.call_to_action) || present(story.quisma_user_id);
  const bool has_update = present(v["name"]) || present(image_path) || present(video_path) ||
                          present(v["image_hash_opt"]) || present(v["video_id_opt"]) ||
                          story_option_set || present(v["status"]);
  if (!has_update) refuse(ctx, NO_FIELDS_TO_UPDATE);

  const std::string creative_id = text_form(v["creative_id"]);
  std::optional<tb::AdCreative> creative;
  json existing;
  try {
    client::get_api();
    creative.emplace(creative_id);
    existing = creative->api_get(CREATIVE_FIELDS).to_record();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  } catch (const tb::ResponseShapeError&) {
    // A response without the expected shape is reported as the creative read from the API not
    // being a JSON object.
    unreadable_story(ctx, creative_id, READ_CREATIVE);
  }

  // The account is resolved only after the read succeeds; uploads need it.
  const tb::AdAccount ad_account = client::get_ad_account(text_form(account));

  json params = json::object();
  if (present(v["name"])) params[Field::name] = v["name"];
  if (present(v["status"])) params[Field::status] = ascii_upper(text_form(v["status"]));

  json image_hash = v["image_hash_opt"];
  json video_id = v["video_id_opt"];

  // A stored spec that cannot be rebuilt is found before any upload is spent on it.
  if (story_option_set || present(image_path) || present(video_path) || present(image_hash) ||
      present(video_id)) {
    // Any present value serves: it makes the trial see an image hash or video id, so it picks the
    // same branch and checks the same stored map as the rebuild after the upload.
    const json pending = "pending";
    const Rebuilt trial = rebuild_story_spec(existing, story,
                                             present(image_path) ? pending : image_hash,
                                             present(video_path) ? pending : video_id);
    if (!trial.not_a_map.empty()) unreadable_story(ctx, creative_id, trial.not_a_map);
  }

  if (present(image_path))
    image_hash = upload(ctx, ad_account, image_path, SUPPORTED_IMAGE_EXTENSIONS, false);
  if (present(video_path))
    video_id = upload(ctx, ad_account, video_path, SUPPORTED_VIDEO_EXTENSIONS, true);

  // With only --name or --status given, object_story_spec is not sent and the stored one is left
  // as it is.
  const bool content_fields_changed =
      present(image_hash) || present(video_id) || story_option_set;
  if (content_fields_changed) {
    Rebuilt rebuilt = rebuild_story_spec(existing, story, image_hash, video_id);
    if (!rebuilt.not_a_map.empty()) unreadable_story(ctx, creative_id, rebuilt.not_a_map);
    params[Field::object_story_spec] = std::move(rebuilt.spec);
  }

  if (params.empty()) refuse(ctx, "No changes to apply.");

  try {
    // Success is announced only after api_update returns; a refused update goes to
    // api_error_with_user_message.
    creative->api_update(params);
  } catch (const TrellanRequestError& e) {
    api_error_with_user_message(ctx, e);
  }
  output::echo_success(ctx, "Updated creative '" + creative_id + "'.");

  json record;
  try {
    // The read-back shows what the API now holds, in CREATIVE_COLUMNS.
    record = creative->api_get(CREATIVE_FIELDS).to_record();
  } catch (const TrellanRequestError&) {
    // The update stands; what was sent is shown instead.
    record = params;
  } catch (const tb::ResponseShapeError&) {
    // A read-back of the wrong shape also falls back to the fields that were sent.
    record = params;
  }
  // The single record is wrapped in an array so render gets the same shape as a listing.
  output::render(ctx, json::array({record}), output::output_format(ctx), CREATIVE_COLUMNS);
}

void _legacy_list(cli::Context& ctx, const cli::Values& values) {
  // With no --fields, CREATIVE_FIELDS is requested and CREATIVE_COLUMNS is shown; given fields
  // serve as both the request and the columns.
  const auto fields = output::parse_fields(values["fields"]);
  const json& account = ctx.setting("ad_account_id");
  if (!present(account)) refuse(ctx, client::NO_AD_ACCOUNT_ERROR);
  json records;
  try {
    auto ad_account = client::get_ad_account(text_form(account));
    // --limit goes into the request's limit parameter as it was given.
    records = ad_account
                  .get_ad_creatives(or_default(fields, CREATIVE_FIELDS),
                                    json{{"limit", values["limit"]}})
                  .records();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, records, output::output_format(ctx), or_default(fields, CREATIVE_COLUMNS));
}

void _legacy_get(cli::Context& ctx, const cli::Values& values) {
  get_node(ctx, values, CREATIVE, CREATIVE_FIELDS, CREATIVE_COLUMNS);
}

void _legacy_delete(cli::Context& ctx, const cli::Values& values) {
  delete_node(ctx, values, CREATIVE, "");
}

void add_maintenance_commands(cli::Command& g) {
  using brenlow::LegacyHandler;
  // update is hand-written; list, get and delete are each built from the operation fetched by key,
  // paired with a LegacyHandler naming the options its _legacy_ function reads.
  g.add(update_command());
  // Each command is attached before the next operation is fetched.
  g.add(brenlow::build_read_command(quillon::get_operation("AdAccount:GET:adcreatives"),
                                    LegacyHandler{{"fields", "limit"}, _legacy_list}));
  g.add(brenlow::build_read_command(quillon::get_operation("AdCreative:GET:#get"),
                                    LegacyHandler{{"fields", "creative_id"}, _legacy_get}));
  g.add(brenlow::build_delete_command(quillon::get_operation("AdCreative:DELETE:#delete"),
                                      LegacyHandler{{"force", "creative_id"}, _legacy_delete}));
}

}  // namespace orvex::commands::creative
