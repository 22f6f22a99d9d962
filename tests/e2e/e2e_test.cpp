// Runs the case tables of tests/e2e/cases/*.json against the built orvex and the fake API.
// The case format is described in tests/e2e/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "process.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Applies to each orvex run. When it elapses, the run is killed and the case fails with a message
// that shows 20000 ms as 20 s.
constexpr int RUN_TIMEOUT_MS = 20000;
// The token every case gets unless it sets ACCESS_TOKEN itself; it must never be printed.
const char* const DEFAULT_TOKEN = "E2E-secret-token-0123456789abcdef";

// One parameter of the E2E suite: a case row with file defaults and its variant applied. It may
// also be a placeholder whose load_error makes the test fail at once, so a broken table still
// shows as a failing test.
struct Case {
  std::string id;    // test name: <file stem>_<case name>
  std::string file;
  json spec;         // the case row, file defaults applied
  // Empty for a usable case; otherwise the reason the test fails before anything runs.
  std::string load_error;
};

// Replaces every byte that is not an ASCII letter or digit with '_' so the id is a valid gtest
// name; for example "auth-login.v2" becomes "auth_login_v2". Different names can collide this way,
// and load_cases reports such collisions as duplicates.
std::string sanitize(const std::string& text) {
  std::string out;
  for (char c : text) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Defaults of a file apply to each of its cases; "env" and "files" maps are merged, other
// keys replaced.
json with_defaults(const json& defaults, const json& row) {
  // A defaults value that is not an object counts as empty.
  json out = defaults.is_object() ? defaults : json::object();
  for (const auto& [k, v] : row.items()) {
    // Env and files are merged key by key only when the row's value is an object and the key
    // already exists. For example, defaults env {A:1,B:2} and row env {B:3} give {A:1,B:3}. Any
    // other key replaces the default wholesale.
    if ((k == "env" || k == "files") && out.contains(k) && v.is_object()) {
      // Reads every *.json table in sorted path order, so case order and any _dup suffixes are the
      // same on each run. Tables that cannot be read become failing cases rather than errors at
      // registration.
      for (const auto& [ek, ev] : v.items()) out[k][ek] = ev;
    } else {
      out[k] = v;
    }
  }
  return out;
}

// The case a filter names whole (ctest runs each case in a process of its own as
// --gtest_filter=Cases/E2E.Run/<id>), or "" for any other filter: such a run reads only the
// files the case can come from, not every table.
std::string named_case() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const std::string prefix = "Cases/E2E.Run/";
  // Only a filter that starts with the prefix can name a single case; any other filter loads every
  // table.
  if (filter.rfind(prefix, 0) != 0) return "";
  std::string id = filter.substr(prefix.size());
  // Characters such as '*', '?', ':' or '-' become '_' under sanitize, so a filter holding them
  // fails this comparison and counts as a pattern.
  if (id.empty() || sanitize(id) != id) return "";  // a pattern, or several
  return id;
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  const std::string only = named_case();
  fs::path dir = fs::path(ORVEX_SOURCE_DIR) / "tests" / "e2e" / "cases";
  std::vector<fs::path> files;
  // With the error_code overload, a missing cases directory yields no files and no cases instead
  // of throwing during test registration.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::set<std::string> seen;
  for (const auto& file : files) {
    std::string stem = file.stem().string();
    // When one case is named, a table is read only if its sanitized stem plus "_" is a prefix of
    // that name. For example, "auth_login_ok" reads auth.json but not upload.json. The gtest
    // filter then picks the one case out of what was read.
    if (!only.empty() && only.rfind(sanitize(stem) + "_", 0) != 0) continue;
    std::ifstream in(file);
    // With exceptions disabled, a syntax error gives a discarded value, which the next check turns
    // into a <stem>_invalid_file case.
    json doc = json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("cases") || !doc["cases"].is_array()) {
      cases.push_back({sanitize(stem) + "_invalid_file", file.string(), json::object(),
                       "not a JSON object with a \"cases\" list"});
      continue;
    }
    json defaults = doc.value("defaults", json::object());
    json variant_sets = doc.value("variants", json::object());
    // Plain rows and variants both pass through here, so id building, the missing-name error and
    // duplicate detection apply to both alike.
    auto add = [&](const json& spec, const std::string& name, const std::string& error) {
      Case c;
      c.file = file.string();
      c.spec = spec;
      c.id = sanitize(stem + "_" + name);
      c.load_error = error;
      // An unnamed row gets the id "<stem>_" and fails; a load error already given takes
      // precedence.
      if (name.empty() && error.empty()) c.load_error = "a case without a name";
      // The first case with an id keeps it. Each later one fails and gets "_dup" plus the number
      // of cases collected so far, which keeps gtest names unique.
      if (!seen.insert(c.id).second) {
        c.load_error = "duplicate case name " + c.id;
        c.id += "_dup" + std::to_string(cases.size());
      }
      cases.push_back(std::move(c));
    };
    for (const auto& row : doc["cases"]) {
      json spec = with_defaults(defaults, row);
      // The name is taken only from the row itself, so a "name" in the file defaults never names a
      // case.
      std::string name = row.is_object() && row.value("name", json()).is_string() ? row["name"].get<std::string>() : "";
      if (!spec.contains("variants")) {
        add(spec, name, "");
        continue;
      }
      // One row, several cases: <name>_<suffix> for each variant, its keys applied as defaults are.
      json variants = spec["variants"];
      spec.erase("variants");
      // A string looks up a set in the file's top-level "variants"; an unknown set becomes null
      // and fails the check below.
      if (variants.is_string()) variants = variant_sets.value(variants.get<std::string>(), json());
      if (!variants.is_object() || variants.empty()) {
        add(spec, name, "\"variants\" must name a variant set of the file or be a non-empty object");
        continue;
      }
      for (const auto& [suffix, overrides] : variants.items()) {
        std::string error;
        if (!overrides.is_object() || overrides.contains("name") || overrides.contains("variants")) {
          error = "variant " + suffix + " must be an object without \"name\" or \"variants\"";
        }
        // Variant keys are merged over the row as file defaults are. For example, row "login" with
        // variants {"json":{…},"text":{…}} yields login_json and login_text. A bad variant keeps
        // the unmerged row and carries its error.
        add(error.empty() ? with_defaults(spec, overrides) : spec, name.empty() ? "" : name + "_" + suffix, error);
      }
    }
  }
  return cases;
}

