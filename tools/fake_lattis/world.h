// The fake API's in-memory graph: nodes by id and ordered edge lists.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_lattis {

using json = nlohmann::ordered_json;

/// An answer: HTTP status and JSON body.
struct Answer {
  int status = 200;
  json body;
};

/// Request parameters as decoded texts, in the order received.
using Params = std::vector<std::pair<std::string, std::string>>;

/// {"error": {...}} with the given status.
Answer error_answer(int status, const std::string& message, int code,
                    const std::string& type = "GraphMethodException");

class World {
 public:
  World();

  /// Back to the built-in seed plus the extra seeds loaded so far.
  void reset();
  /// Merges {"nodes": {id: {...}}, "edges": {parent: {edge: [child, ...]}}} into the world.
  /// With `remember`, a later reset() loads it again.
  void load(const json& seed, bool remember);

  Answer get(const std::vector<std::string>& path, const Params& params, const std::string& next_base);
  Answer post(const std::vector<std::string>& path, const Params& params);
  Answer remove(const std::vector<std::string>& path, const Params& params);
  /// Stores an upload under `account`'s edge and answers as the API does.
  Answer upload_image(const std::string& account, const std::string& filename, const std::string& content);
  Answer upload_video(const std::string& account, const std::string& filename, const Params& params);

  bool has_node(const std::string& id) const { return nodes_.count(id) != 0; }

 private:
  void seed_builtin();
  std::string new_id();
  void link(const std::string& parent, const std::string& edge, const std::string& child);
  Answer insights(const Params& params);
  Answer read_edge(const std::string& parent, const std::string& edge, const Params& params,
                   const std::string& next_base);

  std::map<std::string, json> nodes_;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> edges_;
  std::vector<json> extra_seeds_;
  long long next_id_ = 0;
};

/// A posted value as stored: JSON lists and maps decoded, every other value kept as text.
json stored_value(const std::string& text);
/// Field names of a `fields` parameter (top-level commas; "a{b}" and "a.limit(1)" name "a").
std::vector<std::string> split_fields(const std::string& text);
/// Percent-decoding; `plus_is_space` for form and query texts.
std::string percent_decode(const std::string& text, bool plus_is_space);
std::string percent_encode(const std::string& text);
/// "a=1&b=2" into decoded pairs.
Params parse_form(const std::string& text);

}  // namespace fake_lattis
