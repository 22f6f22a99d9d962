/*
 * Implements a small command-line framework: parameter types that turn option text or typed
 * defaults into JSON values, a parser that walks a chain of command groups one level at a time,
 * the help layout, and standard output written in blocks, with a failed write reported once. run
 * calls invoke, which parses one level with parse_level and then prints help, or builds Values and
 * calls the command's body, or finds the named subcommand (loading staged children on demand) and
 * recurses into it. Context carries the streams, the colour flags and the command path, which
 * invoke extends as it descends and run uses to rebuild the chain of commands when it reports a
 * UsageError. A help request returns 0, a usage error 2, and an ExitRequest its own status.
 */
#include "cli/cli.h"

#include "orvex/text_forms.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "orvex/exit.h"

namespace cli {

namespace {

// Standard output of the process: written in large blocks with write(2). The first failed
// write is kept with its reason, and output after it is dropped, so it is reported once.
class BlockOutput : public std::streambuf {
 public:
  // The put area is the whole 64 KiB buffer: nothing reaches the descriptor until it fills, sync
  // is called, or a write arrives that is larger than the room left.
  explicit BlockOutput(int fd) : fd_(fd), buf_(new char[kSize]) { setp(buf_, buf_ + kSize); }
  int error() const { return error_; }
  // Set by raise_lost_output, so OutputError is thrown for the first failure only.
  bool reported = false;

 protected:
  // Called when the put area is full. After a successful drain the buffer is empty, so the pending
  // character always fits; an eof return makes the stream set badbit.
  int_type overflow(int_type ch) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  // Example: 60,000 bytes are buffered and 10,000 more arrive. The room is 5,536, so the buffer is
  // drained and the 10,000 are copied into it; a piece of 65,536 bytes or more skips the buffer
  // and is written straight to the descriptor. A 0 return on failure marks the stream failed.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    if (n <= room) {
      std::memcpy(pptr(), s, static_cast<size_t>(n));
      pbump(static_cast<int>(n));
      return n;
    }
    if (!drain()) return 0;
    if (n >= static_cast<std::streamsize>(kSize)) return put_all(s, static_cast<size_t>(n)) ? n : 0;
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  static constexpr size_t kSize = 1 << 16;

