// The HTTPS transport over libcurl.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "trellan_business/api.h"

namespace trellan_business {

/// What a base URL is made of, for the checks before anything is sent.
struct BaseUrl {
  std::string scheme;  // "https" or "http", lower case
  std::string host;    // without brackets for IPv6
  std::string authority;  // host[:port] as written, for messages
};

/// Parses `url`; on a malformed or unsafe address returns none and sets `problem`.
/// Refused: schemes other than https, plain http to a non-loopback host, user
/// information, a query or fragment, blanks and control characters.
std::optional<BaseUrl> check_base_url(const std::string& url, std::string& problem);

/// 127.0.0.0/8 written as four decimal octets, ::1, or localhost.
bool is_loopback_host(const std::string& host);

/// Opens the shared library `soname` and finds every libcurl function the transport calls,
/// as the transport does with "libcurl.so.4" on its first request (never at start-up).
/// Raises TrellanRequestError ("cannot load libcurl: ...") when either fails.
void check_curl_library(const char* soname);

struct CurlOptions {
  std::string base_url;          // already checked with check_base_url
  std::string token;             // sent only as "Authorization: Bearer <token>"
  long connect_timeout_seconds = 10;
  long total_timeout_seconds = 300;  // uploads have none: they end only on a stall
  long stall_seconds = 60;       // abort when nothing arrives for this long
};

/// Sends requests with one reused curl handle. TLS verification stays on, proxies come
/// from the environment, redirects are not followed. Network failures raise
/// TrellanRequestError naming the host and the cause.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions options);
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Response send(const Request& request) override;
  std::string secret() const override { return options_.token; }
  const std::string& host() const { return host_; }

 private:
  CurlOptions options_;
  std::string host_;
  std::string problem_;     // set when the base URL fails the checks: nothing is sent
  bool plain_http_ = false;  // loopback only: never through a proxy
  void* handle_ = nullptr;  // CURL*, made on the first request
};

}  // namespace trellan_business
