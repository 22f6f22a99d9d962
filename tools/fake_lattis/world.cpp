/*
 * An in-memory fake of a graph API. Nodes are JSON objects keyed by id, and each parent keeps
 * ordered child lists per edge name. get reads a node, pages an edge list with position cursors,
 * or answers fixed metrics. post updates a node, or creates a child and links it under one or more
 * parents. remove drops a node and every mention of it in edge lists. reset rebuilds the built-in
 * seed plus remembered seeds and restarts the id counter, so created ids repeat after each reset.
 * Free helpers decode forms, percent-code text, split `fields` and shape error bodies.
 */
#include "world.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace fake_lattis {

namespace {

// Page size used when `limit` is absent, zero or negative.
constexpr int DEFAULT_LIMIT = 25;
// A cursor is this prefix plus a position in the edge's list of children that still exist.
const char* const CURSOR_PREFIX = "cur_";

// Edges whose creation links existing objects instead of making a node.
bool is_association_edge(const std::string& edge) {
  return edge == "assigned_users" || edge == "shared_accounts" || edge == "external_event_sources";
}

// With no fields the whole node is returned. Otherwise `id` comes first (ordered_json keeps
// insertion order), followed by the requested fields the node has; missing ones are left out, not
// nulled. Example: fields name,x on act_2 give {"id":"act_2","name":"Second Account"}.
json filtered(const json& node, const std::vector<std::string>& fields) {
  if (fields.empty()) return node;
  json out = json::object();
  if (node.contains("id")) out["id"] = node["id"];
  for (const auto& f : fields) {
    if (f != "id" && node.contains(f)) out[f] = node[f];
  }
  return out;
}

// Linear scan that returns nullptr when absent; the pointer refers into `params` and lives as long
// as it does.
const std::string* find_param(const Params& params, const std::string& name) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : params) {
    if (k == name) found = &v;  // the last one wins
  }
  return found;
}

// Posted parameters become attributes; `id` names the node and `fields` only asks for an answer.
void store_params(json& node, const Params& params) {
  // Each pair overwrites the attribute of that name, so a repeated key keeps its last value.
  for (const auto& [k, v] : params) {
    if (k != "id" && k != "fields") node[k] = stored_value(v);
  }
}

// Read-after-write: a write that names `fields` also answers with the written node's id and
// those fields, after the usual answer keys. An empty list names only the id.
void add_read_after_write(json& answer, const json& node, const std::string& fields_text) {
  const std::vector<std::string> fields = split_fields(fields_text);
  // `value` yields null when the node has no id; merged keys overwrite existing answer keys in
  // place, so a creation's `id` keeps its position.
  json read = fields.empty() ? json{{"id", node.value("id", json())}} : filtered(node, fields);
  for (const auto& [k, v] : read.items()) answer[k] = v;
}

// 404 with code 100 and the default GraphMethodException type.
Answer not_found(const std::string& verb, const std::string& id) {
  return error_answer(404,
                      "Unsupported " + verb + " request. Object with ID '" + id +
                          "' does not exist, cannot be loaded due to missing permissions, or does "
                          "not support this operation.",
                      100);
}

// FNV-1a over the raw bytes, printed as 16 lowercase hex digits; identical content always gives
// the identical hash.
std::string fnv_hex(const std::string& data) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Room for 16 hex digits plus the terminator.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

Answer error_answer(int status, const std::string& message, int code, const std::string& type) {
  return {status, {{"error", {{"message", message}, {"type", type}, {"code", code}, {"fbtrace_id", "FAKE"}}}}};
}

