// The API connection of the SDK: one request per call, over a replaceable transport.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "orvex/value.h"

namespace trellan_business {

using orvex::json;

/// The API version this SDK speaks; equal to the manifest's api_version.
extern const char* const API_VERSION;

/// A file part of a multipart upload.
struct FilePart {
  std::string field;     // form field name ("filename", "source")
  std::string path;      // local file to send
  std::string filename;  // name sent in the part header
};

/// One request as the connection hands it to a transport.
struct Request {
  std::string method;                 // "GET", "POST", "DELETE"
  std::vector<std::string> segments;  // path segments after the version, not yet encoded
  json params;                        // object of request parameters (null values left out)
  std::string api_version;
  std::vector<FilePart> files;        // non-empty: multipart POST
};

struct Response {
  long status = 0;
  std::string body;
  std::string reason;  // HTTP reason phrase, when the server sent one
  std::string host;    // host[:port] that answered, for messages
  /// The body decoded as JSON; raises TrellanRequestError when it is not JSON.
  json json_body() const;
};

/// The only error the commands catch: a refused request, an API error answer,
/// a network failure or an answer that is not JSON.
class TrellanRequestError : public std::runtime_error {
 public:
  TrellanRequestError(json code, std::string message, json body = nullptr);
  const json& api_error_code() const { return code_; }
  const std::string& api_error_message() const { return message_; }
  /// The parsed error answer, or null.
  const json& body() const { return body_; }
  /// The API's message for the user: body()["error"]["error_user_msg"] in its text form
  /// (42 gives "42"), "" when it is missing, null or false-like. The one routine every
  /// full error report uses.
  std::string user_message() const;

 private:
  json code_;
  std::string message_;
  json body_;
};

/// Sends a request and returns the raw answer (no error checks).
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Response send(const Request& request) = 0;
  /// A secret (the access token) that must never appear in an error message.
  virtual std::string secret() const { return {}; }
};

/// The API connection.
class Api {
 public:
  explicit Api(std::shared_ptr<Transport> transport);
  /// Sends one request; raises TrellanRequestError for an empty segment, an HTTP
  /// status of 300 or more (a redirect is never followed), or an answer holding "error".
  Response call(const std::string& method, const std::vector<std::string>& segments,
                const json& params = nullptr, const std::string& api_version = API_VERSION,
                const std::vector<FilePart>& files = {});
  Transport& transport() { return *transport_; }
  void set_transport(std::shared_ptr<Transport> transport) { transport_ = std::move(transport); }

  /// The connection nodes built without one use (set by the client's get_api).
  static Api* get_default();
  static void set_default(Api* api);

 private:
  std::shared_ptr<Transport> transport_;
};

// --- wire encoding (shared by every transport and by tests) -------------------

/// A parameter value as sent: text unchanged, integers in decimal, floats in their text
/// form, booleans true/false, lists and maps as compact JSON; none for null. A "fields"
/// list is sent comma-joined.
std::optional<std::string> encode_value(const std::string& key, const json& value);
/// Every non-null entry of `params` (an object) in its order, encoded.
std::vector<std::pair<std::string, std::string>> encode_params(const json& params);
/// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~
std::string percent_encode(const std::string& text);
/// One path segment: percent-encoded, and "." and ".." with their dots encoded too,
/// so a segment can never climb or split the path.
std::string encode_segment(const std::string& segment);
/// `<base>/<api_version>/<seg>/<seg>`; raises TrellanRequestError for an empty segment.
std::string build_url(const std::string& base, const std::string& api_version,
                      const std::vector<std::string>& segments);
/// key=value pairs joined by "&", both percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace trellan_business