  // Loops because write may write only part of the data. EINTR is retried; any other errno is kept
  // in error_, and since error_ is never cleared, every later call returns false without writing,
  // which drops all output after the first failure.
  bool put_all(const char* p, size_t n) {
    while (n > 0 && error_ == 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return error_ == 0;
  }

  // The put pointer is reset even when the write fails, so the buffered bytes are discarded and
  // the buffer never stays full.
  bool drain() {
    const bool ok = put_all(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(buf_, buf_ + kSize);
    return ok;
  }

  int fd_;
  char* buf_;
  int error_ = 0;
};

// Lives to the very end: the host flushes it before it returns.
std::ostream& process_output() {
  // Neither the stream nor its buffer is ever deleted, so both outlive every static destructor.
  static std::ostream* out = new std::ostream(new BlockOutput(STDOUT_FILENO));
  return *out;
}

// Throws OutputError the first time a failed write of `os` is seen.
void raise_lost_output(std::ostream& os) {
  // Streams with another buffer, such as the ostringstream of format_help, give nullptr here and
  // are never checked.
  auto* block = dynamic_cast<BlockOutput*>(os.rdbuf());
  if (!block || block->error() == 0 || block->reported) return;
  block->reported = true;
  throw OutputError(std::strerror(block->error()));
}

// The widest first column write_rows aligns to; a longer entry puts its help on the next line.
constexpr size_t MAX_FIRST_COLUMN = 30;

// ASCII only: the bytes of UTF-8 sequences are left as they are, and so is lower below.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "é" (two bytes) counts as
// one; malformed sequences are not checked.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string repr(const std::string& s) { return "'" + s + "'"; }

// A value as shown in "[default: ...]".
std::string default_text(const json& v) {
  // Booleans print as True and False, and arrays print as their items joined by ", " (so [1, "a"]
  // gives "1, a"); objects and null fall through to dump, so null gives "null".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  // The value's own text form (1234.5678, 2.0), not six-digit stream precision.
  if (v.is_number_float()) return orvex::float_text(v.get<double>());
  if (v.is_array()) {
    std::string out;
    for (const auto& item : v) {
      if (!out.empty()) out += ", ";
      out += default_text(item);
    }
    return out;
  }
  return v.dump();
}

// --- built-in parameter types --------------------------------------------------

class TextType : public ParamType {
 public:
  std::string name() const override { return "text"; }
  json convert(const json& value, Context*) const override {
    // Any non-string is given in its default_text form, so true becomes "True".
    if (value.is_string()) return value;
    return json(default_text(value));
  }
};

class IntType : public ParamType {
 public:
  std::string name() const override { return "integer"; }
  json convert(const json& value, Context*) const override {
    if (value.is_number_integer()) return value;
    // A typed default: a whole number keeps its value, a fraction is cut toward zero
    // (2.0 and 2.5 give 2), as an integer conversion of a number does.
    if (value.is_number_float()) {
      const double d = value.get<double>();
      // 2^63 is exactly representable as a double: the lower bound -2^63 is a valid long long, so
      // it is inclusive, while 2^63 itself overflows, so the upper bound is exclusive. Outside
      // this range, and for NaN or infinity, the value falls through and fails below.
      if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return json(static_cast<long long>(d));
    }
    // Any other non-string type, such as true, fails with "'True' is not a valid integer.".
    if (!value.is_string()) fail(repr(default_text(value)) + " is not a valid integer.");
    const std::string& text = value.get_ref<const std::string&>();
    std::string t = trim(text);
    if (!t.empty()) {
      errno = 0;
      char* end = nullptr;
      // Base 10 on the trimmed text: " 42 " gives 42, while "42x" and "0x10" stop before the end
      // and fail. errno catches an out-of-range value, for which strtoll returns the clamped value
      // with ERANGE.
      long long n = std::strtoll(t.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0') return json(n);
    }
    fail(repr(text) + " is not a valid integer.");
  }
};

class FloatType : public ParamType {
 public:
  std::string name() const override { return "float"; }
  json convert(const json& value, Context*) const override {
    // Every number, integers included, comes back as a double.
    if (value.is_number()) return json(value.get<double>());
    if (!value.is_string()) fail(repr(default_text(value)) + " is not a valid float.");
    const std::string& text = value.get_ref<const std::string&>();
    std::string t = trim(text);
    if (!t.empty()) {
      char* end = nullptr;
      // strtod also reads "inf", "nan" and hexadecimal floats such as "0x1p3" (8). A full match on
      // "inf", or on "1e999", which overflows to infinity, is refused by the finiteness check
      // below.
      double d = std::strtod(t.c_str(), &end);
      if (end && *end == '\0') {
        // JSON has no form for these; the API would get garbage.
        if (!std::isfinite(d)) fail(repr(text) + " is not a finite number.");
        return json(d);
      }
    }
    fail(repr(text) + " is not a valid float.");
  }
};

class ExistingFileType : public ParamType {
 public:
  std::string name() const override { return "file"; }
  json convert(const json& value, Context*) const override {
    // stat follows symbolic links, so a link to a regular file is accepted. The value returned is
    // the realpath result, an absolute path with the links resolved, not the text given.
    std::string path = value.is_string() ? value.get<std::string>() : default_text(value);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) fail("File " + repr(path) + " does not exist.");
    if (S_ISDIR(st.st_mode)) fail("File " + repr(path) + " is a directory.");
    if (!S_ISREG(st.st_mode)) fail("File " + repr(path) + " is not a regular file.");
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) fail("File " + repr(path) + " does not exist.");
    std::string out(resolved);
    std::free(resolved);
    return json(out);
  }
};

// A date and time read by a format: whole numbers as written, before any range check.
struct DateTime {
  // Fields a format lacks keep these defaults, so "%Y" on "2025" gives 2025-01-01 00:00:00.
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Reads the whole of `text` by `format`: "%Y" takes exactly four digits, "%m", "%d", "%H", "%M"
// and "%S" one or two, "%%" a percent sign, any other character only itself. strptime is not
// enough: its %Y takes "25" or "0000", and a blank in the format lets it skip none, so
// "2025-01-1512:00:00" would pass.
bool read_datetime(const std::string& text, const std::string& format, DateTime& dt) {
  size_t t = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    // A literal is any character other than '%', a '%' at the very end of the format, or "%%". For
    // "%%" one '%' in the text is matched and the second format character is skipped.
    if (format[f] != '%' || f + 1 == format.size() || format[f + 1] == '%') {
      if (t == text.size() || text[t] != format[f]) return false;
      ++t;
      if (format[f] == '%') ++f;
      continue;
    }
    const char directive = format[++f];
    int* field = directive == 'Y'   ? &dt.year
                 : directive == 'm' ? &dt.month
                 : directive == 'd' ? &dt.day
                 : directive == 'H' ? &dt.hour
                 : directive == 'M' ? &dt.minute
                 : directive == 'S' ? &dt.second
                                    : nullptr;
    // A logic_error, not a BadParameter, so convert_value does not turn it into a usage message:
    // the format itself is the problem.
    if (!field) throw std::logic_error("unsupported date-time format: " + format);
    const size_t least = directive == 'Y' ? 4 : 1;
    const size_t most = directive == 'Y' ? 4 : 2;
    // The digits are read greedily, up to `most`: "%m%d" on "123" reads month 12 and day 3, and
    // "%Y-%m-%d" on "2025-1-5" reads month 1 and day 5. The field is reset first, so a default
    // survives only when its directive is absent.
    size_t n = 0;
    *field = 0;
    while (n < most && t < text.size() && text[t] >= '0' && text[t] <= '9') {
      *field = *field * 10 + (text[t] - '0');
      ++t;
      ++n;
    }
    if (n < least) return false;
  }
  // Text left over after the format is used up fails the match.
  return t == text.size();
}

// A day and time that exist: no 31 April, no leap second (they would roll over into another
// day), and no year 0.
bool is_real_time(const DateTime& dt) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Two-digit fields can hold up to 99, so every field is range-checked here and the day against
  // its month.
  if (dt.year < 1 || dt.month < 1 || dt.month > 12 || dt.hour > 23 || dt.minute > 59 ||
      dt.second > 59)
    return false;
  // Gregorian rule: 2000 is a leap year and 1900 is not, so 1900-02-29 is refused.
  const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
  return dt.day >= 1 && dt.day <= days[dt.month - 1] + (dt.month == 2 && leap ? 1 : 0);
}

class DateTimeType : public ParamType {
 public:
  explicit DateTimeType(std::vector<std::string> formats) : formats_(std::move(formats)) {}
  std::string name() const override { return "datetime"; }
  std::string metavar() const override {
    std::string out = "[";
    for (size_t i = 0; i < formats_.size(); ++i) out += (i ? "|" : "") + formats_[i];
    return out + "]";
  }
  // The first format that both reads the text and gives a real time wins, and the result is always
  // written as "YYYY-MM-DD HH:MM:SS": "%d/%m/%Y" on "5/1/2025" gives "2025-01-05 00:00:00".
  json convert(const json& value, Context*) const override {
    std::string text = value.is_string() ? value.get<std::string>() : default_text(value);
    for (const auto& format : formats_) {
      DateTime dt;
      if (read_datetime(text, format, dt) && is_real_time(dt)) {
        char buf[80];  // room for any int in each field
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                      dt.hour, dt.minute, dt.second);
        return json(std::string(buf));
      }
    }
    std::string list;
    for (size_t i = 0; i < formats_.size(); ++i) list += (i ? ", " : "") + repr(formats_[i]);
    // Only after every format has failed: the message lists them all, in order.
    fail(repr(text) + (formats_.size() == 1 ? " does not match the format " : " does not match the formats ") +
         list + ".");
  }

