// The host's client module: the one shared API connection and the account lookups.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "orvex/value.h"
#include "trellan_business/api.h"

namespace trellan_business {
class AdAccount;
}

namespace orvex::client {

/// Used when ORVEX_API_BASE_URL is unset.
extern const char* const DEFAULT_BASE_URL;
extern const std::string NO_AD_ACCOUNT_ERROR;
extern const std::string NO_BUSINESS_ERROR;

/// The shared connection, made the SDK's default. Never fails for a missing token.
trellan_business::Api& get_api();
/// Tests: replace the transport under the shared connection (null: back to the real one).
void install_transport(std::shared_ptr<trellan_business::Transport> transport);

/// The ad account node for `ad_account_id` ("act_" added when missing); sends nothing.
trellan_business::AdAccount get_ad_account(const std::string& ad_account_id);

/// The configured business, else the business of the ad account (one request), else none.
std::optional<std::string> resolve_business_id(const json& business_id, const json& ad_account_id);

struct ParentResolver {
  std::function<std::optional<std::string>(const json& settings)> resolve;
  std::string error;
};
/// "ad_account_id" and "business_id".
std::map<std::string, ParentResolver> get_parent_resolvers();

}  // namespace orvex::client
