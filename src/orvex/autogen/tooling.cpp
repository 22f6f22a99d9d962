/*
 * Shared helpers of the generator tools: path text handling, strict file reading with UTF-8 and
 * JSON checks, a per-path cache of input bytes, a SHA-256 digest over ordered inputs, atomic file
 * writes and a small command-line parser. InputFiles keeps each file's bytes under its path
 * string, so load, is_blank and digest all see the same bytes, and each spelling of a path is read
 * from disk at most once. Read failures of inputs become SchemaError carrying the path and a
 * problem phrase, while output failures raise OsError. run_tool turns an ExitRequest into its
 * status and any other exception into status 1.
 */
#include "orvex/autogen/tooling.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <unordered_map>

#include "orvex/autogen/model.h"
#include "orvex/exit.h"
#include "orvex/json_reader.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

namespace {

// Splits on '/', dropping empty and "." parts but keeping "..", with a leading "/" part for
// absolute paths. For example, "/a//./b/" gives ["/", "a", "b"], and "./x/../y" gives ["x", "..",
// "y"].
std::vector<std::string> split_components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path[0] == '/') parts.emplace_back("/");
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    i = j + 1;
  }
  return parts;
}

// Normalises first, so "out/./x.json" gives "out" and a bare name gives ".".
std::string parent_dir(const std::string& path) {
  std::string norm = normalise_path(path);
  size_t slash = norm.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return norm.substr(0, slash);
}

}  // namespace

// ".." is kept, not resolved, so "a/../b" stays "a/../b". "/" stays "/", and an empty or all-"."
// relative path gives ".".
std::string normalise_path(const std::string& path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::string out;
  for (const auto& part : split_components(path)) {
    if (part == "/") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

// Does not normalise. An empty or "." dir returns the name alone, so join_path(".", "x.json") is
// "x.json".
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Compares component by component, so "a/b" sorts before "a-b", although '-' comes before '/' as a
// byte.
bool path_less(const std::string& a, const std::string& b) {
  auto pa = split_components(a), pb = split_components(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

bool is_safe_file_name(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

void check_file_name(const std::string& name, const std::string& location) {
  if (!is_safe_file_name(name))
    throw SchemaError(location + ": type name " + quoted_form(json(name)) +
                      " cannot name a file: it holds \"/\" or a NUL character");
}

// The errno code and its strerror text are kept apart, so read_input_bytes can report only the
// reason.
OsError::OsError(const std::string& path, int code)
    : std::runtime_error(path + ": " + std::strerror(code)), code_(code), reason_(std::strerror(code)) {}

// Reads 64 KiB chunks until read returns 0, retrying on EINTR. The descriptor is closed on every
// path out, errors included.
std::string read_file_bytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError(path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      throw OsError(path, code);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Accepts only strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF and no
// sequence cut off at the end. It throws DecodeError naming the lead byte and its offset; for
// example, bytes 41 C3 28 report 0xc3 at offset 1.
void require_utf8(const std::string& bytes, const std::string& path) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t len;
    unsigned int lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) { ++i; continue; }
    // Lead bytes C0 and C1 are excluded because they could only begin overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // Narrowing the second byte's range after E0, ED, F0 and F4 refuses overlong three- and
      // four-byte forms, surrogates, and code points above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      len = 0;
    }
    // i + len <= n refuses a sequence truncated by the end of the data.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned int b = s[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) ok = false;
    }
    if (!ok) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", c);
      throw DecodeError(path + ": cannot decode as UTF-8: invalid byte " + hex + " at offset " +
                        std::to_string(i));
    }
    i += len;
  }
}

namespace {

json parse_json_bytes(const std::string& text, const std::string& path, const std::string& problem) {
  require_utf8(text, path);
  // The JSON library would skip a byte-order mark silently; the files must not carry one.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0)
    throw SchemaError(path + ": " + problem + ": unexpected byte-order mark at the start of the file");
  try {
    // read_json errors become SchemaError, prefixed with the path and the problem.
    return read_json(text);
  } catch (const JsonReadError& e) {
    throw SchemaError(path + ": " + problem + ": " + e.what());
  }
}

// Only OsError is translated, into "path: problem: reason" without the repeated path that
// OsError's own message carries.
std::string read_input_bytes(const std::string& path, const std::string& problem) {
  try {
    return read_file_bytes(path);
  } catch (const OsError& e) {
    throw SchemaError(path + ": " + problem + ": " + e.reason());
  }
}

}  // namespace