 private:
  std::vector<std::string> formats_;
};

// --- parsing ---------------------------------------------------------------------

struct HelpRequested {};

// An option the command does not have; the name lets the report point to the level that has it.
struct NoSuchOption : UsageError {
  explicit NoSuchOption(const std::string& option) : UsageError("No such option: " + option), name(option) {}
  // Read by run to build misplaced_option_hint.
  std::string name;
};

// Off names of flag pairs count too, so "--no-x" is found as well as "--x".
bool has_option(const Command& command, const std::string& name) {
  for (const auto& p : command.params) {
    for (const auto& n : p.names) {
      if (n == name) return true;
    }
    for (const auto& n : p.off_names) {
      if (n == name) return true;
    }
  }
  return false;
}

// "'--output' is an option of 'orvex'; put it right after 'orvex'." when a command above the one
// reached (the nearest first) has the option that the one reached lacks; else "".
std::string misplaced_option_hint(const std::vector<Command*>& chain, const std::string& name) {
  // The loop visits k = size-2 down to 0, the nearest ancestor first. Example: for chain [orvex,
  // ads, list] and "--output" on orvex only, the path is "orvex" and the hint says to put it right
  // after 'orvex'.
  if (chain.empty() || has_option(*chain.back(), name)) return "";
  for (size_t k = chain.size() - 1; k-- > 0;) {
    if (!has_option(*chain[k], name)) continue;
    std::string path;
    for (size_t j = 0; j <= k; ++j) path += (j ? " " : "") + chain[j]->name;
    return "'" + name + "' is an option of '" + path + "'; put it right after '" + chain[k]->name + "'.";
  }
  return "";
}

// Where an option name points.
struct OptionRef {
  // SIZE_MAX is a sentinel that no real index into params can equal.
  size_t index;  // into Command::params; SIZE_MAX for --help
  bool off = false;
};

struct Parsed {
  // Keyed by the index into Command::params; every value of a repeated option is kept, in order.
  std::map<size_t, std::vector<std::string>> occurrences;  // option values
  std::map<size_t, bool> switches;                         // flags and flag pairs (last wins)
  std::vector<std::string> positionals;
  bool help = false;
};

std::string param_display(const Param& p) {
  // A positional shows its metavar or its upper-cased dest ('ID' for dest "id"); an option shows
  // all of its names joined by " / ".
  if (p.kind == ParamKind::Positional) return repr(p.metavar.empty() ? upper(p.dest) : p.metavar);
  std::string out;
  for (const auto& n : p.names) out += (out.empty() ? "" : " / ") + repr(n);
  for (const auto& n : p.off_names) out += (out.empty() ? "" : " / ") + repr(n);
  return out;
}

std::string metavar_of(const Param& p) {
  if (!p.metavar.empty()) return p.metavar;
  if (p.kind == ParamKind::Positional) return upper(p.dest);
  // The type decides: Choice gives "[a|b]", and the default ParamType::metavar upper-cases the
  // type name, so the integer type shows "INTEGER".
  return p.type ? p.type->metavar() : "TEXT";
}

std::string command_path_text(const Context& ctx) {
  std::string out;
  for (const auto& part : ctx.command_path) out += (out.empty() ? "" : " ") + part;
  return out;
}

std::string usage_line(const Command& cmd, const Context& ctx) {
  std::string line = "Usage: " + command_path_text(ctx) + " [OPTIONS]";
  for (const auto& p : cmd.params) {
    if (p.kind != ParamKind::Positional) continue;
    std::string mv = metavar_of(p);
    // Optional positionals are shown in brackets.
    line += " " + (p.required ? mv : "[" + mv + "]");
  }
  if (cmd.is_group) line += " COMMAND [ARGS]...";
  return line;
}

