// Node objects of the SDK: reads, updates, deletes, edge reads and edge creations.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trellan_business/api.h"

namespace trellan_business {

/// An answer of the API: a record (usually a JSON object) with lookups.
class ApiObject {
 public:
  ApiObject();
  explicit ApiObject(json data);
  /// The answer as received.
  const json& data() const { return data_; }
  /// The answer as a plain record: a copy, or moved out of an ApiObject about to go.
  json to_record() const& { return data_; }
  json to_record() && { return std::move(data_); }
  /// The entry `key`, or `fallback` when the answer lacks it.
  json get(const std::string& key, const json& fallback = nullptr) const;
  bool contains(const std::string& key) const;

 private:
  json data_;
};

/// Texts of answers of the wrong shape; the executor reports the same ones.
extern const char* const NODE_RESPONSE_NOT_OBJECT;
extern const char* const WRITE_RESPONSE_NOT_OBJECT;
extern const char* const COLLECTION_MISSING_DATA;

/// An answer of the wrong shape. Not a request error: no command catches it, so the run
/// ends as the executor's own error ends it ("Error: <text>", status 1).
struct ResponseShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A collection answer without a "data" list: the listing cannot be read.
struct CollectionError : ResponseShapeError {
  CollectionError() : ResponseShapeError(COLLECTION_MISSING_DATA) {}
};

/// Said when a listing without a limit stops at the page guard while the API announced more.
extern const char* const LISTING_CUT_WARNING;

/// Receives the SDK's warnings; the host prints them through its output layer. Without one
/// they are dropped: the SDK never writes to the terminal itself.
using WarningHandler = std::function<void(const std::string&)>;
void set_warning_handler(WarningHandler handler);

/// An edge read: the first page is requested when the cursor is made, further pages
/// (with after=<cursor>) while iterating. Iterating may raise TrellanRequestError, and
/// CollectionError for an answer without a "data" list. Given a positive limit it yields
/// at most that many elements; without one it reads at most 100 pages, and says so through
/// the warning handler (once) when the API announced more.
class Cursor {
 public:
  Cursor(Api& api, std::vector<std::string> segments, json params);

  /// Pulls the next element, fetching a page when needed; none at the end.
  std::optional<ApiObject> next();
  /// Iterates to the end and returns every element as a record (a JSON array).
  json records();
  /// Requests sent so far (for tests and diagnostics).
  std::size_t pages_fetched() const { return pages_; }
  /// The page guard stopped the listing while the API announced more.
  bool cut() const { return cut_; }

  class iterator {
   public:
    using value_type = ApiObject;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(Cursor* cursor);
    const ApiObject& operator*() const { return current_; }
    const ApiObject* operator->() const { return &current_; }
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return cursor_ == other.cursor_; }
    bool operator!=(const iterator& other) const { return cursor_ != other.cursor_; }

   private:
    Cursor* cursor_ = nullptr;
    ApiObject current_;
  };
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  void fetch(const std::optional<std::string>& after);
  bool may_fetch_more();

  Api* api_;
  std::vector<std::string> segments_;
  json params_;
  std::optional<long long> limit_;
  json page_;                // the "data" array of the current page
  std::size_t pos_ = 0;
  std::size_t yielded_ = 0;
  std::size_t pages_ = 0;
  bool has_next_ = false;    // the last answer carried paging.next
  std::string after_;        // its paging.cursors.after
  std::set<std::string> seen_cursors_;
  bool cut_ = false;
};

/// Common base of the node classes: a node id and the connection it talks through.
/// Without an explicit connection a node uses the SDK's default (set by the client).
class Node {
 public:
  explicit Node(std::string id, Api* api = nullptr);
  virtual ~Node() = default;

  const std::string& get_id() const { return id_; }
  /// Reads the node once (GET <id>?fields=a,b). An answer that is not a JSON object
  /// raises ResponseShapeError (NODE_RESPONSE_NOT_OBJECT), as do the writes below
  /// (WRITE_RESPONSE_NOT_OBJECT): nothing is built on an answer that cannot be a record.
  ApiObject api_get(const std::vector<std::string>& fields = {}, const json& params = nullptr);
  /// Updates the node (POST <id>).
  ApiObject api_update(const json& params);
  /// Deletes the node (DELETE <id>).
  ApiObject api_delete(const json& params = nullptr);

  /// Local items of the node (set before remote_create, filled by it).
  json& operator[](const std::string& key);
  const json& items() const { return items_; }

 protected:
  Api& api() const;
  Cursor edge_get(const std::string& edge, const std::vector<std::string>& fields,
                  const json& params) const;
  ApiObject edge_create(const std::string& edge, const json& params) const;
  ApiObject edge_delete(const std::string& edge, const json& params) const;