json read_json_file(const std::string& path, const std::string& problem) {
  return parse_json_bytes(read_input_bytes(path, problem), path, problem);
}

json load_json(const std::string& path) { return read_json_file(path, "cannot read JSON"); }

// Indexes an object's members by key for hashed lookup; a non-object gives an empty index. The
// pointers refer into `object`, which must outlive the index.
ObjectIndex::ObjectIndex(const json& object) {
  if (!object.is_object()) return;
  members_.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) members_.emplace(it.key(), &it.value());
}

// Gives nullptr for an absent key.
const json* ObjectIndex::find(const std::string& key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : it->second;
}

// Lists names ending in ".json" directly in dir, of any entry kind, sorted bytewise; "." and ".."
// are skipped.
std::vector<std::string> list_json_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw OsError(dir, errno);
  std::vector<std::string> names;
  // errno is cleared first because readdir returns null both at the end and on error; only a
  // non-zero errno afterwards means failure.
  errno = 0;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  int code = errno;
  ::closedir(d);
  if (code != 0) throw OsError(dir, code);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// SHA-256 over, per path in path_less order, its name, a zero byte, its content, a zero byte.
std::string digest_of(const std::vector<std::string>& paths,
                      const std::function<const std::string&(const std::string&)>& content_of) {
  // Components are split once per path, not once per comparison; same order as path_less.
  std::vector<std::pair<std::vector<std::string>, const std::string*>> ordered;
  ordered.reserve(paths.size());
  // Each path's components are computed once and paired with a pointer into `paths`, which
  // outlives the sort.
  for (const auto& path : paths) ordered.emplace_back(split_components(path), &path);
  // stable_sort keeps the given order among paths whose components are equal, such as "a/b" and
  // "a//b".
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
  });
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("cannot start a SHA-256 digest");
  const char zero = '\0';
  for (const auto& [parts, path] : ordered) {
    // Only the last component is hashed, not the directory, so the same files under another export
    // directory give the same digest. A path with no components, such as ".", hashes an empty
    // name.
    const std::string name = parts.empty() ? std::string() : parts.back();
    const std::string& content = content_of(*path);
    EVP_DigestUpdate(ctx.get(), name.data(), name.size());
    // The zero bytes separate name from content, so name "ab" with content "c" hashes differently
    // from name "a" with content "bc".
    EVP_DigestUpdate(ctx.get(), &zero, 1);
    EVP_DigestUpdate(ctx.get(), content.data(), content.size());
    EVP_DigestUpdate(ctx.get(), &zero, 1);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    throw std::runtime_error("cannot finish a SHA-256 digest");
  // Lower-case hex, high nibble first, two digits per byte: 64 characters for SHA-256.
  static const char* hexdigits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += hexdigits[digest[i] >> 4];
    hex += hexdigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

// Reads each path fresh into one reused buffer. digest_of consumes each returned reference before
// the next read overwrites it.
std::string source_digest(const std::vector<std::string>& paths) {
  std::string content;
  return digest_of(paths, [&content](const std::string& path) -> const std::string& {
    content = read_file_bytes(path);
    return content;
  });
}

// Caches by the path string as given, so two spellings of one file are read separately. A failed
// read throws SchemaError and caches nothing.
const std::string& InputFiles::read(const std::string& path, const std::string& problem) {
  auto it = bytes_.find(path);
  if (it == bytes_.end()) it = bytes_.emplace(path, read_input_bytes(path, problem)).first;
  return it->second;
}

json InputFiles::load(const std::string& path, const std::string& problem) {
  return parse_json_bytes(read(path, problem), path, problem);
}

// Like read, but without translating errors: an unreadable path raises OsError. digest goes
// through here, so the structure type files that are never parsed are read by this method.
const std::string& InputFiles::bytes(const std::string& path) {
  auto it = bytes_.find(path);
  if (it == bytes_.end()) it = bytes_.emplace(path, read_file_bytes(path)).first;
  return it->second;
}

// An empty file counts as blank. The whitespace set also includes the control bytes 0x1C to 0x1F.
bool InputFiles::is_blank(const std::string& path, const std::string& problem) {
  return read(path, problem).find_first_not_of(" \t\n\r\f\v\x1c\x1d\x1e\x1f") == std::string::npos;
}

std::string InputFiles::digest(const std::vector<std::string>& paths) {
  return digest_of(paths, [this](const std::string& path) -> const std::string& { return bytes(path); });
}

// An existing directory is not an error.
void make_directories(const std::string& dir) {
  if (dir.empty() || dir == ".") return;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw OsError(dir, ec.value());
}

// Writes to a mkstemp file beside the target and then renames it over the target, so readers see
// either the old file or the complete new one. mkstemp creates the file with mode 0600, hence the
// chmod before the rename.
void write_file_atomic(const std::string& target, const std::string& content) {
  // Plain "tmpXXXXXX" names: unique, in the target's directory, never ending in ".json".
  std::string tmpl = join_path(parent_dir(target), "tmpXXXXXX");
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw OsError(tmpl, errno);
  std::string temp(name.data());
  size_t done = 0;
  // Loops because write may store fewer bytes than asked for; EINTR is retried.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      throw OsError(temp, code);
    }
    done += static_cast<size_t>(n);
  }
  // close is checked because a deferred write error can surface there.
  if (::close(fd) != 0) throw OsError(temp, errno);
  if (::chmod(temp.c_str(), 0644) != 0) throw OsError(temp, errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) throw OsError(target, errno);
}

