// Shared utilities of the two build-time programs (orvex-snapshot, orvex-generator).
//
// Paths
//   normalise_path(p)      "a//b/./c/" -> "a/b/c"; "" and "./" -> "."; ".." is kept.
//   join_path(dir, name)   dir "/" name, with "." as dir giving just name.
//   path_less(a, b)        component-wise order: components split at "/", each compared in
//                          code-point (byte) order; a leading part sorts first.
//   check_file_name(name, location)  refuses a type name holding "/" or NUL (or "", ".", "..")
//                          with SchemaError "<location>: ..." before it becomes a file name;
//                          is_safe_file_name(name) is the same test without raising.
// Files
//   OsError                an operating-system failure, "<path>: <system text>", errno in code().
//   read_file_bytes(path)  whole file, raw bytes; OsError on failure.
//   DecodeError            bytes that are not UTF-8 (not a SchemaError); require_utf8 raises it.
//   read_json_file(path, problem)  reads, decodes (DecodeError propagates) and parses one JSON
//                          document of any kind with the one JSON reader (json_reader.h: its
//                          bounds and order rules); an OS error, a leading byte-order mark or
//                          JSON it refuses raise SchemaError "<path>: <problem>: <reason>".
//   load_json(path)        read_json_file(path, "cannot read JSON").
//   ObjectIndex            a hash index over one object's members, built once, so a lookup
//                          does not scan an ordered object's members.
//   list_json_entries(dir) names directly in dir ending in ".json" (dot-files included),
//                          sorted; OsError when dir cannot be listed.
//   InputFiles             input files read once: load(path, problem) is read_json_file that
//                          keeps the bytes; digest(paths) is source_digest over the bytes kept
//                          (a path not read yet is read then); is_blank(path) tells a file of
//                          white space only. So each file is read and parsed once, and its
//                          digest comes from the bytes that were parsed.
//   source_digest(paths)   SHA-256 over, per path in path_less order: the file name (last
//                          component), a zero byte, the raw content, a zero byte; 64 lower-case
//                          hex digits. OsError when a file cannot be read.
//   make_directories(dir)  creates dir and missing parents; an existing directory is fine.
//   write_file_atomic(target, content)  writes a fresh temporary file ("tmpXXXXXX", never
//                          ending in ".json") in target's directory, sets mode 0644 whatever the
//                          umask and renames it over target. On failure the temp file stays and
//                          OsError is raised. Creates no directory.
// Command line
//   ArgumentParser         options that take one value (next argument or "=value"), flags,
//                          unambiguous long-option prefixes, last value wins, -h/--help.
//                          parse() prints help to `out` and calls exit_with(0); a refused
//                          command line prints the usage line and "<prog>: error: ..." to
//                          `err` and calls exit_with(2). Path options come back normalised.
//   run_tool(body, err)    runs a program body: returns its status; an ExitRequest gives its
//                          status; any other error prints its message to err and returns 1.
#pragma once
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvex/value.h"

namespace orvex::autogen {

std::string normalise_path(const std::string& path);
std::string join_path(const std::string& dir, const std::string& name);
bool path_less(const std::string& a, const std::string& b);

bool is_safe_file_name(const std::string& name);
void check_file_name(const std::string& name, const std::string& location);

class OsError : public std::runtime_error {
 public:
  OsError(const std::string& path, int code);
  int code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  int code_;
  std::string reason_;
};

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string read_file_bytes(const std::string& path);
void require_utf8(const std::string& bytes, const std::string& path);
json read_json_file(const std::string& path, const std::string& problem);
json load_json(const std::string& path);

class ObjectIndex {
 public:
  /// Indexes the members of `object` (nothing when it is no object); the object must
  /// outlive the index and stay unchanged.
  explicit ObjectIndex(const json& object);
  /// The member's value, or nullptr when absent.
  const json* find(const std::string& key) const;

 private:
  std::unordered_map<std::string_view, const json*> members_;
};
class InputFiles {
 public:
  json load(const std::string& path, const std::string& problem = "cannot read JSON");
  /// The file's bytes, kept; OsError when it cannot be read.
  const std::string& bytes(const std::string& path);
  /// True when the file is empty or holds only white space; SchemaError "<path>: <problem>:
  /// <reason>" when it cannot be read.
  bool is_blank(const std::string& path, const std::string& problem = "cannot read JSON");
  std::string digest(const std::vector<std::string>& paths);

 private:
  const std::string& read(const std::string& path, const std::string& problem);
  std::unordered_map<std::string, std::string> bytes_;
};

std::vector<std::string> list_json_entries(const std::string& dir);
std::string source_digest(const std::vector<std::string>& paths);
void make_directories(const std::string& dir);
void write_file_atomic(const std::string& target, const std::string& content);

class ArgumentParser {
 public:
  enum class Kind { Path, Text, Flag };

  struct Result {
    std::map<std::string, std::string> values;  // dest -> value, for options given
    std::set<std::string> flags;                // dest of each flag given
    const std::string& get(const std::string& dest) const { return values.at(dest); }
    bool flag(const std::string& dest) const { return flags.count(dest) != 0; }
  };

  ArgumentParser(std::string prog, std::string description);
  /// `option` is the long form ("--schema-dir"); its destination is "schema_dir" and its
  /// metavar "SCHEMA_DIR".
  void add_option(const std::string& option, Kind kind, bool required);
  Result parse(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const;
  std::string usage() const;
  std::string help() const;

 private:
  struct Option {
    std::string name, dest, metavar;
    Kind kind;
    bool required;
  };
  [[noreturn]] void fail(std::ostream& err, const std::string& message) const;
  std::string prog_, description_;
  std::vector<Option> options_;
};

int run_tool(const std::function<int()>& body, std::ostream& err);

}  // namespace orvex::autogen