// "-5", "-1.5" and "-1e3" count as numbers; "-" alone and "-x" do not.
bool looks_like_number(const std::string& tok) {
  if (tok.size() < 2 || tok[0] != '-') return false;
  char* end = nullptr;
  std::strtod(tok.c_str(), &end);
  return end && *end == '\0';
}

// Parses one level. For a group, stops at the first positional word (the command
// name) and returns its index; for a command, consumes everything.
size_t parse_level(const Command& cmd, const std::vector<std::string>& args, size_t start, Parsed& out) {
  // Assignment means a name declared twice points to the later parameter; emplace does not replace
  // a parameter named "--help".
  std::map<std::string, OptionRef> names;
  for (size_t i = 0; i < cmd.params.size(); ++i) {
    const Param& p = cmd.params[i];
    for (const auto& n : p.names) names[n] = OptionRef{i, false};
    for (const auto& n : p.off_names) names[n] = OptionRef{i, true};
  }
  names.emplace("--help", OptionRef{SIZE_MAX, false});

  bool only_positional = false;
  size_t i = start;
  // Takes the next token whatever it looks like, so "--name --x" gives the value "--x", and moves
  // the caller's index past it.
  auto take_value = [&](const std::string& name, size_t& idx) -> std::string {
    if (idx + 1 >= args.size()) throw UsageError("Option " + repr(name) + " requires an argument.");
    return args[++idx];
  };
  for (; i < args.size(); ++i) {
    const std::string& tok = args[i];
    // A lone "-" is positional, since an option needs at least two characters.
    bool is_option = !only_positional && tok.size() > 1 && tok[0] == '-';
    // only_positional is local to this call, so "--" ends options only within this level.
    if (is_option && tok == "--") {
      only_positional = true;
      continue;
    }
    // A negative number is positional unless its first two characters are a short option: "-1.5"
    // stays an option only if "-1" is defined.
    if (is_option && tok[1] != '-' && looks_like_number(tok) && !names.count(tok.substr(0, 2))) {
      is_option = false;
    }
    if (!is_option) {
      // A group stops at its first positional word, leaving that word and everything after it,
      // options included, to the subcommand.
      if (cmd.is_group) return i;
      out.positionals.push_back(tok);
      continue;
    }
    // Long options split at the first '=': "--name=a=b" gives "a=b", and "--name=" gives the empty
    // value.
    if (tok[1] == '-') {
      size_t eq = tok.find('=');
      std::string name = tok.substr(0, eq);
      auto it = names.find(name);
      if (it == names.end()) throw NoSuchOption(name);
      if (it->second.index == SIZE_MAX) {
        out.help = true;
        continue;
      }
      const Param& p = cmd.params[it->second.index];
      if (p.kind == ParamKind::Flag || p.kind == ParamKind::FlagPair) {
        if (eq != std::string::npos) throw UsageError("Option " + repr(name) + " does not take a value.");
        // An off name records false, and the last occurrence of either name wins.
        out.switches[it->second.index] = !it->second.off;
        continue;
      }
      std::string value = eq != std::string::npos ? tok.substr(eq + 1) : take_value(name, i);
      // Every occurrence is appended; build_values uses them all for a multiple option and only
      // the last one otherwise.
      out.occurrences[it->second.index].push_back(value);
      continue;
    }
    // Short options, possibly bundled: -fv, -l5, -l 5.
    for (size_t c = 1; c < tok.size(); ++c) {
      std::string name = std::string("-") + tok[c];
      auto it = names.find(name);
      if (it == names.end() || it->second.index == SIZE_MAX) throw NoSuchOption(name);
      const Param& p = cmd.params[it->second.index];
      if (p.kind == ParamKind::Flag || p.kind == ParamKind::FlagPair) {
        out.switches[it->second.index] = !it->second.off;
        continue;
      }
      std::string value = c + 1 < tok.size() ? tok.substr(c + 1) : take_value(name, i);
      out.occurrences[it->second.index].push_back(value);
      // The rest of the token was the value, so no more letters remain to read.
      break;
    }
  }
  // For a command this is always args.size().
  return i;
}

json convert_value(const Param& p, const json& raw, Context& ctx) {
  // A parameter without a type is treated as text.
  const ParamType& type = p.type ? *p.type : *text_type();
  try {
    return type.convert(raw, &ctx);
  } catch (const BadParameter& e) {
    // The message names the parameter, e.g. "Invalid value for '--limit' / '-l': 'x' is not a
    // valid integer.".
    throw UsageError("Invalid value for " + param_display(p) + ": " + e.what());
  }
}