// Only text starting with [ or { is tried as JSON. Parsing without exceptions marks bad input as
// discarded, so "[1,2" stays a string, and "5" stays the string "5", not a number.
json stored_value(const std::string& text) {
  if (!text.empty() && (text.front() == '[' || text.front() == '{')) {
    json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return text;
}

// Commas split only at depth zero, so commas inside braces or parentheses stay in one piece. Each
// piece is cut at its first {, . or ( and trimmed of spaces. Example: "name,
// adsets{id,name},ads.limit(2)" gives name, adsets, ads. Empty pieces are dropped, so "" gives an
// empty list.
std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  auto flush = [&] {
    std::string name = cur.substr(0, cur.find_first_of("{.("));
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (!name.empty()) out.push_back(name);
    cur.clear();
  };
  for (char c : text) {
    if (c == '{' || c == '(') ++depth;
    // A closer without an opener is ignored, keeping depth from going negative.
    if ((c == '}' || c == ')') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      flush();
    } else {
      cur += c;
    }
  }
  // The last piece has no trailing comma, so it is flushed here.
  flush();
  return out;
}

std::string percent_decode(const std::string& text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a % followed by two hex digits is decoded; "%4" at the end or "%zz" is copied
    // literally.
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // Example: "%2C" gives 2*16+12 = 44, a comma.
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Unreserved characters pass through; every other byte becomes %XX in uppercase, so a space is
// %20, never '+'. Example: "a b,c" gives "a%20b%2Cc".
std::string percent_encode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // `c` is unsigned char, so isalnum gets a value in its allowed range.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Splits on '&' before decoding, so an encoded & or = in a value stays in it. Empty pairs
// ("a=1&&b=2") are skipped, a pair without '=' gets an empty value, and only the first '=' splits,
// so "a=b=c" gives value "b=c".
Params parse_form(const std::string& text) {
  Params out;
  std::size_t start = 0;
  // The loop runs through the piece ending at text.size(), then stops once start passes it.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string key = eq == std::string::npos ? pair : pair.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      out.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    start = end + 1;
  }
  return out;
}

World::World() { reset(); }

// Seeds replay in load order: later seeds replace whole nodes and append to edge lists.
void World::reset() {
  nodes_.clear();
  edges_.clear();
  // Created ids count up from here again after every reset.
  next_id_ = 900001;
  seed_builtin();
  // Passing false keeps the replay from appending the seed to extra_seeds_ a second time.
  for (const auto& seed : extra_seeds_) load(seed, false);
}