  std::string id_;
  Api* api_;
  json items_;
};

// Edge reads take `fields` and `params`; edge creations and deletions take `params`.
#define TB_EDGE_GET(method, edge)                                                 \
  Cursor method(const std::vector<std::string>& fields = {}, const json& params = nullptr) \
      const {                                                                     \
    return edge_get(edge, fields, params);                                        \
  }
#define TB_EDGE_CREATE(method, edge) \
  ApiObject method(const json& params = nullptr) const { return edge_create(edge, params); }
#define TB_EDGE_DELETE(method, edge) \
  ApiObject method(const json& params = nullptr) const { return edge_delete(edge, params); }
#define TB_FIELD(name) static constexpr const char* name = #name;

class AdAccount : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(name) TB_FIELD(account_status)
    TB_FIELD(currency) TB_FIELD(timezone_name) TB_FIELD(amount_spent) TB_FIELD(business)
    TB_FIELD(balance) TB_FIELD(spend_cap)
  };
  TB_EDGE_GET(get_campaigns, "campaigns")
  TB_EDGE_CREATE(create_campaign, "campaigns")
  TB_EDGE_GET(get_ad_sets, "adsets")
  TB_EDGE_CREATE(create_ad_set, "adsets")
  TB_EDGE_GET(get_ads, "ads")
  TB_EDGE_CREATE(create_ad, "ads")
  TB_EDGE_GET(get_ad_creatives, "adcreatives")
  TB_EDGE_CREATE(create_ad_creative, "adcreatives")
  TB_EDGE_GET(get_ads_pixels, "adspixels")
  TB_EDGE_CREATE(create_ads_pixel, "adspixels")
  TB_EDGE_GET(get_impacting_ad_studies, "impacting_ad_studies")
  TB_EDGE_GET(get_recommendations, "recommendations")
};

class Campaign : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(name) TB_FIELD(objective) TB_FIELD(status)
    TB_FIELD(effective_status) TB_FIELD(daily_budget) TB_FIELD(lifetime_budget)
    TB_FIELD(bid_strategy) TB_FIELD(buying_type) TB_FIELD(special_ad_categories)
    TB_FIELD(start_time) TB_FIELD(stop_time) TB_FIELD(spend_cap) TB_FIELD(pacing_type)
    TB_FIELD(promoted_object) TB_FIELD(created_time) TB_FIELD(updated_time)
  };
  TB_EDGE_GET(get_ad_sets, "adsets")
  TB_EDGE_GET(get_ads, "ads")
};

class AdSet : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(campaign_id) TB_FIELD(name) TB_FIELD(status)
    TB_FIELD(effective_status) TB_FIELD(daily_budget) TB_FIELD(lifetime_budget)
    TB_FIELD(bid_amount) TB_FIELD(bid_strategy) TB_FIELD(billing_event)
    TB_FIELD(optimization_goal) TB_FIELD(targeting) TB_FIELD(start_time) TB_FIELD(end_time)
    TB_FIELD(promoted_object) TB_FIELD(pacing_type) TB_FIELD(destination_type)
    TB_FIELD(created_time) TB_FIELD(updated_time)
  };
  TB_EDGE_GET(get_ads, "ads")
};

class Ad : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(adset_id) TB_FIELD(campaign_id) TB_FIELD(name)
    TB_FIELD(status) TB_FIELD(effective_status) TB_FIELD(creative) TB_FIELD(tracking_specs)
    TB_FIELD(conversion_domain) TB_FIELD(created_time) TB_FIELD(updated_time)
  };
};

class AdCreative : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(name) TB_FIELD(status) TB_FIELD(body)
    TB_FIELD(title) TB_FIELD(object_story_spec) TB_FIELD(object_story_id)
    TB_FIELD(effective_object_story_id) TB_FIELD(asset_feed_spec)
    TB_FIELD(degrees_of_freedom_spec) TB_FIELD(url_tags) TB_FIELD(authorization_category)
    TB_FIELD(product_set_id) TB_FIELD(applink_treatment) TB_FIELD(contextual_multi_ads)
    TB_FIELD(thumbnail_url) TB_FIELD(image_hash) TB_FIELD(image_url) TB_FIELD(video_id)
    TB_FIELD(call_to_action_type) TB_FIELD(object_type)
  };
};

