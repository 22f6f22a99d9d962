#include "orvex/api/dovelin.h"

#include <map>
#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/text_forms.h"

namespace orvex::dovelin {

namespace tb = trellan_business;

const std::vector<std::string> AD_ACCOUNT_FIELDS = {
    "id", "name", "account_status", "currency", "timezone_name", "amount_spent"};
const std::vector<std::string> PAGE_FIELDS = {"id", "name", "category", "access_token"};

SystemUser::SystemUser() : _api(&client::get_api()), _user("me", _api) {}

json SystemUser::list_ad_accounts(long long limit) {
  auto cursor = _user.get_ad_accounts(AD_ACCOUNT_FIELDS, json{{"limit", limit}});
  return cursor.records();
}

json SystemUser::list_pages(const std::string& business_id, long long limit) {
  tb::Business business(business_id, _api);
  const json params = {{"limit", limit}};
  // Both reads go out before either answer is read.
  auto owned = business.get_owned_pages(PAGE_FIELDS, params);
  auto client_pages = business.get_client_pages(PAGE_FIELDS, params);

  json out = json::array();
  // Page id -> index of its first occurrence, keyed by the value itself: 5 and "5" are two.
  std::map<json, std::size_t> place;
  auto add = [&](tb::Cursor& cursor) {
    while (auto page = cursor.next()) {
      const json id = page->get("id");
      // An element without an id cannot be merged with anything: kept where it came.
      if (id.is_null()) {
        out.push_back(std::move(*page).to_record());
        continue;
      }
      auto [it, inserted] = place.emplace(id, out.size());
      if (inserted) {
        out.push_back(std::move(*page).to_record());
      } else {
        out[it->second] = std::move(*page).to_record();
      }
    }
  };
  add(owned);
  add(client_pages);
  return out;
}

}  // namespace orvex::dovelin