// The built-in world; tools/fake_lattis/README.md lists it.
void World::seed_builtin() {
  json seed = json::parse(R"({
    "nodes": {
      "me": {"id": "10", "name": "Fake User"},
      "act_1": {"id": "act_1", "account_id": "1", "name": "Main Account", "account_status": 1,
                "currency": "USD", "timezone_name": "America/New_York", "amount_spent": "12345",
                "business": {"id": "100", "name": "Fake Business"}},
      "act_2": {"id": "act_2", "account_id": "2", "name": "Second Account", "account_status": 2,
                "currency": "EUR", "timezone_name": "Europe/Berlin", "amount_spent": "0"},
      "100": {"id": "100", "name": "Fake Business"},
      "200": {"id": "200", "name": "Owned Page", "category": "Brand",
              "access_token": "PAGETOKEN200abcdefghijk9876"},
      "201": {"id": "201", "name": "Shared Page", "category": "Community",
              "access_token": "123456789012"},
      "202": {"id": "202", "name": "Client Page", "category": "Shop",
              "access_token": "abcdefghijklm"},
      "203": {"id": "203", "name": "Tokenless Page", "category": "Blog"},
      "300": {"id": "300", "name": "Spring Sale", "objective": "OUTCOME_SALES", "status": "PAUSED",
              "daily_budget": "5000", "account_id": "1"},
      "400": {"id": "400", "name": "Spring Sale - Adults", "campaign_id": "300", "status": "PAUSED",
              "daily_budget": "2000", "billing_event": "IMPRESSIONS",
              "optimization_goal": "LINK_CLICKS", "account_id": "1"},
      "500": {"id": "500", "name": "Spring Sale - Ad", "adset_id": "400", "campaign_id": "300",
              "status": "PAUSED", "account_id": "1"},
      "600": {"id": "600", "name": "Fake Catalog", "vertical": "commerce", "product_count": 2,
              "feed_count": 0, "business": {"id": "100", "name": "Fake Business"}},
      "700": {"id": "700", "retailer_id": "sku_1", "name": "Sneaker", "description": "Running shoe",
              "url": "https://example.com/p/sneaker", "image_url": "https://example.com/img/sneaker.jpg",
              "brand": "Fleetfoot", "category": "Shoes", "availability": "in stock", "condition": "new",
              "price": "2999", "currency": "USD"},
      "701": {"id": "701", "retailer_id": "sku_2", "name": "Sandal", "availability": "out of stock",
              "condition": "new", "price": "1999", "currency": "USD"}
    },
    "edges": {
      "me": {"adaccounts": ["act_1", "act_2"]},
      "100": {"owned_pages": ["200", "201"], "client_pages": ["202", "201", "203"],
              "owned_ad_accounts": ["act_1"], "owned_product_catalogs": ["600"]},
      "600": {"products": ["700", "701"]},
      "act_1": {"campaigns": ["300"], "adsets": ["400"], "ads": ["500"]},
      "300": {"adsets": ["400"], "ads": ["500"]},
      "400": {"ads": ["500"]}
    }
  })");
  load(seed, false);
  // Product feeds and sets of catalog 600.
  load(json::parse(R"({
    "nodes": {
      "610": {"id": "610", "name": "Daily Feed", "feed_type": "PRODUCTS", "country": "US",
              "default_currency": "USD", "encoding": "UTF8", "file_name": "daily.csv",
              "product_count": 2, "created_time": "2026-01-10T08:00:00+0000",
              "schedule": {"interval": "DAILY", "hour": 3}},
      "620": {"id": "620", "name": "All Products", "product_count": 2, "retailer_id": "set-all",
              "filter": {"retailer_id": {"is_any": ["sku_1", "sku_2"]}},
              "product_catalog": {"id": "600", "name": "Fake Catalog"}},
      "621": {"id": "621", "name": "In Stock", "product_count": 1,
              "filter": {"availability": {"eq": "in stock"}}}
    },
    "edges": {
      "600": {"product_feeds": ["610"], "product_sets": ["620", "621"]}
    }
  })"), false);
  // The ad account's studies and recommendations.
  load(json::parse(R"({
    "nodes": {
      "1600": {"id": "1600", "name": "Q4 Lift", "type": "LIFT", "start_time": "2026-10-01T00:00:00+0000",
              "end_time": "2026-12-31T00:00:00+0000"},
      "1610": {"id": "1610", "recommendations": [
        {"type": "BUDGET_LIMITED", "recommendation_stage": "MID_FLIGHT", "opportunity_score_lift": 4.5,
         "recommendation_content": {"body": "Raise the daily budget of Spring Sale.", "lift_estimate": "12%"}}]}
    },
    "edges": {"act_1": {"impacting_ad_studies": ["1600"], "recommendations": ["1610"]}}
  })"), false);
}

// A node without `id` takes its key as id. An existing node is replaced as a whole, while edges
// are only appended, so loading the same seed twice doubles its edge entries.
void World::load(const json& seed, bool remember) {
  if (seed.contains("nodes")) {
    for (const auto& [id, node] : seed["nodes"].items()) {
      json n = node;
      if (!n.contains("id")) n["id"] = id;
      nodes_[id] = n;
    }
  }
  if (seed.contains("edges")) {
    for (const auto& [parent, edges] : seed["edges"].items()) {
      for (const auto& [edge, children] : edges.items()) {
        auto& list = edges_[parent][edge];
        // get<std::string> throws on a non-string child.
        for (const auto& child : children) list.push_back(child.get<std::string>());
      }
    }
  }
  if (remember) extra_seeds_.push_back(seed);
}

std::string World::new_id() { return std::to_string(next_id_++); }

