/*
 * Implements node reads and writes, paged edge listings and file uploads on top of Api::call.
 * Every Node request goes to path segments {id} or {id, edge}. Object reads and writes pass
 * through object_answer, so a non-object answer raises ResponseShapeError before any caller can
 * use it. An edge read returns a Cursor, which requests its first page in the constructor and
 * later pages from next() while may_fetch_more allows. One warning handler is stored for the whole
 * process; set_warning_handler replaces it.
 */
#include "trellan_business/nodes.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace trellan_business {

const char* const NODE_RESPONSE_NOT_OBJECT = "Lattis API node response is not an object";
const char* const WRITE_RESPONSE_NOT_OBJECT = "Lattis API write response is not an object";
const char* const COLLECTION_MISSING_DATA =
    "Lattis API collection response is missing a data array";
// The "100 pages" in this text must stay equal to MAX_PAGES_WITHOUT_LIMIT below.
const char* const LISTING_CUT_WARNING = "stopped after 100 pages; later results were not read.";

namespace {

// Without a limit, a listing stops after this many pages.
constexpr std::size_t MAX_PAGES_WITHOUT_LIMIT = 100;

// A function-local static is built on first use and shared by every cursor; until
// set_warning_handler runs it is empty, and warnings are dropped.
WarningHandler& warning_handler() {
  static WarningHandler handler;
  return handler;
}

// The answer as a record: anything but a JSON object ends here, before a caller reports
// success on it.
json object_answer(const Response& response, const char* not_an_object) {
  json answer = response.json_body();
  if (!answer.is_object()) throw ResponseShapeError(not_an_object);
  return answer;
}

// Params that are not an object, such as the default nullptr, become an empty object. Fields
// {"id","name"} give fields=id,name and replace any "fields" already in params; an empty list
// leaves params as they were.
json with_fields(const json& params, const std::vector<std::string>& fields) {
  json out = params.is_object() ? params : json::object();
  if (!fields.empty()) {
    std::string joined = fields.front();
    for (size_t i = 1; i < fields.size(); ++i) joined += "," + fields[i];
    out["fields"] = joined;
  }
  return out;
}

// "/tmp/a/pic.png" gives "pic.png"; a path with no slash is returned whole.
std::string basename_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void set_warning_handler(WarningHandler handler) { warning_handler() = std::move(handler); }

// --- ApiObject ---------------------------------------------------------------------

ApiObject::ApiObject() : data_(json::object()) {}
ApiObject::ApiObject(json data) : data_(std::move(data)) {}

// Returns a copy of the entry; an answer that is not an object always yields `fallback`.
json ApiObject::get(const std::string& key, const json& fallback) const {
  if (data_.is_object()) {
    auto it = data_.find(key);
    if (it != data_.end()) return *it;
  }
  return fallback;
}

bool ApiObject::contains(const std::string& key) const {
  return data_.is_object() && data_.contains(key);
}

// --- Cursor ------------------------------------------------------------------------

Cursor::Cursor(Api& api, std::vector<std::string> segments, json params)
    : api_(&api), segments_(std::move(segments)), params_(std::move(params)) {
  // Params must be an object so that fetch can add "after". Only an integer "limit" counts: a
  // string "5" leaves the cursor unlimited, under the 100-page guard.
  if (!params_.is_object()) params_ = json::object();
  const json& limit = orvex::get_or_null(params_, "limit");
  if (limit.is_number_integer()) limit_ = limit.get<long long>();
  // The first page is requested here, so making a cursor can raise TrellanRequestError or
  // CollectionError.
  fetch(std::nullopt);
}

// The `after` cursor is recorded before the request, so a server that returns it again cannot
// start a loop. pages_ counts a request even when its answer then fails the shape checks.
void Cursor::fetch(const std::optional<std::string>& after) {
  json params = params_;
  if (after) {
    params["after"] = *after;
    seen_cursors_.insert(*after);
  }
  json answer = api_->call("GET", segments_, params).json_body();
  ++pages_;
  if (!answer.is_object()) throw CollectionError();
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) throw CollectionError();
  page_ = std::move(*data);
  pos_ = 0;
  const json& paging = orvex::get_or_null(answer, "paging");
  const json& next = orvex::get_or_null(paging, "next");
  has_next_ = !next.is_null();
  const json& cursor = orvex::get_or_null(orvex::get_or_null(paging, "cursors"), "after");
  // A missing or non-string cursor leaves after_ empty, which ends paging.
  after_ = cursor.is_string() ? cursor.get<std::string>() : "";
}

bool Cursor::may_fetch_more() {
  // With a limit of 0 or less this test is true at once, so only the first page is ever read.
  if (limit_ && static_cast<long long>(yielded_) >= *limit_) return false;
  // An empty page ends the listing, so a server that keeps handing out cursors
  // without data cannot keep us looping.
  if (page_.empty()) return false;
  if (!has_next_ || after_.empty() || seen_cursors_.count(after_)) return false;
  // The page guard applies only without a limit. cut_ makes the warning appear once even if this
  // is asked again.
  if (!limit_ && pages_ >= MAX_PAGES_WITHOUT_LIMIT) {
    // More was announced: a cut listing must not pass for a whole one.
    if (!cut_ && warning_handler()) warning_handler()(LISTING_CUT_WARNING);
    cut_ = true;
    return false;
  }
  return true;
}

