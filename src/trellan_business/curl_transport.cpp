/*
 * Sends API requests through libcurl, which is opened with dlopen only on the first send and
 * reached through a table of looked-up function pointers. The constructor checks the base address
 * once; a problem found there is kept and thrown by every send before libcurl is loaded. Each send
 * reuses one easy handle, sets headers, a form, multipart or query body and the transfer options,
 * then collects body and reason phrase into an Exchange through the write and header callbacks.
 * Upload files are opened before the transfer and streamed through read and seek callbacks; every
 * failure becomes a TrellanRequestError with code 0.
 */
#include "trellan_business/curl_transport.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <nlohmann/json.hpp>

namespace trellan_business {

namespace {

// Answers larger than this are refused rather than held in memory.
constexpr std::size_t MAX_ANSWER_BYTES = 64u << 20;

// Byte by byte through std::tolower; the cast to unsigned char keeps bytes above 0x7F out of
// tolower's undefined negative range.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// True only for a non-empty run of digits, so an empty port after ":" or an empty octet between
// two dots is refused.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
}

// Per-transfer state shared by on_body and on_header through their user pointer; send reads body,
// reason and headers_ended after a successful perform, too_large after a failed one.
struct Exchange {
  std::string body;
  std::string reason;
  bool headers_ended = false;  // the blank line after the last status line's headers came
  bool too_large = false;
};

// libcurl write callback. Returning fewer bytes than offered makes libcurl fail the transfer;
// too_large then lets send name the cause. The check counts the chunk before it is appended: with
// 10 bytes of room left, a 100-byte chunk is refused whole.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (ex->body.size() + n > MAX_ANSWER_BYTES) {
    ex->too_large = true;
    return 0;  // aborts the transfer
  }
  ex->body.append(data, n);
  return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
size_t on_header(char* data, size_t size, size_t count, void* user) {
  // Called once per header line, status lines and the blank terminator included. Each new "HTTP/"
  // line (an interim 1xx answer before the final one, say) resets reason and headers_ended, so
  // only the last status line's values survive.
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line == "\r\n" || line == "\n") {
    ex->headers_ended = true;
  } else if (line.rfind("HTTP/", 0) == 0) {
    ex->headers_ended = false;
    ex->reason.clear();
    // For "HTTP/1.1 404 Not Found\r\n" the spaces sit at 8 and 12, giving "Not Found" once CR and
    // LF are trimmed; "HTTP/2 200\r\n" has no second space and leaves the reason empty.
    auto first = line.find(' ');
    auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos) {
      std::string reason = line.substr(second + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
        reason.pop_back();
      ex->reason = reason;
    }
  } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
    // Room for the whole answer at once: growing a large body step by step copies it
    // several times and holds two copies at a time.
    char* end = nullptr;
    // strtoull skips leading blanks; end equal to the start means no digits were read. A negative
    // value wraps to a huge number and fails the cap, and nothing is reserved once body bytes have
    // arrived.
    const unsigned long long length = std::strtoull(line.c_str() + 15, &end, 10);
    if (end != line.c_str() + 15 && length <= MAX_ANSWER_BYTES && ex->body.empty())
      ex->body.reserve(static_cast<size_t>(length));
  }
  // Any count other than n would make libcurl abort the transfer.
  return n;
}

// libcurl and its ~35 libraries take ~4.5 ms to map and relocate, most of a command's
// start-up: they are opened when the first request is sent, so commands that send nothing
// never pay for them. Only libcurl's headers are used at build time, for types and constants.
struct Curl {
  // One pointer per libcurl function used, typed from the header's declarations so each call is
  // checked against the real signature.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_mime_init) mime_init;
  decltype(&curl_mime_free) mime_free;
  decltype(&curl_mime_addpart) mime_addpart;
  decltype(&curl_mime_name) mime_name;
  decltype(&curl_mime_data) mime_data;
  decltype(&curl_mime_data_cb) mime_data_cb;
  decltype(&curl_mime_filename) mime_filename;
};

// A load failure is reported like any failed request, with code 0; a null dlerror text becomes
// "unknown error".
[[noreturn]] void cannot_load(const char* why) {
  throw TrellanRequestError(0, std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
}

template <typename F>
void find_symbol(void* lib, F& fn, const char* name) {
  // Clears any earlier error so the text read after a failed dlsym belongs to this lookup.
  dlerror();
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) cannot_load(dlerror());
}