Values build_values(const Command& cmd, const Parsed& parsed, Context& ctx) {
  Values values;
  // Positionals are matched to the given words in the order the parameters are declared.
  size_t next_positional = 0;
  for (size_t i = 0; i < cmd.params.size(); ++i) {
    const Param& p = cmd.params[i];
    json value;
    switch (p.kind) {
      case ParamKind::Positional: {
        if (next_positional < parsed.positionals.size()) {
          value = convert_value(p, json(parsed.positionals[next_positional++]), ctx);
        } else if (!p.default_value.is_null()) {
          // Defaults go through convert like given text, so a typed default (2.5 for an integer)
          // is normalised too.
          value = convert_value(p, p.default_value, ctx);
        } else if (p.required) {
          throw UsageError("Missing argument " + param_display(p) + ".");
        }
        break;
      }
      case ParamKind::Flag: {
        auto it = parsed.switches.find(i);
        if (it != parsed.switches.end()) {
          value = it->second;
        } else {
          // A flag without a default is false.
          value = p.default_value.is_null() ? json(false) : p.default_value;
        }
        break;
      }
      case ParamKind::FlagPair: {
        auto it = parsed.switches.find(i);
        if (it != parsed.switches.end()) {
          value = it->second;
        } else if (!p.default_value.is_null()) {
          value = p.default_value;
        } else if (p.required) {
          throw UsageError("Missing option " + param_display(p) + ".");
        }
        break;
      }
      case ParamKind::Option: {
        auto it = parsed.occurrences.find(i);
        if (it != parsed.occurrences.end()) {
          if (p.multiple) {
            value = json::array();
            for (const auto& text : it->second) value.push_back(convert_value(p, json(text), ctx));
          } else {
            // Only the last occurrence is converted, so earlier values of a single option are
            // never checked.
            value = convert_value(p, json(it->second.back()), ctx);
          }
        } else if (!p.default_value.is_null()) {
          if (p.multiple) {
            value = json::array();
            // A scalar default of a multiple option becomes a one-element array.
            if (p.default_value.is_array()) {
              for (const auto& item : p.default_value) value.push_back(convert_value(p, item, ctx));
            } else {
              value.push_back(convert_value(p, p.default_value, ctx));
            }
          } else {
            value = convert_value(p, p.default_value, ctx);
          }
        } else if (p.required) {
          throw UsageError("Missing option " + param_display(p) + ".");
        } else if (p.multiple) {
          value = json::array();
        }
        break;
      }
    }
    // Every declared dest gets a key, null included, so Values::has is true for each one.
    values.map[p.dest] = value;
    if (p.multiple) values.repeated.insert(p.dest);
  }
  // The min keeps the subtraction from wrapping around if the positionals used ever exceed those
  // given.
  size_t extra = parsed.positionals.size() - std::min(next_positional, parsed.positionals.size());
  if (extra > 0) {
    std::string words;
    for (size_t k = next_positional; k < parsed.positionals.size(); ++k) {
      words += (words.empty() ? "" : " ") + parsed.positionals[k];
    }
    throw UsageError(std::string(extra == 1 ? "Got unexpected extra argument (" : "Got unexpected extra arguments (") +
                     words + ")");
  }
  return values;
}

// --- help layout -------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits help text into blocks at blank lines.
std::vector<std::vector<std::string>> help_blocks(const std::string& help) {
  // A line that is blank after trim closes the current block; runs of blank lines make no empty
  // blocks, and a last line without a line feed is still read.
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> current;
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    start = end + 1;
    if (trim(line).empty()) {
      if (!current.empty()) blocks.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(std::move(line));
    }
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

// Appends `text` re-flowed to `width` columns, a line feed after each line and `indent`
// blanks before every line but the first; "\x01" (two blanks the re-flow must not fold)
// becomes two blanks. The help is built in one text, by hand: a long help has hundreds of
// words, and streams or a string per word cost more than the rest of the start-up.
void append_wrapped(std::string& out, std::string_view text, size_t width, size_t indent) {
  // Greedy fill measured in code points, counted from the start of the line, not including the
  // indent; the first line's indent is written by the caller. A word wider than `width` is never
  // split and sits alone on its line.
  const char* p = text.data();
  const char* const e = p + text.size();
  size_t line_chars = 0;
  bool line_empty = true;
  while (p < e) {
    while (p < e && is_blank(*p)) ++p;
    if (p == e) break;
    const char* word = p;
    size_t word_chars = 0;
    for (; p < e && !is_blank(*p); ++p) {
      word_chars += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
      // The marker byte counts once as a non-continuation byte and once more here: two columns, as
      // shown.
      if (*p == '\x01') ++word_chars;  // shown as two blanks
    }
    // Only a non-empty line is broken, so an overlong word never leaves an empty line before it.
    if (!line_empty && line_chars + 1 + word_chars > width) {
      out += '\n';
      out.append(indent, ' ');
      line_chars = 0;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++line_chars;
    }
    for (const char* q = word; q < p;) {
      // Each "\x01" in the word is replaced by two blanks.
      const char* mark = static_cast<const char*>(std::memchr(q, '\x01', static_cast<size_t>(p - q)));
      out.append(q, (mark ? mark : p) - q);
      if (!mark) break;
      out += "  ";
      q = mark + 1;
    }
    line_chars += word_chars;
    line_empty = false;
  }
  // Text with no words adds nothing, not even a line feed.
  if (!line_empty) out += '\n';
}

bool blank_text(std::string_view text) {
  for (char c : text) {
    if (!is_blank(c)) return false;
  }
  return true;
}

// Blocks are separated by one empty line. A block whose first line is exactly "\b" is printed line
// by line as written, without the "\b" line; any other block is joined by blanks and re-flowed.
void write_text_blocks(std::string& out, const std::string& help, size_t indent) {
  const std::string pad(indent, ' ');
  std::vector<std::string_view> block;
  bool first = true;
  auto flush = [&] {
    if (block.empty()) return;
    if (!first) out += '\n';
    first = false;
    if (block.front() == "\b") {
      for (size_t k = 1; k < block.size(); ++k) {
        out += pad;
        out.append(block[k]);
        out += '\n';
      }
    } else {
      std::string joined;
      for (const auto& l : block) {
        joined.append(l);
        joined += ' ';
      }
      out += pad;
      append_wrapped(out, joined, HELP_WIDTH - indent, indent);
    }
    block.clear();
  };
  size_t start = 0;
  while (start < help.size()) {
    size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    const std::string_view line(help.data() + start, end - start);
    start = end + 1;
    if (blank_text(line)) {
      flush();
    } else {
      block.push_back(line);
    }
  }
  flush();
}

// The first column is as wide as the widest left entry, capped at MAX_FIRST_COLUMN code points,
// and help starts two blanks after it: a widest entry of "--limit INTEGER" (15) puts help at
// column 19. The help width never drops below 10.
void write_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t first = 0;
  for (const auto& r : rows) first = std::max(first, std::min(char_count(r.first), MAX_FIRST_COLUMN));
  size_t help_col = 2 + first + 2;
  size_t help_width = HELP_WIDTH > help_col + 10 ? HELP_WIDTH - help_col : 10;
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    // A row without help prints its left entry alone.
    if (blank_text(right)) {
      out += '\n';
      continue;
    }
    size_t len = char_count(left);
    if (len > MAX_FIRST_COLUMN) {
      out += '\n';
      out.append(help_col, ' ');
    } else {
      // Pads the left entry to the column width plus two blanks.
      out.append(first - len + 2, ' ');
    }
    append_wrapped(out, right, help_width, help_col);
  }
}