/// An image upload: set parent_id (the ad account), the item `filename` (a local path),
/// then remote_create; afterwards the item `hash` holds the image hash.
class AdImage : public Node {
 public:
  explicit AdImage(std::string id = "", std::string parent_id = "", Api* api = nullptr);
  struct Field {
    TB_FIELD(id) TB_FIELD(account_id) TB_FIELD(hash) TB_FIELD(filename) TB_FIELD(name)
    TB_FIELD(url) TB_FIELD(permalink_url) TB_FIELD(width) TB_FIELD(height)
    TB_FIELD(created_time)
  };
  /// A new image under the ad account `parent_id`.
  static AdImage for_parent(const std::string& parent_id, Api* api = nullptr);
  /// Uploads the file named by the item `filename` (multipart POST <parent>/adimages).
  ApiObject remote_create();
  const std::string& parent_id() const { return parent_id_; }

 private:
  std::string parent_id_;
};

/// A video upload: set parent_id, the item `filepath`, then remote_create; afterwards
/// get_id gives the new video's id.
class AdVideo : public Node {
 public:
  explicit AdVideo(std::string id = "", std::string parent_id = "", Api* api = nullptr);
  struct Field {
    TB_FIELD(id) TB_FIELD(filepath) TB_FIELD(source) TB_FIELD(title) TB_FIELD(description)
    TB_FIELD(picture) TB_FIELD(length) TB_FIELD(created_time)
  };
  static AdVideo for_parent(const std::string& parent_id, Api* api = nullptr);
  /// Uploads the file named by the item `filepath` (multipart POST <parent>/advideos).
  ApiObject remote_create();
  const std::string& parent_id() const { return parent_id_; }

 private:
  std::string parent_id_;
};

class AdsPixel : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name) TB_FIELD(code) TB_FIELD(creation_time)
    TB_FIELD(last_fired_time) TB_FIELD(owner_business) TB_FIELD(owner_ad_account)
    TB_FIELD(is_unavailable) TB_FIELD(data_use_setting)
  };
  TB_EDGE_CREATE(create_assigned_user, "assigned_users")
  TB_EDGE_CREATE(create_shared_account, "shared_accounts")
  TB_EDGE_DELETE(delete_shared_accounts, "shared_accounts")
};

class Business : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name)
  };
  TB_EDGE_GET(get_owned_pages, "owned_pages")
  TB_EDGE_GET(get_client_pages, "client_pages")
  TB_EDGE_GET(get_owned_product_catalogs, "owned_product_catalogs")
  TB_EDGE_CREATE(create_owned_product_catalog, "owned_product_catalogs")
  TB_EDGE_GET(get_ads_pixels, "adspixels")
  TB_EDGE_CREATE(create_ads_pixel, "adspixels")
};

/// The authenticated user is the node "me".
class User : public Node {
 public:
  explicit User(std::string trid = "me", Api* api = nullptr) : Node(std::move(trid), api) {}
  struct Field {
    TB_FIELD(id) TB_FIELD(name)
  };
  TB_EDGE_GET(get_ad_accounts, "adaccounts")
};

class Page : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name) TB_FIELD(category) TB_FIELD(access_token)
  };
};

class ProductCatalog : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name) TB_FIELD(vertical) TB_FIELD(product_count)
    TB_FIELD(feed_count) TB_FIELD(business)
  };
  TB_EDGE_GET(get_products, "products")
  TB_EDGE_CREATE(create_product, "products")
  TB_EDGE_GET(get_product_sets, "product_sets")
  TB_EDGE_CREATE(create_product_set, "product_sets")
  TB_EDGE_GET(get_product_feeds, "product_feeds")
  TB_EDGE_CREATE(create_product_feed, "product_feeds")
  TB_EDGE_CREATE(create_external_event_source, "external_event_sources")
};

class ProductFeed : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name) TB_FIELD(country) TB_FIELD(created_time)
    TB_FIELD(default_currency) TB_FIELD(encoding) TB_FIELD(file_name) TB_FIELD(product_count)
    TB_FIELD(schedule) TB_FIELD(feed_type) TB_FIELD(item_sub_type)
  };
};

class ProductItem : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(retailer_id) TB_FIELD(name) TB_FIELD(description) TB_FIELD(url)
    TB_FIELD(image_url) TB_FIELD(brand) TB_FIELD(category) TB_FIELD(availability)
    TB_FIELD(condition) TB_FIELD(price) TB_FIELD(currency)
  };
};

class ProductSet : public Node {
 public:
  using Node::Node;
  struct Field {
    TB_FIELD(id) TB_FIELD(name) TB_FIELD(filter) TB_FIELD(retailer_id)
    TB_FIELD(product_count) TB_FIELD(auto_creation_url) TB_FIELD(product_catalog)
  };
};

#undef TB_EDGE_GET
#undef TB_EDGE_CREATE
#undef TB_EDGE_DELETE
#undef TB_FIELD

}  // namespace trellan_business
