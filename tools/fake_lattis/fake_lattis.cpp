// fake_lattis: an in-memory stand-in for the Lattis API on 127.0.0.1, for the end-to-end tests,
// the demo and the benchmarks. See README.md beside this file.

// The Debian library is built with these; the header must see the same class layouts.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#include <httplib.h>

#include <openssl/evp.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "world.h"

namespace fake_lattis {
namespace {

// The first path segment of every API request must equal this, or it gets a 400 before any script
// is tried.
const char* const API_VERSION = "v24.0";
// Targets under this prefix go to handle_control; they are not logged and need no token.
const char* const CONTROL_PREFIX = "/__fake/";

// A queued answer from the script control request; it matches on method and the exact decoded path
// after the version, and answers once unless keep is set.
struct Script {
  std::string method;
  std::vector<std::string> path;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  long truncate_at = -1;  // >= 0: announce the whole body, send this many bytes, drop the connection
  bool keep = false;      // answers every matching request, not only the next one
};

// Everything kept between requests; mutex guards world, log and scripts, since the server may run
// handlers on several threads.
struct State {
  std::mutex mutex;
  World world;
  json log = json::array();
  std::deque<Script> scripts;
  // Set once after binding and before listening; handle passes it to World::get inside a base URL.
  int port = 0;
};

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Splits on '/' before decoding, so an encoded slash stays inside its segment; empty segments are
// kept, so "/v24.0/act_1/" gives "v24.0", "act_1" and "", and handle later refuses the empty one.
std::vector<std::string> split_path(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t start = 1;  // after the leading '/'
  while (start <= raw.size()) {
    std::size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    out.push_back(percent_decode(raw.substr(start, end - start), false));
    start = end + 1;
  }
  return out;
}

// A repeated name becomes an array in arrival order: a=1&a=2&b=3 logs a as ["1", "2"] and b as
// "3".
json params_json(const Params& params) {
  json out = json::object();
  for (const auto& [k, v] : params) {
    if (!out.contains(k)) {
      out[k] = v;
    } else {
      // A repeated name keeps every text, in order.
      if (!out[k].is_array()) out[k] = json::array({out[k]});
      out[k].push_back(v);
    }
  }
  return out;
}

// Hex SHA-256 of an upload, so a case can tell that a file's bytes came whole.
std::string sha256_hex(const std::string& data) {
  // EVP_MAX_MD_SIZE fits any digest; length receives 32 for SHA-256, and each byte becomes two
  // lowercase hex digits, high half first.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// Returns the text after a case-sensitive "Bearer " prefix with trailing spaces removed, or empty
// when the header is missing or uses another scheme.
std::string bearer_token(const httplib::Request& req) {
  std::string value = req.get_header_value("Authorization");
  const std::string scheme = "Bearer ";
  if (value.rfind(scheme, 0) != 0) return "";
  std::string token = value.substr(scheme.size());
  while (!token.empty() && token.back() == ' ') token.pop_back();
  return token;
}

// A body of 100 bytes with truncate_at 40 announces 100 bytes, writes 40 and then drops the
// connection; a cut at or past the end sends the body whole.
void answer_script(httplib::Response& res, const Script& s) {
  res.status = s.status;
  if (s.truncate_at < 0 || static_cast<std::size_t>(s.truncate_at) >= s.body.size()) {
    res.set_content(s.body, s.content_type.c_str());
    return;
  }
  // The body is copied into the provider because the provider runs after this function returns,
  // when the Script may be gone.
  std::string body = s.body;
  std::size_t cut = static_cast<std::size_t>(s.truncate_at);
  res.set_content_provider(body.size(), s.content_type.c_str(),
                           [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= cut) return false;  // drops the connection mid-body
                             // A chunk that crosses the cut is shortened to end there.
                             sink.write(body.data() + offset, std::min(length, cut - offset));
                             return true;
                           });
}

// Defaults are GET, 200 and a JSON content type; path is required, and a missing path throws,
// which handle_control answers with 400.
Script parse_script(const json& j) {
  Script s;
  s.method = j.value("method", "GET");
  for (const auto& seg : j.at("path")) s.path.push_back(seg.get<std::string>());
  s.status = j.value("status", 200);
  if (j.contains("raw_body") && j["raw_body"].is_object()) {
    // {"hex": "..."}: bytes a JSON text cannot carry (not UTF-8, say).
    const std::string hex = j["raw_body"].at("hex").get<std::string>();
    // Reads two hex digits at a time; a trailing odd digit is dropped by the i + 1 bound.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      s.body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  } else if (j.contains("raw_body")) {
    s.body = j["raw_body"].get<std::string>();
  } else {
    // A body given as JSON is sent as its dump; with no body at all, "{}" is sent.
    s.body = j.contains("body") ? j["body"].dump() : "{}";
  }
  s.content_type = j.value("content_type", "application/json");
  s.truncate_at = j.value("truncate_at", -1L);
  s.keep = j.value("keep", false);
  return s;
}

// Runs under the same mutex as API requests. log shows requests and the method and path of scripts
// not used up, clear empties only the log, reset also resets the world and drops every script,
// script appends one or a list, and seed loads JSON into the world; any thrown error, bad JSON
// included, becomes a 400 with its message.
void handle_control(State& st, const httplib::Request& req, httplib::Response& res, const std::string& what) {
  std::lock_guard<std::mutex> lock(st.mutex);
  try {
    if (what == "log" && req.method == "GET") {
      json waiting = json::array();
      for (const auto& s : st.scripts) waiting.push_back({{"method", s.method}, {"path", s.path}});
      send_json(res, 200, {{"requests", st.log}, {"scripts_left", waiting}});
    } else if (what == "clear" && req.method == "POST") {
      st.log = json::array();
      send_json(res, 200, {{"success", true}});
    } else if (what == "reset" && req.method == "POST") {
      st.world.reset();
      st.log = json::array();
      st.scripts.clear();
      send_json(res, 200, {{"success", true}});
    } else if (what == "script" && req.method == "POST") {
      json j = json::parse(req.body);
      if (j.is_array()) {
        // Scripts queue in order, so a second script for the same method and path waits behind the
        // first.
        for (const auto& item : j) st.scripts.push_back(parse_script(item));
      } else {
        st.scripts.push_back(parse_script(j));
      }
      send_json(res, 200, {{"success", true}});
    } else if (what == "seed" && req.method == "POST") {
      st.world.load(json::parse(req.body), false);
      send_json(res, 200, {{"success", true}});
    } else if (what == "health" && req.method == "GET") {
      send_json(res, 200, {{"success", true}});
    } else {
      send_json(res, 404, {{"error", "unknown control request"}});
    }
  } catch (const std::exception& e) {
    send_json(res, 400, {{"error", e.what()}});
  }
}

// Request parameters, the token check and the log are handled here, then version, scripts, path
// shape and last the world by method; logging comes first, so even refused requests show in the
// log.
void handle(State& st, const httplib::Request& req, httplib::Response& res) {
  const std::string& target = req.target;
  std::size_t q = target.find('?');
  std::string raw_path = target.substr(0, q);
  std::string raw_query = q == std::string::npos ? "" : target.substr(q + 1);
  if (raw_path.rfind(CONTROL_PREFIX, 0) == 0) {
    handle_control(st, req, res, raw_path.substr(std::string(CONTROL_PREFIX).size()));
    return;
  }

  std::vector<std::string> segments = split_path(raw_path);
  std::string version = segments.empty() ? "" : segments.front();
  // The path drops the version segment and is empty when the target is just "/".
  std::vector<std::string> path(segments.begin() + (segments.empty() ? 0 : 1), segments.end());

  // Query parameters come first, then multipart fields or the form body, so a repeated name logs
  // its query value first.
  Params params = parse_form(raw_query);
  json files = json::object();
  std::string content_type = req.get_header_value("Content-Type");
  if (req.is_multipart_form_data()) {
    for (const auto& [name, part] : req.files) {
      // Parts without a filename are plain fields; file parts are logged only by name, size, type
      // and SHA-256.
      if (part.filename.empty()) {
        params.emplace_back(name, part.content);
      } else {
        files[name] = {{"filename", part.filename}, {"size", part.content.size()},
                       {"content_type", part.content_type}, {"sha256", sha256_hex(part.content)}};
      }
    }
  } else if (req.method == "POST" && content_type.rfind("application/x-www-form-urlencoded", 0) == 0) {
    for (auto& p : parse_form(req.body)) params.push_back(std::move(p));
  }

  std::string token = bearer_token(req);
  // A token is flagged when it also appears outside the header: raw or percent-encoded in the
  // target, in the raw body, or in any decoded parameter value.
  bool token_leaked = !token.empty() && (target.find(token) != std::string::npos ||
                                         req.body.find(token) != std::string::npos ||
                                         target.find(percent_encode(token)) != std::string::npos);
  for (const auto& [k, v] : params) token_leaked = token_leaked || (!token.empty() && v.find(token) != std::string::npos);

  // The lock is taken only after parsing, so parsing can run on several threads at once.
  std::lock_guard<std::mutex> lock(st.mutex);
  json entry = {{"method", req.method}, {"version", version}, {"path", path},
                {"params", params_json(params)}, {"token", !token.empty()}, {"token_leaked", token_leaked}};
  if (!files.empty()) entry["files"] = files;
  if (!content_type.empty()) entry["content_type"] = content_type;
  st.log.push_back(entry);

  auto send = [&](const Answer& a) { send_json(res, a.status, a.body); };
  // A missing token gets 401 before the version check and before scripts, so no script answers a
  // request without a token.
  if (token.empty()) {
    send(error_answer(401, "An access token is required to request this resource.", 104, "OAuthException"));
    return;
  }
  if (version != API_VERSION) {
    send(error_answer(400, "Unknown API version '" + version + "'.", 2635, "OAuthException"));
    return;
  }
  // The first matching script in queue order answers; keep scripts stay, others are removed.
  // Scripts are tried before the path check, so they can answer paths the world would refuse.
  for (auto it = st.scripts.begin(); it != st.scripts.end(); ++it) {
    if (it->method == req.method && it->path == path) {
      if (it->keep) {
        answer_script(res, *it);
        return;
      }
      // The script is copied before erase, which invalidates it.
      Script s = *it;
      st.scripts.erase(it);
      answer_script(res, s);
      return;
    }
  }
  // Only one or two segments, none empty, reach the world.
  bool bad_path = path.empty() || path.size() > 2;
  for (const auto& seg : path) bad_path = bad_path || seg.empty();
  if (bad_path) {
    send(error_answer(400, "Unknown path components: " + raw_path, 2500, "OAuthException"));
    return;
  }

  if (req.method == "GET") {
    send(st.world.get(path, params, "http://127.0.0.1:" + std::to_string(st.port) + "/" + API_VERSION));
  } else if (req.method == "DELETE") {
    send(st.world.remove(path, params));
  } else if (req.method == "POST" && path.size() == 2 && (path[1] == "adimages" || path[1] == "advideos")) {
    const char* part = path[1] == "adimages" ? "filename" : "source";
    auto it = req.files.find(part);
    if (it == req.files.end() || it->second.filename.empty()) {
      send(error_answer(400, std::string("(#100) Missing file part '") + part + "'.", 100, "OAuthException"));
    } else if (path[1] == "adimages") {
      send(st.world.upload_image(path[0], it->second.filename, it->second.content));
    } else {
      send(st.world.upload_video(path[0], it->second.filename, params));
    }
  } else if (req.method == "POST") {
    send(st.world.post(path, params));
  } else {
    // PUT and PATCH reach here and get 405.
    send(error_answer(405, "Unsupported method " + req.method + ".", 100));
  }
}

// Exit code 2 is also what main returns for an unreadable or invalid seed file.
int usage() {
  std::cerr << "usage: fake_lattis [--seed FILE]\n";
  return 2;
}

}  // namespace
}  // namespace fake_lattis