// Gives e.g. "--limit, -l INTEGER" for an option, or "--active / --paused" for a flag pair; a
// plain flag has no metavar.
std::string option_left(const Param& p) {
  std::string left;
  for (const auto& n : p.names) left += (left.empty() ? "" : ", ") + n;
  if (p.kind == ParamKind::FlagPair) {
    for (const auto& n : p.off_names) left += " / " + n;
  }
  if (p.kind == ParamKind::Option) left += " " + metavar_of(p);
  return left;
}

// Gives e.g. "Rows to show\x01[default: 25; required]", which is shown as "Rows to show  [default:
// 25; required]".
std::string option_right(const Param& p) {
  std::string right = p.help;
  std::vector<std::string> extras;
  if (p.show_default && !p.default_value.is_null()) extras.push_back("default: " + default_text(p.default_value));
  if (p.required) extras.push_back("required");
  if (!extras.empty()) {
    std::string e;
    for (const auto& x : extras) e += (e.empty() ? "" : "; ") + x;
    // Kept apart from the help by two blanks, which the re-flow must not fold.
    right += (right.empty() ? "[" : "\x01[") + e + "]";
  }
  return right;
}

// The whole help is built in one string and written to the stream once. The Options section always
// exists, since it always has the --help row.
void print_help(Command& cmd, Context& ctx, std::ostream& os) {
  std::string out;
  out.reserve(16384);
  out += usage_line(cmd, ctx);
  out += '\n';
  if (!trim(cmd.help).empty()) {
    out += '\n';
    write_text_blocks(out, cmd.help, 2);
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& p : cmd.params) {
    if (p.kind == ParamKind::Positional) continue;
    rows.emplace_back(option_left(p), option_right(p));
  }
  rows.emplace_back("--help", "Show this message and exit.");
  out += "\nOptions:\n";
  write_rows(out, rows);
  if (cmd.is_group) {
    // All stages are loaded, so every command of the group is listed.
    cmd.load();
    if (!cmd.commands.empty()) {
      std::vector<std::pair<std::string, std::string>> commands;
      for (const auto& sub : cmd.commands) {
        if (!sub->is_group) sub->load();  // a group is listed without building its commands
        commands.emplace_back(sub->name, sub->short_help());
      }
      out += "\nCommands:\n";
      write_rows(out, commands);
    }
  }
  os << out;
}

void invoke(Command& cmd, const std::vector<std::string>& args, size_t start, Context& ctx) {
  Parsed parsed;
  size_t next = parse_level(cmd, args, start, parsed);
  // Help is handled after the whole level is parsed, so an unknown option anywhere in the level
  // still fails first, and the body never runs.
  if (parsed.help) {
    print_help(cmd, ctx, *ctx.out);
    // Caught in run, which returns 0.
    throw HelpRequested{};
  }
  if (!cmd.is_group) {
    Values values = build_values(cmd, parsed, ctx);
    if (cmd.body) cmd.body(ctx, values);
    return;
  }
  if (next >= args.size()) {
    // A group needs a command: show what there is and fail like any usage mistake.
    print_help(cmd, ctx, *ctx.err);
    orvex::exit_with(2);
  }
  const std::string& name = args[next];
  Command* sub = cmd.find(name);
  if (!sub) throw UsageError("No such command " + repr(name) + ".");
  // The group's own values are checked and its body runs before its subcommand's, so what the body
  // does is in place when the subcommand runs.
  Values values = build_values(cmd, parsed, ctx);
  if (cmd.body) cmd.body(ctx, values);
  // The path grows before the recursion, so a usage error below is reported against the deepest
  // command reached.
  ctx.command_path.push_back(sub->name);
  invoke(*sub, args, next + 1, ctx);
}

}  // namespace