std::optional<ApiObject> Cursor::next() {
  // A limit of 0 or less is left to the server (one page, as sent).
  if (limit_ && *limit_ > 0 && static_cast<long long>(yielded_) >= *limit_) return std::nullopt;
  while (pos_ >= page_.size()) {
    if (!may_fetch_more()) return std::nullopt;
    fetch(after_);
  }
  ++yielded_;
  // The element is moved out of page_, so each one can be taken only once.
  return ApiObject(std::move(page_[pos_++]));
}

json Cursor::records() {
  json out = json::array();
  while (auto item = next()) out.push_back(std::move(*item).to_record());
  return out;
}

// Constructing advances at once, so begin() already pulls the first element and may fetch a page.
// Iterators compare only their cursor pointer, so an exhausted one equals end().
Cursor::iterator::iterator(Cursor* cursor) : cursor_(cursor) { ++*this; }

Cursor::iterator& Cursor::iterator::operator++() {
  if (!cursor_) return *this;
  auto item = cursor_->next();
  if (item) {
    current_ = std::move(*item);
  } else {
    cursor_ = nullptr;
  }
  return *this;
}

// --- Node --------------------------------------------------------------------------

Node::Node(std::string id, Api* api)
    : id_(std::move(id)), api_(api ? api : Api::get_default()), items_(json::object()) {}

// When no connection was set at construction, the default is looked up again at call time.
Api& Node::api() const {
  Api* api = api_ ? api_ : Api::get_default();
  if (!api) throw std::logic_error("no API connection: the client's get_api was not called");
  return *api;
}

// A missing key is inserted as null.
json& Node::operator[](const std::string& key) { return items_[key]; }

ApiObject Node::api_get(const std::vector<std::string>& fields, const json& params) {
  return ApiObject(
      object_answer(api().call("GET", {id_}, with_fields(params, fields)), NODE_RESPONSE_NOT_OBJECT));
}

ApiObject Node::api_update(const json& params) {
  return ApiObject(object_answer(api().call("POST", {id_}, params), WRITE_RESPONSE_NOT_OBJECT));
}

ApiObject Node::api_delete(const json& params) {
  return ApiObject(object_answer(api().call("DELETE", {id_}, params), WRITE_RESPONSE_NOT_OBJECT));
}

// The returned cursor has already sent its first GET.
Cursor Node::edge_get(const std::string& edge, const std::vector<std::string>& fields,
                      const json& params) const {
  return Cursor(api(), {id_, edge}, with_fields(params, fields));
}

ApiObject Node::edge_create(const std::string& edge, const json& params) const {
  return ApiObject(
      object_answer(api().call("POST", {id_, edge}, params), WRITE_RESPONSE_NOT_OBJECT));
}

ApiObject Node::edge_delete(const std::string& edge, const json& params) const {
  return ApiObject(
      object_answer(api().call("DELETE", {id_, edge}, params), WRITE_RESPONSE_NOT_OBJECT));
}

// --- uploads -----------------------------------------------------------------------

AdImage::AdImage(std::string id, std::string parent_id, Api* api)
    : Node(std::move(id), api), parent_id_(std::move(parent_id)) {}

AdImage AdImage::for_parent(const std::string& parent_id, Api* api) {
  return AdImage("", parent_id, api);
}

// The file path is checked before anything is sent; the error carries status 0. This answer is not
// checked with object_answer: a non-object answer gives a null hash and leaves id_ unchanged.
ApiObject AdImage::remote_create() {
  const json& path = orvex::get_or_null(items_, Field::filename);
  if (!path.is_string() || path.get<std::string>().empty())
    throw TrellanRequestError(0, "Invalid request: no image file given");
  const std::string file = path.get<std::string>();
  ApiObject answer(
      api().call("POST", {parent_id_, "adimages"}, nullptr, API_VERSION,
                 {FilePart{"filename", file, basename_of(file)}})
          .json_body());
  // The hash comes at the top level, or per file under "images".
  json hash = answer.get("hash");
  if (hash.is_null()) {
    const json& images = orvex::get_or_null(answer.data(), "images");
    // Only the first entry under "images" is used for the hash.
    if (images.is_object() && !images.empty())
      hash = orvex::get_or_null(images.begin().value(), "hash");
  }
  // The hash item is written even when it is null.
  items_[Field::hash] = hash;
  const json id = answer.get("id");
  if (id.is_string()) id_ = id.get<std::string>();
  return answer;
}

AdVideo::AdVideo(std::string id, std::string parent_id, Api* api)
    : Node(std::move(id), api), parent_id_(std::move(parent_id)) {}

AdVideo AdVideo::for_parent(const std::string& parent_id, Api* api) {
  return AdVideo("", parent_id, api);
}

ApiObject AdVideo::remote_create() {
  const json& path = orvex::get_or_null(items_, Field::filepath);
  if (!path.is_string() || path.get<std::string>().empty())
    throw TrellanRequestError(0, "Invalid request: no video file given");
  const std::string file = path.get<std::string>();
  ApiObject answer(
      api().call("POST", {parent_id_, "advideos"}, nullptr, API_VERSION,
                 {FilePart{"source", file, basename_of(file)}})
          .json_body());
  const json id = answer.get("id");
  if (id.is_string()) {
    id_ = id.get<std::string>();
  } else if (id.is_number()) {
    // A numeric id such as 123 becomes the string "123".
    id_ = id.dump();
  }
  // The id item is set even when the answer carried no id, keeping the previous id_.
  items_[Field::id] = id_;
  return answer;
}

}  // namespace trellan_business