// Creates the parent and edge entries on demand and appends without checking for duplicates.
void World::link(const std::string& parent, const std::string& edge, const std::string& child) {
  edges_[parent][edge].push_back(child);
}

// Existence is checked first, so an unknown id is a 404 even for insights. An insights answer
// ignores the id. Any path that is not two parts long answers the node itself.
Answer World::get(const std::vector<std::string>& path, const Params& params, const std::string& next_base) {
  const std::string& id = path[0];
  if (!has_node(id)) return not_found("get", id);
  if (path.size() == 2 && path[1] == "insights") return insights(params);
  if (path.size() == 2) return read_edge(id, path[1], params, next_base);
  const std::string* fields = find_param(params, "fields");
  return {200, filtered(nodes_[id], fields ? split_fields(*fields) : std::vector<std::string>{})};
}

Answer World::read_edge(const std::string& parent, const std::string& edge, const Params& params,
                        const std::string& next_base) {
  // The whole text must be an integer: "10x" fails the used-length check, and out-of-range values
  // throw. Both give the same 400.
  int limit = DEFAULT_LIMIT;
  if (const std::string* text = find_param(params, "limit")) {
    try {
      std::size_t used = 0;
      limit = std::stoi(*text, &used);
      if (used != text->size()) throw std::invalid_argument("limit");
    } catch (const std::exception&) {
      return error_answer(400, "(#100) Param limit must be an integer", 100, "OAuthException");
    }
    if (limit <= 0) limit = DEFAULT_LIMIT;
  }
  std::size_t start = 0;
  // The cursor must start with the prefix and the rest must parse as an unsigned number, or the
  // answer is a 400.
  if (const std::string* after = find_param(params, "after")) {
    bool ok = after->rfind(CURSOR_PREFIX, 0) == 0;
    if (ok) {
      try {
        start = std::stoul(after->substr(std::string(CURSOR_PREFIX).size()));
      } catch (const std::exception&) {
        ok = false;
      }
    }
    if (!ok) return error_answer(400, "(#100) Invalid cursor", 100, "OAuthException");
  }
  const std::string* fields_text = find_param(params, "fields");
  std::vector<std::string> fields = fields_text ? split_fields(*fields_text) : std::vector<std::string>{};

  // Children whose node no longer exists are skipped, and cursor positions count only the children
  // kept.
  std::vector<std::string> children;
  auto pit = edges_.find(parent);
  if (pit != edges_.end()) {
    auto eit = pit->second.find(edge);
    if (eit != pit->second.end()) {
      for (const auto& child : eit->second) {
        if (has_node(child)) children.push_back(child);
      }
    }
  }
  json data = json::array();
  // Example: 3 children, limit 2, start 0 give end 2, an after cursor of cur_2 and a next link.
  // From cur_2, end is min(3,4)=3, with no next link. A start past the end yields an empty page.
  std::size_t end = std::min(children.size(), start + static_cast<std::size_t>(limit));
  for (std::size_t i = start; i < end; ++i) data.push_back(filtered(nodes_[children[i]], fields));
  json answer = {{"data", data}};
  // An empty page carries no `paging` key at all.
  if (!data.empty()) {
    std::string after = CURSOR_PREFIX + std::to_string(end);
    answer["paging"] = {{"cursors", {{"before", CURSOR_PREFIX + std::to_string(start)}, {"after", after}}}};
    if (end < children.size()) {
      std::string query;
      // The next link repeats every other parameter in its original order, re-encoded, minus the
      // old cursor and the token. For example, limit=2 gives
      // next_base/100/client_pages?limit=2&after=cur_2.
      for (const auto& [k, v] : params) {
        if (k == "after" || k == "access_token") continue;
        query += percent_encode(k) + "=" + percent_encode(v) + "&";
      }
      query += "after=" + after;
      answer["paging"]["next"] =
          next_base + "/" + percent_encode(parent) + "/" + percent_encode(edge) + "?" + query;
    }
  }
  return {200, answer};
}