// --- public ------------------------------------------------------------------------

Context::Context() : settings(json::object()), out(&std::cout), err(&std::cerr), in(&std::cin) {}

Context Context::for_process() {
  Context ctx;
  ctx.out = &process_output();
  // Whatever was written to standard output comes before what follows on standard error
  // and before a question is answered.
  std::cerr.tie(ctx.out);
  // The tie flushes standard output before each read of standard input, as the tie of standard
  // error before it does for each write there.
  std::cin.tie(ctx.out);
  bool no_color = std::getenv("NO_COLOR") != nullptr;
  // NO_COLOR set to any value, even an empty one, turns colour off; otherwise colour is used only
  // on a stream that is a terminal.
  ctx.out_color = !no_color && ::isatty(1);
  ctx.err_color = !no_color && ::isatty(2);
  return ctx;
}

const json& Context::setting(const std::string& key) const { return orvex::get_or_null(settings, key); }

std::string Context::setting_text(const std::string& key, const std::string& fallback) const {
  const json& v = setting(key);
  // A setting that is not a string gives the fallback.
  return v.is_string() ? v.get<std::string>() : fallback;
}

// convert_value catches this BadParameter and rethrows it as a UsageError naming the parameter.
void fail(const std::string& message) { throw BadParameter(message); }

std::string ParamType::metavar() const { return upper(name()); }

std::vector<CompletionItem> ParamType::shell_complete(const std::string&) const { return {}; }

Choice::Choice(std::vector<std::string> choices, bool case_sensitive)
    : choices_(std::move(choices)), case_sensitive_(case_sensitive) {}

std::string Choice::metavar() const {
  std::string out = "[";
  for (size_t i = 0; i < choices_.size(); ++i) out += (i ? "|" : "") + choices_[i];
  return out + "]";
}

// An exact match comes first, then an ASCII case-insensitive one, and the spelling from the list
// is returned: with choices {"ACTIVE", "PAUSED"} and case sensitivity off, "active" gives
// "ACTIVE".
json Choice::convert(const json& value, Context*) const {
  std::string text = value.is_string() ? value.get<std::string>() : default_text(value);
  for (const auto& c : choices_) {
    if (c == text) return json(c);
  }
  if (!case_sensitive_) {
    for (const auto& c : choices_) {
      if (lower(c) == lower(text)) return json(c);
    }
  }
  std::string list;
  for (size_t i = 0; i < choices_.size(); ++i) list += (i ? ", " : "") + repr(choices_[i]);
  fail(repr(text) + " is not one of " + list + ".");
}

std::vector<CompletionItem> Choice::shell_complete(const std::string& incomplete) const {
  std::vector<CompletionItem> items;
  for (const auto& c : choices_) {
    // rfind(x, 0) == 0 is a prefix test; an empty prefix matches every choice.
    bool match = case_sensitive_ ? c.rfind(incomplete, 0) == 0 : lower(c).rfind(lower(incomplete), 0) == 0;
    if (match) items.push_back({c, ""});
  }
  return items;
}

ParamTypePtr text_type() {
  // Stateless types are shared single instances; choice_type and datetime_type build a new one on
  // each call, since each carries its own list.
  static const ParamTypePtr t = std::make_shared<TextType>();
  return t;
}
ParamTypePtr int_type() {
  static const ParamTypePtr t = std::make_shared<IntType>();
  return t;
}
ParamTypePtr float_type() {
  static const ParamTypePtr t = std::make_shared<FloatType>();
  return t;
}
ParamTypePtr choice_type(std::vector<std::string> choices, bool case_sensitive) {
  return std::make_shared<Choice>(std::move(choices), case_sensitive);
}
ParamTypePtr existing_file_type() {
  static const ParamTypePtr t = std::make_shared<ExistingFileType>();
  return t;
}
ParamTypePtr datetime_type(std::vector<std::string> formats) {
  return std::make_shared<DateTimeType>(std::move(formats));
}

Values::Values() : map(json::object()) {}

const json& Values::operator[](const std::string& name) const { return orvex::get_or_null(map, name); }

bool Values::has(const std::string& name) const { return map.contains(name); }

// The first non-blank help line that is not the "\b" marker, trimmed; "" if there is none.
std::string Command::short_help() const {
  for (const auto& block : help_blocks(help)) {
    for (const auto& line : block) {
      if (line != "\b") return trim(line);
    }
  }
  return "";
}

Command& Command::add(CommandPtr command) {
  commands.push_back(std::move(command));
  return *this;
}

void Command::load() {
  // Runs stages until one leaves no loader behind.
  while (load_stage()) {
  }
}

