#include "trellan_business/api.h"

#include <nlohmann/json.hpp>

#include "orvex/json_reader.h"
#include "orvex/text_forms.h"

namespace trellan_business {

const char* const API_VERSION = "v24.0";

namespace {

Api* g_default_api = nullptr;

// Code given to failures that carry no API error code (network, unreadable answers,
// requests refused before sending).
constexpr int LOCAL_ERROR_CODE = 0;

const char* standard_reason(long status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

std::string reason_of(const Response& r) {
  if (!r.reason.empty()) return r.reason;
  if (const char* s = standard_reason(r.status)) return s;
  return "HTTP error " + std::to_string(r.status);
}

// Puts "***" in place of the secret, found as it is and in the forms a URL carries it in
// (any of its bytes as %XX, in either case of hex); true when something was masked.
bool mask(std::string& text, const std::string& secret) {
  if (secret.empty()) return false;
  bool masked = false;
  for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3)) {
    text.replace(pos, secret.size(), "***");
    masked = true;
  }
  if (text.find('%') == std::string::npos) return masked;
  // The text with every %XX decoded, and where each of its bytes starts in `text`.
  std::string decoded;
  std::vector<size_t> start;
  for (size_t i = 0; i < text.size();) {
    start.push_back(i);
    const int high = i + 2 < text.size() && text[i] == '%' ? orvex::hex_digit(text[i + 1]) : -1;
    const int low = high >= 0 ? orvex::hex_digit(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      decoded += text[i++];
    }
  }
  start.push_back(text.size());
  std::string out;
  size_t copied = 0;
  for (size_t k = decoded.find(secret); k != std::string::npos;
       k = decoded.find(secret, k + secret.size())) {
    out.append(text, copied, start[k] - copied);
    out += "***";
    copied = start[k + secret.size()];
  }
  if (out.empty()) return masked;  // no encoded form either
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

// Removes the secret from every text of an error body, member names included (a user
// message that is a map is printed with its names).
void scrub(json& value, const std::string& secret) {
  if (secret.empty()) return;
  if (value.is_string()) {
    mask(value.get_ref<std::string&>(), secret);
  } else if (value.is_number() || orvex::is_big_integer(value)) {
    // A token of digits in a number (a code, say): the number is shown as its text.
    std::string shown = orvex::text_form(value);
    if (mask(shown, secret)) value = shown;
  } else if (value.is_array()) {
    for (auto& item : value) scrub(item, secret);
  } else if (value.is_object()) {
    bool named = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      named = mask(key, secret) || named;
      scrub(it.value(), secret);
    }
    if (!named) return;
    json renamed = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::string key = it.key();
      mask(key, secret);
      renamed[key] = std::move(it.value());
    }
    value = std::move(renamed);
  }
}

std::string where(const Response& r) { return r.host.empty() ? "the API" : r.host; }

// Compact JSON in UTF-8 (a byte that is not UTF-8 becomes U+FFFD), with big integers as
// their digits: the library's writer knows them only as binary values.
void write_compact(std::string& out, const json& value) {
  if (orvex::is_big_integer(value)) {
    out += orvex::big_integer_digits(value);
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write_compact(out, item);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace);
      out += ':';
      write_compact(out, it.value());
    }
    out += '}';
  } else {
    out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// An answer's strings may hold bytes that are not UTF-8; each such sequence reads as U+FFFD
// rather than costing the whole answer.
json read_answer(const std::string& body) {
  return orvex::read_json(body, orvex::InvalidUtf8::Replace);
}

}  // namespace

// --- Response and error ----------------------------------------------------------

json Response::json_body() const {
  try {
    return read_answer(body);
  } catch (const orvex::JsonReadError& e) {
    std::string cause = body.empty() ? "an empty answer" : "an answer that is not valid JSON";
    if (e.kind() == orvex::JsonReadError::Kind::TooDeep)
      cause = "an answer nested deeper than " + std::to_string(orvex::JSON_MAX_DEPTH) + " levels";
    throw TrellanRequestError(LOCAL_ERROR_CODE,
                              where(*this) + " sent " + cause + " (HTTP " +
                                  std::to_string(status) + ")");
  }
}

TrellanRequestError::TrellanRequestError(json code, std::string message, json body)
    : std::runtime_error(message),
      code_(std::move(code)),
      message_(std::move(message)),
      body_(std::move(body)) {}

