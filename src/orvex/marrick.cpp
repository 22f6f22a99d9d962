/*
 * Turns parameter descriptions (JSON objects with "type" and, when present, "enum_values" and
 * "structured") into cli parameter types, and holds the types that convert option values.
 * click_type picks a scalar type with _scalar_click_type and wraps it in DelimitedValues when
 * is_repeated says the parameter is a list. CanonicalChoice matches choices by case folding but
 * yields the canonical spelling, and JsonValue reads JSON from the option text or from a file.
 * sequence_items and flatten_repeated join repeated options' per-occurrence lists into one list.
 */
#include "orvex/marrick.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orvex/json_reader.h"
#include "orvex/text_forms.h"
#include "orvex/unicode.h"

namespace orvex::marrick {
namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The elements of a sequence: a list's items, a text's characters, a map's keys.
std::vector<json> sequence_items(const json& value) {
  std::vector<json> items;
  if (value.is_array()) {
    for (const auto& item : value) items.push_back(item);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Each character is a lead byte plus the continuation bytes after it, so "né" yields "n" and
    // the two-byte "é".
    for (size_t i = 0; i < text.size();) {
      size_t len = 1;
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
        ++len;
      items.emplace_back(text.substr(i, len));
      i += len;
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key());
  } else {
    throw std::invalid_argument("not a sequence: " + text_form(value));
  }
  return items;
}

std::string strip(const std::string& text) {
  static const char* const blanks = " \t\n\r\f\v";
  const size_t b = text.find_first_not_of(blanks);
  // All-blank or empty text gives "", and find_last_not_of is never asked about it.
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(blanks) - b + 1);
}

// Whole file as text, at most the JSON reader's size limit (so /dev/zero ends too); an OS
// error becomes "<reason>: '<path>'".
std::string read_file(const std::string& path) {
  auto os_error = [&path](int err) {
    return std::runtime_error(std::string(std::strerror(err)) + ": " + quoted_form(json(path)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  std::string content;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw os_error(err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    // Checked after each append, so a file without end (/dev/zero) stops once it passes the
    // reader's limit.
    if (content.size() > JSON_MAX_BYTES) {
      ::close(fd);
      throw std::runtime_error("file is longer than 64 MiB: " + quoted_form(json(path)));
    }
  }
  ::close(fd);
  return content;
}

}  // namespace

std::string casefold(const std::string& text) {
  return unicode::fold_case(text);
}

bool is_repeated(const json& param) {
  const std::string& type = param.at("type").get_ref<const std::string&>();
  // A list type counts as repeated only when not structured; a structured list is read whole as
  // JSON.
  return starts_with(type, "list<") && !truthy(get_or_null(param, "structured"));
}

bool is_boolean(const json& param) {
  return param.at("type").get_ref<const std::string&>() == "bool";
}

json flatten_repeated(const json& groups) {
  json flat = json::array();
  // Each group is itself a sequence, so [["a","b"],["c"]] becomes ["a","b","c"]; a text group adds
  // its characters.
  for (const auto& group : sequence_items(groups))
    for (auto& item : sequence_items(group)) flat.push_back(std::move(item));
  return flat;
}

CanonicalChoice::CanonicalChoice(std::vector<std::string> choices) : cli::Choice(choices) {
  // Later choices win when two fold alike.
  for (const auto& choice : choices) by_casefold_[casefold(choice)] = choice;
}

// Matching here rather than with the framework's case-insensitive mode keeps the API's own
// casing in help, error messages and completion.
json CanonicalChoice::convert(const json& value, cli::Context* ctx) const {
  // The canonical text still goes through the base conversion, so its checks apply; text that
  // folds to no choice is passed unchanged.
  if (value.is_string()) {
    auto it = by_casefold_.find(casefold(value.get_ref<const std::string&>()));
    if (it != by_casefold_.end()) return cli::Choice::convert(json(it->second), ctx);
  }
  return cli::Choice::convert(value, ctx);
}

DelimitedValues::DelimitedValues(cli::ParamTypePtr inner)
    : inner_(inner ? std::move(inner) : cli::text_type()), name_(inner_->name()) {}

std::string DelimitedValues::metavar() const { return inner_->metavar(); }

json DelimitedValues::convert(const json& value, cli::Context* ctx) const {
  json items = json::array();
  // A non-text value becomes a one-item list of its inner conversion.
  if (!value.is_string()) {
    items.push_back(inner_->convert(value, ctx));
    return items;
  }
  const std::string& text = value.get_ref<const std::string&>();
  size_t start = 0;
  // Using <= reads the piece after the last comma; "a, ,b," gives "a", "", "b", "", and the blank
  // pieces are dropped, so the result is ["a","b"] and "" gives [].
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string piece = strip(text.substr(start, comma - start));
    if (!piece.empty()) items.push_back(inner_->convert(json(piece), ctx));
    start = comma + 1;
  }
  return items;
}

std::vector<cli::CompletionItem> DelimitedValues::shell_complete(
    const std::string& incomplete) const {
  // Only the text after the last comma is completed: "x,ab" completes "ab".
  const size_t comma = incomplete.rfind(',');
  return inner_->shell_complete(comma == std::string::npos ? incomplete
                                                           : incomplete.substr(comma + 1));
}

json JsonValue::convert(const json& value, cli::Context* ctx) const {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  try {
    // A leading "@" names a file to read; JsonReadError is a runtime_error, so file and parse
    // errors both reach cli::fail.
    const std::string source = starts_with(text, "@") ? read_file(text.substr(1)) : text;
    // The reader refuses NaN, Infinity and numbers out of range (1e400): JSON output
    // must never meet a number it cannot write.
    return read_json(source);
  } catch (const std::runtime_error& e) {
    cli::fail(std::string("invalid JSON value: ") + e.what());
  }
}

const cli::ParamTypePtr JSON_VALUE = std::make_shared<const JsonValue>();

cli::ParamTypePtr _scalar_click_type(const json& param) {
  std::string type = param.at("type").get<std::string>();
  // "list<int>" has size 9; substr(5, 3) leaves "int".
  if (starts_with(type, "list<") && type.size() >= 6 && type.back() == '>')
    type = type.substr(5, type.size() - 6);

  const json& enum_values = get_or_null(param, "enum_values");
  // Enum values take precedence over the declared type.
  if (truthy(enum_values))
    return std::make_shared<const CanonicalChoice>(enum_values.get<std::vector<std::string>>());
  if (type == "int" || type == "unsigned int") return cli::int_type();
  if (type == "float") return cli::float_type();
  if (type == "Object" || type == "map" || starts_with(type, "map<")) return JSON_VALUE;
  // Structured parameters of any other type are read as JSON; all remaining types stay text.
  if (truthy(get_or_null(param, "structured"))) return JSON_VALUE;
  return cli::text_type();
}

cli::ParamTypePtr click_type(const json& param) {
  cli::ParamTypePtr scalar = _scalar_click_type(param);
  if (is_repeated(param)) return std::make_shared<const DelimitedValues>(std::move(scalar));
  return scalar;
}

}  // namespace orvex::marrick