// The handle is never closed, so the returned pointers stay valid for the process; the first
// missing symbol throws and the rest are not looked up.
Curl open_curl(const char* soname) {
  // Kept open for the rest of the process. Lazy binding, as at start-up: binding every
  // function of the ~35 libraries now costs ~1 ms more.
  void* lib = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) cannot_load(dlerror());
  Curl c{};
  find_symbol(lib, c.global_init, "curl_global_init");
  find_symbol(lib, c.easy_init, "curl_easy_init");
  find_symbol(lib, c.easy_reset, "curl_easy_reset");
  find_symbol(lib, c.easy_cleanup, "curl_easy_cleanup");
  find_symbol(lib, c.easy_setopt, "curl_easy_setopt");
  find_symbol(lib, c.easy_perform, "curl_easy_perform");
  find_symbol(lib, c.easy_getinfo, "curl_easy_getinfo");
  find_symbol(lib, c.easy_strerror, "curl_easy_strerror");
  find_symbol(lib, c.slist_append, "curl_slist_append");
  find_symbol(lib, c.slist_free_all, "curl_slist_free_all");
  find_symbol(lib, c.mime_init, "curl_mime_init");
  find_symbol(lib, c.mime_free, "curl_mime_free");
  find_symbol(lib, c.mime_addpart, "curl_mime_addpart");
  find_symbol(lib, c.mime_name, "curl_mime_name");
  find_symbol(lib, c.mime_data, "curl_mime_data");
  find_symbol(lib, c.mime_data_cb, "curl_mime_data_cb");
  find_symbol(lib, c.mime_filename, "curl_mime_filename");
  return c;
}

// Opened once; a failed open is tried again by the next request.
const Curl& curl_lib() {
  // An exception from open_curl leaves this static uninitialized, so the next call runs the
  // initializer again.
  static const Curl lib = open_curl("libcurl.so.4");
  return lib;
}

// The guards release the header list and the mime tree on every way out of send, throws included;
// both start null so nothing is freed when nothing was built.
struct SlistGuard {
  const Curl& lib;
  curl_slist* list = nullptr;
  ~SlistGuard() { lib.slist_free_all(list); }
};
struct MimeGuard {
  const Curl& lib;
  curl_mime* mime = nullptr;
  ~MimeGuard() { lib.mime_free(mime); }
};

// A file part streamed from a descriptor opened before the transfer, so a file that cannot
// be read is reported with its cause and a file is never held in memory.
struct UploadFile {
  // size is the fstat length taken at opening and announced as the part's length; sent follows the
  // file position for the shrink check.
  std::string path;
  int fd = -1;
  curl_off_t size = 0;
  curl_off_t sent = 0;
  int error = 0;        // errno of a failed read
  bool shrank = false;  // the file ended before its announced size
  ~UploadFile() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void unreadable(const std::string& path, const std::string& cause) {
  throw TrellanRequestError(0, "Cannot read the file to upload: " + path + ": " + cause);
}

// Opens and checks each file before any byte is sent, so a missing, unreadable or non-regular file
// fails with its errno text; fd is stored first so a later throw still closes it in ~UploadFile.
void open_upload(UploadFile& file) {
  file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) unreadable(file.path, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) unreadable(file.path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) unreadable(file.path, "not a regular file");
  file.size = static_cast<curl_off_t>(st.st_size);
}

// Read callback for one part: an interrupted read is retried, a failed read stores errno, and an
// early end sets shrank; both abort, and send then reports the stored cause instead of libcurl's
// generic one.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* file = static_cast<UploadFile*>(user);
  for (;;) {
    const ssize_t n = ::read(file->fd, buffer, size * count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file->error = errno;
      return CURL_READFUNC_ABORT;
    }
    // Example: size 1000, sent 600, read returns 0, so the file shrank by 400 bytes and the part
    // is aborted.
    if (n == 0 && file->sent < file->size) {
      file->shrank = true;
      return CURL_READFUNC_ABORT;
    }
    file->sent += n;
    return static_cast<size_t>(n);
  }
}