// ---- command line ----

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)) {}

// Derives dest and metavar from the long name: "--export-dir" gives dest "export_dir" and metavar
// "EXPORT_DIR". The first two characters are dropped unchecked.
void ArgumentParser::add_option(const std::string& option, Kind kind, bool required) {
  std::string dest = option.substr(2), metavar;
  std::replace(dest.begin(), dest.end(), '-', '_');
  for (char c : dest) metavar += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  options_.push_back(Option{option, dest, metavar, kind, required});
}

// Required options are shown bare and the others in brackets, as in "usage: orvex-snapshot [-h]
// --export-dir EXPORT_DIR ...".
std::string ArgumentParser::usage() const {
  std::string line = "usage: " + prog_ + " [-h]";
  for (const auto& o : options_) {
    std::string part = o.name;
    if (o.kind != Kind::Flag) part += " " + o.metavar;
    line += o.required ? " " + part : " [" + part + "]";
  }
  return line;
}

std::string ArgumentParser::help() const {
  std::string text = usage() + "\n\n" + description_ + "\n\noptions:\n";
  text += "  -h, --help  show this help message and exit\n";
  for (const auto& o : options_) {
    text += "  " + o.name;
    if (o.kind != Kind::Flag) text += " " + o.metavar;
    text += "\n";
  }
  return text;
}

// Writes the usage line and the error message to err, then requests exit status 2 through
// exit_with.
void ArgumentParser::fail(std::ostream& err, const std::string& message) const {
  err << usage() << "\n" << prog_ << ": error: " << message << "\n";
  err.flush();
  exit_with(2);
}

