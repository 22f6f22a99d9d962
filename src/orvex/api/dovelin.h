// Authenticated user / system user operations via the /me endpoint.
#pragma once

#include <string>
#include <vector>

#include "orvex/value.h"
#include "trellan_business/nodes.h"

namespace orvex::dovelin {

extern const std::vector<std::string> AD_ACCOUNT_FIELDS;
extern const std::vector<std::string> PAGE_FIELDS;

/// The "me" node and the business Page listings, all over the shared connection.
/// Request errors pass through unchanged.
class SystemUser {
 public:
  SystemUser();
  /// Owned Pages, then client Pages, one record per Page id (the last occurrence's
  /// fields at the first occurrence's place). `limit` is only the request parameter.
  json list_pages(const std::string& business_id, long long limit = 25);
  /// The ad accounts of "me", every record the listing yields.
  json list_ad_accounts(long long limit = 25);

 private:
  trellan_business::Api* _api;
  trellan_business::User _user;
};

}  // namespace orvex::dovelin