// Lets libcurl reposition a part (to send it again, say); origin goes straight to lseek and sent
// follows the new offset, so the shrink check stays right.
int seek_upload(void* user, curl_off_t offset, int origin) {
  auto* file = static_cast<UploadFile*>(user);
  const off_t at = ::lseek(file->fd, static_cast<off_t>(offset), origin);
  if (at < 0) return CURL_SEEKFUNC_CANTSEEK;
  file->sent = static_cast<curl_off_t>(at);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

// Opens the given library and looks up every symbol, throwing on the first failure; the result is
// discarded.
void check_curl_library(const char* soname) { open_curl(soname); }

bool is_loopback_host(const std::string& raw) {
  const std::string host = lower(raw);
  if (host == "localhost" || host == "::1") return true;
  // Four decimal octets, the first 127.
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string part = host.substr(start, dot == std::string::npos ? std::string::npos
                                                                    : dot - start);
    // The length check comes before stoi, so stoi never sees more than three digits and cannot
    // overflow.
    if (!all_digits(part) || part.size() > 3 || std::stoi(part) > 255) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// Returns scheme, authority and host, or nullopt with problem set to the first rule broken. The
// checks run in order: blank or control bytes, "://", scheme, query or fragment, user information,
// host and port, then plain http only for loopback.
std::optional<BaseUrl> check_base_url(const std::string& url, std::string& problem) {
  for (unsigned char c : url) {
    // Bytes 0x80 and above pass; only space, C0 controls and DEL are refused.
    if (c <= 0x20 || c == 0x7f) {
      problem = "ORVEX_API_BASE_URL must not contain blanks or control characters.";
      return std::nullopt;
    }
  }
  BaseUrl out;
  const auto sep = url.find("://");
  if (sep == std::string::npos) {
    problem = "ORVEX_API_BASE_URL must be an https:// address.";
    return std::nullopt;
  }
  out.scheme = lower(url.substr(0, sep));
  if (out.scheme != "https" && out.scheme != "http") {
    problem = "ORVEX_API_BASE_URL must be an https:// address.";
    return std::nullopt;
  }
  const std::string rest = url.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string::npos) {
    problem = "ORVEX_API_BASE_URL must not contain a query or a fragment.";
    return std::nullopt;
  }
  // The authority runs to the first "/"; any path stays in the URL and is used by build_url as
  // part of the base.
  out.authority = rest.substr(0, rest.find('/'));
  if (out.authority.find('@') != std::string::npos) {
    problem = "ORVEX_API_BASE_URL must not contain user information.";
    return std::nullopt;
  }
  std::string port;
  // Bracketed IPv6 literal: "[::1]:8080" gives host "::1" and port "8080"; "[::1]:" leaves an
  // empty port and is refused.
  if (!out.authority.empty() && out.authority[0] == '[') {
    const auto close = out.authority.find(']');
    if (close == std::string::npos) {
      problem = "ORVEX_API_BASE_URL is not a valid address.";
      return std::nullopt;
    }
    out.host = out.authority.substr(1, close - 1);
    const std::string after = out.authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        problem = "ORVEX_API_BASE_URL is not a valid address.";
        return std::nullopt;
      }
      port = after.substr(1);
      if (!all_digits(port)) {
        problem = "ORVEX_API_BASE_URL is not a valid address.";
        return std::nullopt;
      }
    }
  } else {
    const auto colon = out.authority.find(':');
    // Without a colon, substr(0, npos) keeps the whole authority as the host; "example.com:8080"
    // gives "example.com".
    out.host = out.authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = out.authority.substr(colon + 1);
      if (!all_digits(port)) {
        problem = "ORVEX_API_BASE_URL is not a valid address.";
        return std::nullopt;
      }
    }
  }
  if (out.host.empty()) {
    problem = "ORVEX_API_BASE_URL is not a valid address.";
    return std::nullopt;
  }
  if (out.scheme == "http" && !is_loopback_host(out.host)) {
    problem =
        "Refusing to send the access token over plain http:// to a non-loopback host. "
        "Use an https:// address in ORVEX_API_BASE_URL.";
    return std::nullopt;
  }
  return out;
}

// problem_ is cleared on success and otherwise keeps the message every send throws. host_ names
// the server in messages; plain_http_ is also true for an invalid address, though send throws
// before using it.
CurlTransport::CurlTransport(CurlOptions options) : options_(std::move(options)) {
  auto parsed = check_base_url(options_.base_url, problem_);
  if (parsed) problem_.clear();
  host_ = parsed ? parsed->authority : std::string("the API");
  plain_http_ = !parsed || parsed->scheme == "http";
}

CurlTransport::~CurlTransport() {
  // A handle exists only once the library was opened.
  if (handle_) curl_lib().easy_cleanup(static_cast<CURL*>(handle_));
}