ArgumentParser::Result ArgumentParser::parse(const std::vector<std::string>& argv, std::ostream& out,
                                             std::ostream& err) const {
  // Lets arguments such as "-5" or "-.5" count as positionals once no option matches them.
  static const std::regex negative_number(R"(^-\d+$|^-\d*\.\d+$)");
  constexpr int kHelp = -1, kPositional = -2, kUnknown = -3;

  // Classifies one argument: an option index (or kHelp), a positional, or an unknown option.
  auto classify = [&](const std::string& arg, std::string* explicit_value, bool* has_explicit) -> int {
    *has_explicit = false;
    // Anything not starting with '-', and "-" on its own, is a positional.
    if (arg.empty() || arg[0] != '-' || arg == "-") return kPositional;
    auto exact = [&](const std::string& name) -> int {
      if (name == "-h" || name == "--help") return kHelp;
      for (size_t i = 0; i < options_.size(); ++i)
        if (options_[i].name == name) return static_cast<int>(i);
      return kUnknown;
    };
    // An exact name wins before any prefix matching, so a full option name is never reported as
    // ambiguous.
    if (int e = exact(arg); e != kUnknown) return e;
    std::string name = arg;
    size_t eq = arg.find('=');
    // "--name=value" is split at the first '=' when the part before it is an exact name.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      if (int e = exact(name); e != kUnknown) {
        *explicit_value = arg.substr(eq + 1);
        *has_explicit = true;
        return e;
      }
    }
    // A unique prefix of a long option is accepted, as in "--pol x" for "--policy x"; two or more
    // matching names fail as ambiguous.
    if (arg.rfind("--", 0) == 0) {
      std::vector<std::pair<int, std::string>> matches;
      if (std::string("--help").rfind(name, 0) == 0) matches.emplace_back(kHelp, "--help");
      for (size_t i = 0; i < options_.size(); ++i)
        if (options_[i].name.rfind(name, 0) == 0) matches.emplace_back(static_cast<int>(i), options_[i].name);
      if (matches.size() > 1) {
        std::string list;
        for (const auto& m : matches) list += (list.empty() ? "" : ", ") + m.second;
        fail(err, "ambiguous option: " + name + " could match " + list);
      }
      if (matches.size() == 1) {
        // With a prefix match, the text after '=' becomes the value, so "--out=dir" sets
        // output_dir to "dir".
        if (eq != std::string::npos) {
          *explicit_value = arg.substr(eq + 1);
          *has_explicit = true;
        }
        return matches[0].first;
      }
    } else if (arg.rfind("-h", 0) == 0) {
      *explicit_value = arg.substr(2);
      *has_explicit = true;
      // "-h" followed by more text, such as "-hx", is help with an explicit value, which parse
      // then refuses.
      return kHelp;
    }
    // An unmatched argument still counts as positional when it looks like a negative number or
    // contains a space; otherwise it is an unknown option.
    if (std::regex_match(arg, negative_number)) return kPositional;
    if (arg.find(' ') != std::string::npos) return kPositional;
    return kUnknown;
  };

  Result result;
  std::vector<std::string> extras;
  // Once "--" is seen, every later argument is an extra, even one that looks like an option.
  bool rest_positional = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (rest_positional) {
      extras.push_back(arg);
      continue;
    }
    if (arg == "--") {
      rest_positional = true;
      continue;
    }
    std::string explicit_value;
    bool has_explicit = false;
    int which = classify(arg, &explicit_value, &has_explicit);
    // Positionals and unknown options are gathered and reported only after the required-option
    // check, so a missing option is reported first.
    if (which == kPositional || which == kUnknown) {
      extras.push_back(arg);
      continue;
    }
    if (which == kHelp) {
      // Help is printed to out with status 0 as soon as it is met. Extras are only reported after
      // the loop, so help still wins when unknown arguments come before or after it.
      if (has_explicit) fail(err, "argument -h/--help: ignored explicit argument '" + explicit_value + "'");
      out << help();
      out.flush();
      exit_with(0);
    }
    const Option& opt = options_[static_cast<size_t>(which)];
    if (opt.kind == Kind::Flag) {
      if (has_explicit) fail(err, "argument " + opt.name + ": ignored explicit argument '" + explicit_value + "'");
      result.flags.insert(opt.dest);
      continue;
    }
    std::string value;
    if (has_explicit) {
      value = explicit_value;
    } else {
      std::string ignored;
      bool ignored_flag;
      // The value must be the next argument and must classify as positional. So "--policy
      // --api-version" or a missing value fails, while "--policy -5" takes "-5".
      if (i + 1 >= argv.size() || argv[i + 1] == "--" ||
          classify(argv[i + 1], &ignored, &ignored_flag) != kPositional)
        fail(err, "argument " + opt.name + ": expected one argument");
      value = argv[++i];
    }
    // Path values are normalised; a repeated option keeps its last value.
    result.values[opt.dest] = opt.kind == Kind::Path ? normalise_path(value) : value;
  }
  std::string missing;
  for (const auto& o : options_) {
    bool given = o.kind == Kind::Flag ? result.flags.count(o.dest) != 0 : result.values.count(o.dest) != 0;
    if (o.required && !given) missing += (missing.empty() ? "" : ", ") + o.name;
  }
  // Missing options are listed in the order they were added and reported before any unrecognised
  // arguments.
  if (!missing.empty()) fail(err, "the following arguments are required: " + missing);
  if (!extras.empty()) {
    std::string list;
    for (const auto& e : extras) list += (list.empty() ? "" : " ") + e;
    fail(err, "unrecognized arguments: " + list);
  }
  return result;
}

// ExitRequest is caught first and gives its own status. Any other exception writes its message to
// err and gives 1.
int run_tool(const std::function<int()>& body, std::ostream& err) {
  try {
    return body();
  } catch (const ExitRequest& request) {
    return request.status;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  } catch (...) {
    err << "unexpected error\n";
    return 1;
  }
}

}  // namespace orvex::autogen