// One row of made-up metrics: the requested fields (known metrics get fixed figures, others
// "0") and the reporting dates.
Answer World::insights(const Params& params) {
  static const std::map<std::string, std::string> figures = {
      {"spend", "123.45"}, {"impressions", "10000"}, {"clicks", "250"},
      {"ctr", "2.5"},      {"cpc", "0.49"},          {"reach", "8000"},
  };
  json row = json::object();
  const std::string* fields = find_param(params, "fields");
  for (const auto& f : fields ? split_fields(*fields) : std::vector<std::string>{}) {
    auto it = figures.find(f);
    // Unknown metrics read "0", and every figure is a string.
    row[f] = it == figures.end() ? "0" : it->second;
  }
  row["date_start"] = "2026-11-17";
  row["date_stop"] = "2026-12-16";
  // A single row with no paging; parameters other than `fields` are ignored.
  return {200, {{"data", json::array({row})}}};
}

Answer World::post(const std::vector<std::string>& path, const Params& params) {
  const std::string& id = path[0];
  if (!has_node(id)) return not_found("post", id);
  const std::string* fields = find_param(params, "fields");
  // A one-part path updates the node in place and answers success.
  if (path.size() == 1) {
    json& node = nodes_[id];
    store_params(node, params);
    json answer = {{"success", true}};
    if (fields) add_read_after_write(answer, node, *fields);
    return {200, answer};
  }
  const std::string& edge = path[1];
  // Association edges answer success and store nothing.
  if (is_association_edge(edge)) return {200, {{"success", true}}};
  std::string child = new_id();
  json node = {{"id", child}};
  store_params(node, params);
  nodes_[child] = node;
  link(id, edge, child);
  // A child named with another parent (campaign_id of an ad set, say) is listed there too.
  for (const auto& [k, v] : params) {
    // A parameter ending in _id whose value names another existing node also links the child
    // there. Example: POST /act_1/adsets with campaign_id=300 lists the new node under act_1 and
    // 300. The bare key "_id" is excluded by the length check.
    if (k.size() > 3 && k.compare(k.size() - 3, 3, "_id") == 0 && v != id && has_node(v)) link(v, edge, child);
  }
  json answer = {{"id", child}};
  if (fields) add_read_after_write(answer, node, *fields);
  return {200, answer};
}

Answer World::remove(const std::vector<std::string>& path, const Params& params) {
  const std::string& id = path[0];
  if (!has_node(id)) return not_found("delete", id);
  // Deleting on an edge path answers success and changes nothing.
  if (path.size() == 2) return {200, {{"success", true}}};
  nodes_.erase(id);
  for (auto& [parent, edges] : edges_) {
    // Removes the id from every edge list. Its own outgoing edges go next, but the child nodes
    // themselves stay.
    for (auto& [edge, children] : edges) std::erase(children, id);
  }
  edges_.erase(id);
  return {200, {{"success", true}}};
}

Answer World::upload_image(const std::string& account, const std::string& filename, const std::string& content) {
  if (!has_node(account)) return not_found("post", account);
  std::string hash = fnv_hex(content);
  // The id depends only on account and content, so uploading the same bytes again overwrites that
  // node and appends its id to adimages again.
  std::string id = account + ":" + hash;
  nodes_[id] = {{"id", id}, {"hash", hash}, {"name", filename}};
  link(account, "adimages", id);
  return {200, {{"hash", hash}}};
}

Answer World::upload_video(const std::string& account, const std::string& filename, const Params& params) {
  if (!has_node(account)) return not_found("post", account);
  std::string id = new_id();
  // `filename` is set before the parameters are stored, so a posted filename parameter overrides
  // it.
  json node = {{"id", id}, {"filename", filename}};
  store_params(node, params);
  nodes_[id] = node;
  link(account, "advideos", id);
  return {200, {{"id", id}}};
}

}  // namespace fake_lattis