// Steps run in this order: stored problem, URL (which throws for an empty segment), parameter
// encoding, then library loading, so a bad request fails without opening libcurl.
Response CurlTransport::send(const Request& request) {
  if (!problem_.empty()) throw TrellanRequestError(0, problem_);
  const std::string url = build_url(options_.base_url, request.api_version, request.segments);
  const auto pairs = encode_params(request.params);
  const Curl& lib = curl_lib();

  if (!handle_) {
    // Called only when this transport makes its first handle; later sends reuse that handle.
    lib.global_init(CURL_GLOBAL_DEFAULT);
    handle_ = lib.easy_init();
    if (!handle_) throw TrellanRequestError(0, "Request to " + host_ + " failed: cannot start HTTP client");
  } else {
    // Keeps the connection cache, forgets the previous request's options.
    lib.easy_reset(static_cast<CURL*>(handle_));
  }
  CURL* curl = static_cast<CURL*>(handle_);

  Exchange ex;
  // libcurl writes a detail message here on failure; the zero fill makes an empty first byte mean
  // no message.
  char errbuf[CURL_ERROR_SIZE] = {0};
  SlistGuard headers{lib};
  MimeGuard mime{lib};
  std::string full_url = url;
  std::string form;

  // The token travels only in this header, never in the URL or a parameter.
  const std::string auth = "Authorization: Bearer " + options_.token;
  headers.list = lib.slist_append(headers.list, auth.c_str());
  headers.list = lib.slist_append(headers.list, "Accept: application/json");
  // An empty "Expect:" stops libcurl from adding "Expect: 100-continue", so a POST body goes out
  // without waiting for an interim answer.
  headers.list = lib.slist_append(headers.list, "Expect:");

  std::list<UploadFile> uploads;  // stable addresses for the read callbacks
  if (request.method == "POST") {
    // Every file is opened before the mime tree is built, so an unreadable one throws before
    // anything is sent.
    if (!request.files.empty()) {
      for (const auto& file : request.files) {
        uploads.emplace_back();
        uploads.back().path = file.path;
        open_upload(uploads.back());
      }
      mime.mime = lib.mime_init(curl);
      for (const auto& [key, value] : pairs) {
        curl_mimepart* part = lib.mime_addpart(mime.mime);
        lib.mime_name(part, key.c_str());
        lib.mime_data(part, value.data(), value.size());
      }
      auto upload = uploads.begin();
      for (const auto& file : request.files) {
        curl_mimepart* part = lib.mime_addpart(mime.mime);
        lib.mime_name(part, file.field.c_str());
        // Parts take files in request order, so the n-th part reads the n-th opened UploadFile; no
        // free callback is given because the uploads list closes each descriptor.
        lib.mime_data_cb(part, upload->size, read_upload, seek_upload, nullptr, &*upload);
        lib.mime_filename(part, file.filename.c_str());
        ++upload;
      }
      lib.easy_setopt(curl, CURLOPT_MIMEPOST, mime.mime);
    } else {
      // form is declared before the branch so its buffer lives until perform returns.
      form = form_encode(pairs);
      headers.list = lib.slist_append(
          headers.list, "Content-Type: application/x-www-form-urlencoded");
      lib.easy_setopt(curl, CURLOPT_POST, 1L);
      lib.easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
      lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    }
  } else {
    // GET and DELETE carry the parameters in the query: {fields: "id,name"} becomes
    // "?fields=id%2Cname".
    if (!pairs.empty()) full_url += "?" + form_encode(pairs);
    if (request.method == "DELETE") {
      lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (request.method != "GET") {
      // Thrown after the header list is built; the guards free it.
      throw TrellanRequestError(0, "Invalid request: unsupported method " + request.method);
    }
  }

  lib.easy_setopt(curl, CURLOPT_URL, full_url.c_str());
  // Only these schemes are allowed and redirects are not followed, so a 3xx answer comes back as
  // is and Api::call treats it as an error.
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Certificate checked against the trusted roots, and its name must match the host.
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts.
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A plain-http request carries the token in clear text: it may only go straight to
  // the loopback host, never to a proxy named by the environment.
  if (plain_http_) lib.easy_setopt(curl, CURLOPT_NOPROXY, "*");
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_seconds);
  // An upload ends only when it stalls: a large video on a slow link must get through.
  lib.easy_setopt(curl, CURLOPT_TIMEOUT, uploads.empty() ? options_.total_timeout_seconds : 0L);
  // A transfer slower than one byte a second for stall_seconds fails with CURLE_OPERATION_TIMEDOUT
  // and is reported as "timed out"; for uploads it is the only time limit.
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.stall_seconds);
  lib.easy_setopt(curl, CURLOPT_USERAGENT, "orvex");
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = lib.easy_perform(curl);
  // The header list and form live on this stack frame: unhook them from the handle.
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK) {
    // File causes come first: an aborted read callback makes libcurl report only a generic abort.
    for (const auto& upload : uploads) {
      if (upload.error) unreadable(upload.path, std::strerror(upload.error));
      if (upload.shrank) unreadable(upload.path, "the file became shorter while it was sent");
    }
    std::string cause;
    // Checked before the timeout, since on_body's refusal reaches libcurl as a write error.
    if (ex.too_large) {
      cause = "the answer is too large";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      cause = "timed out";
    } else {
      cause = errbuf[0] ? std::string(errbuf) : std::string(lib.easy_strerror(rc));
    }
    throw TrellanRequestError(0, "Request to " + host_ + " failed: " + cause);
  }
  // libcurl takes a connection closed within the headers for a whole, empty answer.
  if (!ex.headers_ended)
    throw TrellanRequestError(0, "Request to " + host_ +
                                     " failed: the connection closed within the answer's headers");
  Response response;
  long status = 0;
  // Read only after a successful transfer; status stays 0 if libcurl has no response code.
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  response.body = std::move(ex.body);
  response.reason = std::move(ex.reason);
  response.host = host_;
  return response;
}

}  // namespace trellan_business