// --seed FILE may repeat, each file loaded into the world in turn; any other argument prints
// usage.
int main(int argc, char** argv) {
  using namespace fake_lattis;
  auto st = std::make_unique<State>();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      if (!in) {
        std::cerr << "fake_lattis: cannot read " << argv[i] << "\n";
        return 2;
      }
      // Parsing without exceptions gives a discarded value on bad JSON, checked next.
      json seed = json::parse(in, nullptr, false);
      if (seed.is_discarded() || !seed.is_object()) {
        std::cerr << "fake_lattis: " << argv[i] << " is not a JSON object\n";
        return 2;
      }
      st->world.load(seed, true);
    } else {
      return usage();
    }
  }

  httplib::Server server;
  // Answers go out as two writes; without this, Nagle and delayed ACKs add 40 ms per reused connection.
  server.set_tcp_nodelay(true);
  auto handler = [&st](const httplib::Request& req, httplib::Response& res) { handle(*st, req, res); };
  // Matches any target, newlines included, so every path reaches handle.
  const char* any = "[\\s\\S]*";
  // PUT and PATCH are routed too, so they get handle's JSON 405.
  server.Get(any, handler).Post(any, handler).Delete(any, handler).Put(any, handler).Patch(any, handler);
  // Any exception escaping handle becomes a JSON 500 in the same error shape as other answers.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_json(res, 500, error_answer(500, "Internal fake server error.", 1).body);
  });
  // Binds loopback on a free port chosen by the system; zero or less means failure.
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "fake_lattis: cannot bind to 127.0.0.1\n";
    return 1;
  }
  st->port = port;
  // The port is flushed at once, so a process reading stdout through a pipe learns it before
  // listen blocks.
  std::printf("port %d\n", port);
  std::fflush(stdout);
  // Blocks until the server stops; returns 1 if listening fails.
  return server.listen_after_bind() ? 0 : 1;
}
