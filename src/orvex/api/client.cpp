/*
 * Holds the one API connection the host shares and the lookups built on it. Every request passes
 * through HostTransport, which on each send reads ORVEX_API_BASE_URL (or DEFAULT_BASE_URL), checks
 * it and the access token, and ends the process with status 2 or 3 on a problem. It rebuilds its
 * curl transport only when the address or token has changed. get_api hands out one function-local
 * Api and makes it the SDK default, and install_transport swaps the transport under that same Api.
 */
#include "orvex/api/client.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "orvex/config.h"
#include "orvex/exit.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/curl_transport.h"
#include "trellan_business/nodes.h"

namespace orvex::client {

namespace tb = trellan_business;

// Reserved for documentation (never resolves): a missing ORVEX_API_BASE_URL can
// never send the token to somebody else's server.
const char* const DEFAULT_BASE_URL = "https://api.lattis.example";

const std::string NO_AD_ACCOUNT_ERROR =
    "No ad account configured.\nUse --ad-account-id or set the AD_ACCOUNT_ID environment "
    "variable.";
const std::string NO_BUSINESS_ERROR =
    "No business ID available.\nUse --business-id, set BUSINESS_ID, or configure an ad "
    "account\nwith --ad-account-id / AD_ACCOUNT_ID so the business can be resolved.";

namespace {

// Reports through a fresh process context rather than any command's Context, then exits; it never
// returns.
[[noreturn]] void fail(const std::string& message, int status) {
  cli::Context ctx = cli::Context::for_process();
  output::echo_error(ctx, message);
  exit_with(status);
}

// Bytes are read as unsigned, so only bytes below 0x20 and DEL count. UTF-8 bytes of 0x80 and
// above pass.
bool has_control_chars(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The real transport: checks the address and the token before every request, and
// keeps one curl transport (one handle) for as long as they stay the same.
class HostTransport : public tb::Transport {
 public:
  // The checks run on each send, so a missing token never makes get_api fail, only the first
  // request. The address is checked first (status 2), then the token (status 3).
  tb::Response send(const tb::Request& request) override {
    const char* env = std::getenv("ORVEX_API_BASE_URL");
    const std::string base = (env && *env) ? env : DEFAULT_BASE_URL;
    std::string problem;
    if (!tb::check_base_url(base, problem)) fail(problem, 2);

    const auto token = config::get_access_token();
    if (!token || token->empty())
      fail("Not authenticated. Set the ACCESS_TOKEN environment variable.", 3);
    if (has_control_chars(*token))
      fail("Not authenticated. The ACCESS_TOKEN environment variable holds control "
           "characters.",
           3);

    // One curl handle is kept across requests. For example, if ACCESS_TOKEN changes between two
    // sends, the second send builds a new transport.
    if (!curl_ || base != base_ || *token != token_) {
      curl_ = std::make_unique<tb::CurlTransport>(tb::CurlOptions{base, *token});
      base_ = base;
      token_ = *token;
    }
    return curl_->send(request);
  }

  // This is the token of the last built transport, and it is empty before any send has got this
  // far.
  std::string secret() const override { return token_; }

 private:
  std::unique_ptr<tb::CurlTransport> curl_;
  std::string base_;
  std::string token_;
};

// Made on the first call and kept for the process. install_transport replaces its transport in
// place, so references taken from get_api stay valid.
tb::Api& shared_api() {
  static tb::Api api(std::make_shared<HostTransport>());
  return api;
}

}  // namespace

// The default is set again on every call.
tb::Api& get_api() {
  tb::Api& api = shared_api();
  tb::Api::set_default(&api);
  return api;
}

void install_transport(std::shared_ptr<tb::Transport> transport) {
  // Null gives a fresh HostTransport, whose handle and cached address and token start empty.
  if (!transport) transport = std::make_shared<HostTransport>();
  shared_api().set_transport(std::move(transport));
}

tb::AdAccount get_ad_account(const std::string& ad_account_id) {
  tb::Api& api = get_api();
  // rfind at position 0 is a prefix test: "123" becomes "act_123", while "act_123" stays as it is.
  const std::string id =
      ad_account_id.rfind("act_", 0) == 0 ? ad_account_id : "act_" + ad_account_id;
  return tb::AdAccount(id, &api);
}

std::optional<std::string> resolve_business_id(const json& business_id,
                                               const json& ad_account_id) {
  // A truthy business_id is returned without sending anything. Only when it is not truthy is the
  // ad account's "business" field fetched.
  if (truthy(business_id)) return text_form(business_id);
  if (!truthy(ad_account_id)) return std::nullopt;
  tb::AdAccount account = get_ad_account(text_form(ad_account_id));
  const json business = account.api_get({"business"}).get("business");
  const json& id = get_or_null(business, "id");
  // Only a non-empty string id or an integer id, in text form, is returned. A missing business, an
  // empty string or any other type gives none.
  if (id.is_string() && !id.get<std::string>().empty()) return id.get<std::string>();
  if (id.is_number_integer()) return text_form(id);
  return std::nullopt;
}

std::map<std::string, ParentResolver> get_parent_resolvers() {
  std::map<std::string, ParentResolver> resolvers;
  // Each resolver reads the settings object and is paired with the message for the case where it
  // finds nothing.
  resolvers["ad_account_id"] = ParentResolver{
      [](const json& settings) -> std::optional<std::string> {
        const json& v = get_or_null(settings, "ad_account_id");
        if (!truthy(v)) return std::nullopt;
        return text_form(v);
      },
      NO_AD_ACCOUNT_ERROR};
  // This one may send a request, through resolve_business_id.
  resolvers["business_id"] = ParentResolver{
      [](const json& settings) -> std::optional<std::string> {
        return resolve_business_id(get_or_null(settings, "business_id"),
                                   get_or_null(settings, "ad_account_id"));
      },
      NO_BUSINESS_ERROR};
  return resolvers;
}

}  // namespace orvex::client