bool Command::load_stage() {
  if (!loader) return false;
  // The loader is moved out and cleared before it runs, so the stage can set the next loader
  // without replacing the function that is running.
  auto fill = std::move(loader);
  loader = nullptr;
  fill(*this);  // may set the next stage's loader
  return true;
}

Command* Command::find(const std::string& wanted) {
  // Later stages are loaded only when the command is not there yet. A command found is
  // made whole (a group's stages stay for its own lookups).
  do {
    for (auto& c : commands) {
      if (c->name == wanted) {
        // A group found is returned without loading, so its own stages are loaded only by its own
        // lookups.
        if (!c->is_group) c->load();
        return c.get();
      }
    }
  } while (load_stage());
  return nullptr;
}

CommandPtr make_group(std::string name, std::string help) {
  auto g = std::make_shared<Command>();
  g->name = std::move(name);
  g->help = std::move(help);
  g->is_group = true;
  return g;
}

CommandPtr make_command(std::string name, std::string help, std::vector<Param> params, Body body) {
  auto c = std::make_shared<Command>();
  c->name = std::move(name);
  c->help = std::move(help);
  c->params = std::move(params);
  c->body = std::move(body);
  return c;
}

int run(Command& root, const std::vector<std::string>& args, Context& ctx) {
  ctx.command_path = {root.name};
  // The command whose usage a mistake is reported against is the deepest one reached.
  try {
    invoke(root, args, 0, ctx);
    return 0;
  } catch (const HelpRequested&) {
    return 0;
  } catch (const UsageError& e) {
    // The chain is rebuilt from command_path with find, which may load stages; the loop stops
    // early if a name is not found.
    Command* cmd = &root;
    std::vector<Command*> chain = {cmd};
    for (size_t k = 1; k < ctx.command_path.size() && cmd; ++k) {
      cmd = cmd->find(ctx.command_path[k]);
      if (cmd) chain.push_back(cmd);
    }
    std::ostream& err = *ctx.err;
    // The usage line is that of the deepest command found, and a hint is added only for an unknown
    // option.
    if (cmd) err << usage_line(*cmd, ctx) << "\n";
    err << "Try '" << command_path_text(ctx) << " --help' for help.\n\nError: " << e.what() << "\n";
    if (const auto* missing = dynamic_cast<const NoSuchOption*>(&e); missing && cmd) {
      const std::string hint = misplaced_option_hint(chain, missing->name);
      if (!hint.empty()) err << hint << "\n";
    }
    return 2;
  } catch (const orvex::ExitRequest& e) {
    return e.status;
  }
}

std::string format_help(Command& command, const std::vector<std::string>& path) {
  // A fresh Context: output goes to the string instead of the process streams.
  Context ctx;
  ctx.command_path = path;
  std::ostringstream os;
  print_help(command, ctx, os);
  return os.str();
}

std::string style(const std::string& text, Color color) {
  const char* code = nullptr;
  switch (color) {
    case Color::Red: code = "\x1b[31m"; break;
    case Color::Green: code = "\x1b[32m"; break;
    case Color::Yellow: code = "\x1b[33m"; break;
    case Color::Blue: code = "\x1b[34m"; break;
    case Color::Cyan: code = "\x1b[36m"; break;
    case Color::None: return text;
  }
  // ANSI colour codes, with a reset after the text.
  return std::string(code) + text + "\x1b[0m";
}

void echo(Context& ctx, const std::string& text, bool to_err) {
  if (to_err) {
    *ctx.err << text << '\n';
    // Standard error is flushed after each line; standard output stays buffered and is only
    // checked for a lost write.
    ctx.err->flush();
    return;
  }
  *ctx.out << text << '\n';
  raise_lost_output(*ctx.out);
}

void write(Context& ctx, std::string_view text) {
  *ctx.out << text;
  raise_lost_output(*ctx.out);
}

void flush_output(Context& ctx) {
  ctx.out->flush();
  raise_lost_output(*ctx.out);
}

void secho(Context& ctx, const std::string& text, Color color, bool to_err) {
  bool colour = to_err ? ctx.err_color : ctx.out_color;
  echo(ctx, colour ? style(text, color) : text, to_err);
}

bool confirm(Context& ctx, const std::string& text, bool abort, bool default_yes) {
  std::ostream& err = *ctx.err;
  for (;;) {
    // A prompt names what it acts on by values from answers; none of ours spans lines.
    err << orvex::terminal_text(text) << (default_yes ? " [Y/n]: " : " [y/N]: ");
    err.flush();
    std::string line;
    bool answered = static_cast<bool>(std::getline(*ctx.in, line));
    bool yes;
    // At end of input the answer is no, and a line feed ends the prompt line.
    if (!answered) {
      err << "\n";
      yes = false;
    } else {
      std::string a = lower(trim(line));
      if (a == "y" || a == "yes") {
        yes = true;
      } else if (a == "n" || a == "no") {
        yes = false;
      } else if (a.empty()) {
        yes = default_yes;
      } else {
        err << "Error: invalid input\n";
        // Any other answer asks again.
        continue;
      }
    }
    if (!yes && abort) {
      err << "Aborted!\n";
      err.flush();
      // A refusal with abort set exits with status 1, after "Aborted!".
      orvex::exit_with(1);
    }
    return yes;
  }
}

}  // namespace cli