// The fake API, one per test process.
class Fake {
 public:
  // The function-local static starts the fake on first use and keeps it for the rest of the
  // process. Every test in the process shares it, which is why each test resets it before use.
  static Fake& get() {
    static Fake fake;
    return fake;
  }
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& failure() const { return failure_; }

  // Sends a request to /__fake/<what>, with an empty body when body is null. Any status other than
  // 200 throws, including the 0 that http_request returns when it cannot connect. A 200 answer
  // must be JSON.
  json control(const std::string& method, const std::string& what, const json& body = nullptr) {
    std::string answer;
    int status = e2e::http_request(port_, method, "/__fake/" + what, body.is_null() ? "" : body.dump(), &answer);
    if (status != 200) throw std::runtime_error("fake control " + what + " failed (" + std::to_string(status) + "): " + answer);
    return json::parse(answer);
  }

 private:
  // Failures are recorded rather than thrown, so each test reports them through ok() and
  // failure(). The fake's first stdout line must arrive within 10 s and read "port N".
  Fake() {
    std::string bin = FAKE_LATTIS_BIN;
    if (bin.empty()) {
      failure_ = "fake_lattis was not built";
      return;
    }
    std::string line = daemon_.start(bin, {}, 10000);
    if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    if (port_ <= 0) failure_ = "fake_lattis did not report its port (got '" + line + "')";
  }
  e2e::Daemon daemon_;
  int port_ = 0;
  std::string failure_;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // Scanning resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again and the loop ends. For example, "a"→"aa" turns "aa" into "aaaa".
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Placeholders in every string of a case: {{base}}, {{port}}, {{closed_port}}, {{tmp}}.
json expand(const json& value, const std::map<std::string, std::string>& vars) {
  // Only string values are substituted, recursively through arrays and objects; object keys,
  // numbers, booleans and null pass through unchanged. Placeholders are applied in std::map key
  // order.
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    for (const auto& [k, v] : vars) s = replace_all(s, "{{" + k + "}}", v);
    return s;
  }
  if (value.is_array() || value.is_object()) {
    json out = value;
    for (auto& [k, v] : out.items()) v = expand(v, vars);
    return out;
  }
  return value;
}