std::string TrellanRequestError::user_message() const {
  const json& error = orvex::get_or_null(body_, "error");
  const json& msg = orvex::get_or_null(error, "error_user_msg");
  return orvex::truthy(msg) ? orvex::text_form(msg) : std::string();
}

// --- Api ---------------------------------------------------------------------------

Api::Api(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

Api* Api::get_default() { return g_default_api; }
void Api::set_default(Api* api) { g_default_api = api; }

Response Api::call(const std::string& method, const std::vector<std::string>& segments,
                   const json& params, const std::string& api_version,
                   const std::vector<FilePart>& files) {
  if (segments.empty())
    throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: no node id given");
  for (const auto& segment : segments)
    if (segment.empty())
      throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: empty node id");
  if (api_version.empty())
    throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: empty API version");
  if (!params.is_null() && !params.is_object())
    throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: parameters must be a map");

  Request request;
  request.method = method;
  request.segments = segments;
  request.params = json::object();
  if (params.is_object())
    for (auto it = params.begin(); it != params.end(); ++it)
      if (!it.value().is_null()) request.params[it.key()] = it.value();
  request.api_version = api_version;
  request.files = files;

  Response response = transport_->send(request);

  // A successful answer is decoded only when asked (json_body): a scan that builds no tree
  // tells whether it may hold "error"; only then is it read here. A redirect is never
  // followed (the token stays on its host), so its answer is an error too.
  const bool success = response.status < 300;
  if (success && !orvex::may_hold_error_member(response.body)) return response;
  json body;
  try {
    body = read_answer(response.body);
  } catch (const orvex::JsonReadError&) {
    body = nullptr;  // unreadable: the HTTP status tells the error, if any
  }
  const bool has_error = !orvex::get_or_null(body, "error").is_null();
  if (success && !has_error) return response;

  // A short token would match ordinary words ("a" in "Invalid parameter"): only a token of
  // 8 characters or more is searched for. Everything reported comes from the scrubbed body.
  std::string secret = transport_->secret();
  if (orvex::code_point_count(secret) < 8) secret.clear();
  scrub(body, secret);
  json code = response.status;
  std::string message = reason_of(response);
  if (has_error) {
    const json& error = body["error"];
    if (error.is_object()) {
      if (error.contains("code") && !error["code"].is_null()) code = error["code"];
      if (error.contains("message") && error["message"].is_string())
        message = error["message"].get<std::string>();
    } else if (error.is_string()) {
      message = error.get<std::string>();
    }
  }
  if (!secret.empty()) mask(message, secret);
  throw TrellanRequestError(code, message, body);
}

// --- wire encoding -----------------------------------------------------------------

std::optional<std::string> encode_value(const std::string& key, const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::nullopt;
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case json::value_t::number_float:
      return orvex::float_text(value.get<double>());
    case json::value_t::array:
      if (key == "fields") {
        bool all_text = true;
        for (const auto& item : value) all_text = all_text && item.is_string();
        if (all_text) {
          std::string joined;
          bool first = true;
          for (const auto& item : value) {
            if (!first) joined += ",";
            first = false;
            joined += item.get<std::string>();
          }
          return joined;
        }
      }
      [[fallthrough]];
    default: {
      if (orvex::is_big_integer(value)) return orvex::big_integer_digits(value);
      std::string out;
      write_compact(out, value);
      return out;
    }
  }
}

std::vector<std::pair<std::string, std::string>> encode_params(const json& params) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!params.is_object()) return out;
  for (auto it = params.begin(); it != params.end(); ++it) {
    auto text = encode_value(it.key(), it.value());
    if (text) out.emplace_back(it.key(), std::move(*text));
  }
  return out;
}

std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encode_segment(const std::string& segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return percent_encode(segment);
}

std::string build_url(const std::string& base, const std::string& api_version,
                      const std::vector<std::string>& segments) {
  if (api_version.empty())
    throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: empty API version");
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/" + encode_segment(api_version);
  for (const auto& segment : segments) {
    if (segment.empty())
      throw TrellanRequestError(LOCAL_ERROR_CODE, "Invalid request: empty node id");
    url += "/" + encode_segment(segment);
  }
  return url;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode(key);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

}  // namespace trellan_business