// Takes one text or a list of texts; anything else, including null for an absent key, gives none.
// check_format has already rejected lists with non-string members, on which get would throw.
std::vector<std::string> texts(const json& v) {
  if (v.is_string()) return {v.get<std::string>()};
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& x : v) out.push_back(x.get<std::string>());
  }
  return out;
}

// A string expectation must equal the whole stream. An object applies each check it names, and all
// of them must hold.
void check_stream(const std::string& label, const json& expect, const std::string& actual) {
  if (expect.is_string()) {
    EXPECT_EQ(actual, expect.get<std::string>()) << label << " differs";
    return;
  }
  // An ASSERT inside a void helper returns only from the helper, so the case's remaining checks
  // still run.
  ASSERT_TRUE(expect.is_object()) << label << ": expectation must be a text or an object";
  if (expect.contains("exact")) {
    EXPECT_EQ(actual, expect["exact"].get<std::string>()) << label << " differs";
  }
  for (const auto& s : texts(expect.value("contains", json()))) {
    EXPECT_NE(actual.find(s), std::string::npos) << label << " lacks: " << s;
  }
  for (const auto& s : texts(expect.value("not_contains", json()))) {
    EXPECT_EQ(actual.find(s), std::string::npos) << label << " must not contain: " << s;
  }
  if (expect.contains("json")) {
    // The whole stream must parse as one JSON document. Because json here is ordered_json,
    // equality also requires object members in the expected order.
    json parsed = json::parse(actual, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << label << " is not JSON";
    EXPECT_EQ(parsed, expect["json"]) << label << " JSON differs:\n" << parsed.dump(2);
  }
}

// An expected parameter: text exactly, null absent, a number or boolean as its text,
// a list or map compared as decoded JSON (key order aside, unless `ordered`: then the
// members of every map must come in the expected order).
void check_param(const std::string& where, const std::string& name, const json& expect, const json& params,
                 bool ordered) {
  if (expect.is_null()) {
    EXPECT_FALSE(params.contains(name)) << where << ": parameter " << name << " must not be sent";
    return;
  }
  ASSERT_TRUE(params.contains(name)) << where << ": parameter " << name << " missing";
  const json& actual = params[name];
  // A string expectation must match exactly what the fake logged for that name.
  if (expect.is_string()) {
    EXPECT_EQ(actual, expect) << where << ": parameter " << name;
  } else if (expect.is_array() || expect.is_object()) {
    // A value logged as something other than a single string, as happens when the parameter was
    // sent more than once, cannot be decoded as one JSON text.
    ASSERT_TRUE(actual.is_string()) << where << ": parameter " << name << " sent more than once";
    if (ordered) {
      json decoded = json::parse(actual.get<std::string>(), nullptr, false);
      ASSERT_FALSE(decoded.is_discarded()) << where << ": parameter " << name << " is not JSON";
      EXPECT_EQ(decoded, expect) << where << ": parameter " << name << " (member order kept)";
      return;
    }
    // Converting both sides to unordered nlohmann::json makes member order irrelevant, so
    // {"b":1,"a":2} equals {"a":2,"b":1}. A sent value that is not JSON is discarded and matches
    // no expectation.
    nlohmann::json decoded = nlohmann::json::parse(actual.get<std::string>(), nullptr, false);
    EXPECT_EQ(decoded, nlohmann::json::parse(expect.dump())) << where << ": parameter " << name;
  } else {
    // A number or boolean must arrive as its JSON text: 5 as "5", true as "true".
    EXPECT_EQ(actual, expect.dump()) << where << ": parameter " << name;
  }
}

void check_requests(const json& expected, const json& log) {
  // Requests must match in count and in order; the count is asserted first so that log[i] below
  // stays in range. Each expected entry checks only the fields it names.
  ASSERT_EQ(log.size(), expected.size()) << "number of requests differs; sent:\n" << log.dump(2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& e = expected[i];
    const json& a = log[i];
    std::string where = "request " + std::to_string(i + 1);
    if (e.contains("method")) {
      EXPECT_EQ(a["method"], e["method"]) << where;
    }
    if (e.contains("path")) {
      EXPECT_EQ(a["path"], e["path"]) << where << " path";
    }
    if (e.contains("version")) {
      EXPECT_EQ(a["version"], e["version"]) << where;
    }
    if (e.contains("token")) {
      EXPECT_EQ(a["token"], e["token"]) << where << " bearer token";
    }
    // "params_exact" alone means no parameter at all.
    const json params = e.value("params", json::object());
    const bool ordered = e.value("params_ordered", false);
    for (const auto& [name, value] : params.items()) check_param(where, name, value, a["params"], ordered);
    // Makes the listed names the complete set: any other parameter received fails.
    if (e.value("params_exact", false)) {
      for (const auto& [name, value] : a["params"].items()) {
        EXPECT_TRUE(params.contains(name)) << where << ": unexpected parameter " << name;
      }
    }
    // The names received, in the order sent: each name once, at its first place.
    if (e.contains("params_order")) {
      json names = json::array();
      for (const auto& [name, value] : a["params"].items()) names.push_back(name);
      EXPECT_EQ(names, e["params_order"]) << where << ": parameter names or their order differ";
    }
    if (e.contains("files")) {
      for (const auto& [part, want] : e["files"].items()) {
        ASSERT_TRUE(a.contains("files") && a["files"].contains(part)) << where << ": file part " << part << " missing";
        // A file name, or an object naming what to compare (filename, size, sha256, content_type).
        const json checks = want.is_object() ? want : json{{"filename", want}};
        for (const auto& [key, value] : checks.items()) {
          EXPECT_EQ(a["files"][part][key], value) << where << ": file part " << part << " " << key;
        }
      }
    }
  }
}

// A file's bytes: text as it is, {"hex": "ff00"} for bytes that are not text, or
// {"repeat": "x", "times": N} for a large file.
std::string file_content(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (content.contains("hex")) {
    const std::string hex = content["hex"].get<std::string>();
    std::string out;
    // Two hex digits make one byte. A final odd digit is dropped, and a pair that is not hex makes
    // stoi throw.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  }
  // Anything else must hold both "repeat" and "times"; at() throws when either is missing.
  std::string out;
  const std::string piece = content.at("repeat").get<std::string>();
  const auto times = content.at("times").get<std::size_t>();
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Test names say enough; keeps gtest from dumping the bytes of a case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

// A misspelt key would silently check nothing: refuse every key the format does not know.
std::string unknown_key(const json& obj, std::initializer_list<const char*> known, const std::string& where) {
  // Returns an error text for the first key not in known, or for a value that is not an object, or
  // "" when all keys are known.
  if (!obj.is_object()) return where + " must be an object";
  for (const auto& [k, v] : obj.items()) {
    // An init-capture: clang 14 cannot capture a structured binding.
    if (std::none_of(known.begin(), known.end(), [&key = k](const char* n) { return key == n; })) {
      return "unknown key \"" + k + "\" in " + where;
    }
  }
  return "";
}

// Validates a case's shape before anything runs and returns the first problem found, or "". Each
// later check runs only while bad is still empty, so the earliest error wins.
std::string check_format(const json& spec) {
  std::string bad = unknown_key(spec, {"name", "args", "env", "stdin", "stdout_to", "closed", "files", "seed", "script", "skip", "expect", "comment"}, "case");
  if (bad.empty() && spec.contains("stdout_to") && !spec["stdout_to"].is_string()) return "stdout_to must be a path";
  if (bad.empty() && spec.contains("closed")) {
    const json& closed = spec["closed"];
    // Only 0, 1 and 2 are allowed; the child closes them after its redirections, so [1] runs orvex
    // with no stdout at all.
    const bool standard = closed.is_array() && std::all_of(closed.begin(), closed.end(), [](const json& fd) {
      return fd.is_number_integer() && fd.get<int>() >= 0 && fd.get<int>() <= 2;
    });
    if (!standard) return "closed must list standard descriptors (0, 1, 2)";
  }
  // A case without expect checks only exit status 0 and the token checks that apply to every case.
  if (!bad.empty() || !spec.contains("expect")) return bad;
  const json& expect = spec["expect"];
  bad = unknown_key(expect, {"exit", "stdout", "stderr", "requests", "scripts_left"}, "expect");
  for (const char* stream : {"stdout", "stderr"}) {
    if (!bad.empty() || !expect.contains(stream)) continue;
    const std::string where = std::string("expect.") + stream;
    const json& e = expect[stream];
    if (e.is_string()) continue;
    // An empty object would check nothing, so it is rejected.
    if (!e.is_object() || e.empty()) return where + " must be a text or a non-empty object";
    bad = unknown_key(e, {"exact", "contains", "not_contains", "json"}, where);
    for (const char* key : {"contains", "not_contains"}) {
      if (!bad.empty() || !e.contains(key)) continue;
      // An empty text is found in every output: such a check could never fail.
      const json list = e[key].is_array() ? e[key] : json::array({e[key]});
      for (const auto& t : list) {
        if (!t.is_string() || t.get<std::string>().empty()) return where + "." + key + " must hold non-empty texts";
      }
    }
  }
  if (bad.empty() && expect.contains("requests")) {
    if (!expect["requests"].is_array()) return "expect.requests must be a list";
    for (const auto& r : expect["requests"]) {
      bad = unknown_key(r, {"method", "path", "version", "token", "params", "params_exact", "params_order", "params_ordered", "files"}, "a request");
      if (bad.empty() && r.contains("params") && !r["params"].is_object()) bad = "a request's params must be an object";
      if (bad.empty() && r.contains("params_order") && !r["params_order"].is_array()) bad = "a request's params_order must be a list";
      if (!bad.empty()) break;
    }
  }
  return bad;
}

class E2E : public ::testing::TestWithParam<Case> {};

TEST_P(E2E, Run) {
  const Case& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.file << ": " << c.load_error;
  std::string format_error = check_format(c.spec);
  ASSERT_TRUE(format_error.empty()) << c.file << ": " << format_error;
  // A skip value must be a string, or get throws.
  if (c.spec.contains("skip")) GTEST_SKIP() << c.spec["skip"].get<std::string>();
  Fake& fake = Fake::get();
  ASSERT_TRUE(fake.ok()) << fake.failure();

  // Pid and case id in the name keep parallel ctest processes apart. The directory is removed
  // first in case a run with the same pid left one behind.
  fs::path tmp = fs::temp_directory_path() / ("orvex-e2e-" + std::to_string(getpid()) + "-" + c.id);
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  std::map<std::string, std::string> vars = {
      {"base", "http://127.0.0.1:" + std::to_string(fake.port())},
      {"port", std::to_string(fake.port())},
      {"closed_port", std::to_string(e2e::closed_port())},
      {"tmp", tmp.string()},
  };
  // Expansion happens once tmp exists, so files, env, args and expectations all see the real paths
  // and ports.
  json spec = expand(c.spec, vars);

  if (spec.contains("files")) {
    for (const auto& [name, content] : spec["files"].items()) {
      // File names are relative to tmp; a nested name creates its directories.
      fs::path p = tmp / name;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << file_content(content);
    }
  }

  // The fake is shared by every case in the process, so it is reset before this case's seed and
  // script are loaded.
  fake.control("POST", "reset");
  if (spec.contains("seed")) fake.control("POST", "seed", spec["seed"]);
  if (spec.contains("script")) fake.control("POST", "script", spec["script"]);

  // These two variables and the case's env make up orvex's whole environment; a null value removes
  // a variable, so "ACCESS_TOKEN": null runs orvex without a token.
  std::map<std::string, std::string> env = {
      {"ORVEX_API_BASE_URL", vars["base"]},
      {"ACCESS_TOKEN", DEFAULT_TOKEN},
  };
  const json case_env = spec.value("env", json::object());
  for (const auto& [k, v] : case_env.items()) {
    if (v.is_null()) {
      env.erase(k);
    } else {
      // Non-null env values must be strings, or get throws.
      env[k] = v.get<std::string>();
    }
  }
  std::vector<std::string> args;
  for (const auto& a : spec.value("args", json::array())) args.push_back(a.get<std::string>());

  e2e::RunResult r = e2e::run_process(ORVEX_BIN, args, env, spec.value("stdin", ""), tmp.string(), RUN_TIMEOUT_MS,
                                      spec.value("stdout_to", ""), spec.value("closed", std::vector<int>{}));
  // The log is fetched right after the run and before any assertion, so a failed check cannot
  // leave it unread.
  const json fake_log = fake.control("GET", "log");
  const json& log = fake_log["requests"];
  fs::remove_all(tmp);

  SCOPED_TRACE("orvex stdout:\n" + r.out + "\norvex stderr:\n" + r.err);
  // After a timeout, the output and exit status are incomplete, so the remaining checks are
  // skipped.
  ASSERT_FALSE(r.timed_out) << "orvex did not finish within " << RUN_TIMEOUT_MS / 1000 << " s";

  const json expect = spec.value("expect", json::object());
  // A case without "exit" expects status 0.
  EXPECT_EQ(r.exit_status, expect.value("exit", 0)) << "exit status";
  if (expect.contains("stdout")) check_stream("stdout", expect["stdout"], r.out);
  if (expect.contains("stderr")) check_stream("stderr", expect["stderr"], r.err);
  if (expect.contains("requests")) check_requests(expect["requests"], log);

  // A scripted answer that no request took tested nothing, unless the case says it stays unused.
  EXPECT_EQ(fake_log.value("scripts_left", json::array()), expect.value("scripts_left", json::array()))
      << "scripted answers never requested differ";

  // Safety checks of every case: the token travels only in the header and is never printed.
  for (const auto& entry : log) EXPECT_FALSE(entry.value("token_leaked", false)) << "token in URL or body: " << entry.dump();
  auto token = env.find("ACCESS_TOKEN");
  // A token shorter than four characters, or no token at all, is not searched for in the output.
  if (token != env.end() && token->second.size() >= 4) {
    EXPECT_EQ(r.out.find(token->second), std::string::npos) << "token printed on stdout";
    EXPECT_EQ(r.err.find(token->second), std::string::npos) << "token printed on stderr";
  }
}

// Each test is named Cases/E2E.Run/<id>, the form that named_case recognizes.
INSTANTIATE_TEST_SUITE_P(Cases, E2E, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.id; });

}  // namespace
