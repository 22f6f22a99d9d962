#include "orvex/json_reader.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "orvex/text_forms.h"

namespace orvex {
namespace {

// Drops the "[json.exception.parse_error.101] " tag of the JSON library's messages.
std::string library_reason(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what[0] == '[') {
    const size_t close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

bool is_integer_literal(const std::string& text) {
  size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Builds the tree as the library's own parser would, with three differences: nesting is
// bounded, an integer too wide for 64 bits keeps its digits, and members go straight into
// objects whose lookups are hashed once large and whose growth moves members (value.h).
class Builder {
 public:
  explicit Builder(json& root) : root_(root) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  bool number_float(json::number_float_t v, const std::string& text) {
    // The library reads an integer wider than 64 bits as a double; its digits would be lost.
    return put(is_integer_literal(text) ? big_integer(text) : json(v));
  }
  bool string(std::string& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t& v) { return put(json(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool key(std::string& k) {
    // A repeated key finds its first member, whose value the next put replaces.
    pending_ = &stack_.back()->get_ref<json::object_t&>()[std::move(k)];
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    throw JsonReadError(JsonReadError::Kind::Syntax, library_reason(ex));
  }

 private:
  // Where the next value goes: the root, a new array element, or the member just keyed.
  json* slot() {
    if (stack_.empty()) return &root_;
    json* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<json::array_t&>();
      items.emplace_back();
      return &items.back();
    }
    return pending_;
  }
  bool put(json v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(json v) {
    if (stack_.size() >= JSON_MAX_DEPTH)
      throw JsonReadError(JsonReadError::Kind::TooDeep,
                          "nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    json* s = slot();
    *s = std::move(v);
    stack_.push_back(s);
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* pending_ = nullptr;
};

// The library takes a NUL byte for the end of the text; no JSON text holds one.
void refuse_nul(std::string_view text) {
  const void* nul = std::memchr(text.data(), 0, text.size());
  if (nul == nullptr) return;
  const size_t offset = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  throw JsonReadError(JsonReadError::Kind::Syntax,
                      "parse error at line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": syntax error: a NUL byte in JSON text");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The library skips one at the start of the text; the scan must start where it does.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

json parse(std::string_view text) {
  json root;
  Builder builder(root);
  json::sax_parse(text.data(), text.data() + text.size(), &builder);
  return root;
}

// `text` with each invalid UTF-8 sequence as one U+FFFD: a lead byte with the continuation
// bytes that follow it (up to the length it announces), or a lone byte. Nothing else changes,
// so bytes outside strings stay as unreadable as they were. Empty when `text` is valid UTF-8.
std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    if (decode_utf8(text, i, len) >= 0) {
      i += len;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(text[i]);
    const size_t announced = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 1;
    while (len < announced && i + len < text.size() &&
           (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
      ++len;
    out.append(text.data() + copied, i - copied);
    out += "\xEF\xBF\xBD";
    i += len;
    copied = i;
  }
  if (copied == 0) return out;
  out.append(text.data() + copied, text.size() - copied);
  return out;
}

// The UTF-16 unit of the "\uXXXX" escape at `pos`, or -1 when there is none.
long escaped_unit(std::string_view text, size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = pos + 2; k < pos + 6; ++k) {
    const int digit = hex_digit(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// `text` with each escape of a lone UTF-16 surrogate (a high one not followed by a low one,
// a low one alone) as "\ufffd", which is as long. Servers that cut strings by UTF-16 units
// send them. Empty when there is none.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!in_string) {
      in_string = text[i] == '"';
      continue;
    }
    if (text[i] == '"') {
      in_string = false;
      continue;
    }
    if (text[i] != '\\') continue;
    const long unit = escaped_unit(text, i);
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // the escaped character, a backslash or a quote among them
      continue;
    }
    const long next = unit <= 0xDBFF ? escaped_unit(text, i + 6) : -1;
    if (next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;  // a whole pair
      continue;
    }
    if (out.empty()) out = text;
    out.replace(i, 6, "\\ufffd");
    i += 5;
  }
  return out;
}

}  // namespace

json read_json(std::string_view text, InvalidUtf8 invalid) {
  if (text.size() > JSON_MAX_BYTES)
    throw JsonReadError(JsonReadError::Kind::TooLong, "the JSON text is longer than 64 MiB");
  refuse_nul(text);
  if (invalid == InvalidUtf8::Refuse) return parse(text);
  try {
    return parse(text);
  } catch (const JsonReadError& e) {
    // Mended only once the text was refused: valid answers are read in one pass.
    if (e.kind() != JsonReadError::Kind::Syntax) throw;
    const std::string utf8 = replace_invalid_utf8(text);
    const std::string escapes = replace_lone_surrogates(utf8.empty() ? text : utf8);
    if (utf8.empty() && escapes.empty()) throw;
    return parse(escapes.empty() ? utf8 : escapes);
  }
}

bool may_hold_error_member(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto skip_space = [&] {
    while (p < end && is_space(*p)) ++p;
  };
  // Moves past a string whose opening quote is at p; false when it does not end.
  auto skip_string = [&]() -> bool {
    for (++p; p < end; ++p) {
      if (*p == '\\') {
        ++p;
      } else if (*p == '"') {
        ++p;
        return true;
      }
    }
    return false;
  };
  if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) p += BYTE_ORDER_MARK.size();
  skip_space();
  if (p == end || *p != '{') return false;
  ++p;
  bool error = false;
  for (;;) {
    skip_space();
    if (p == end) return true;
    if (*p == '}') break;
    if (*p != '"') return true;
    const char* key = p + 1;
    if (!skip_string()) return true;
    const std::string_view name(key, static_cast<size_t>(p - 1 - key));
    // An escaped key might spell "error": let the full reader decide.
    if (name.find('\\') != std::string_view::npos) return true;
    skip_space();
    if (p == end || *p != ':') return true;
    ++p;
    skip_space();
    if (p == end) return true;
    if (name == "error") error = !(end - p >= 4 && std::string_view(p, 4) == "null");
    // Skips the value: strings whole, brackets counted, anything else up to the next delimiter.
    size_t depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        if (!skip_string()) return true;
        if (depth == 0) break;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++p;
          break;
        }
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++p;
    }
    skip_space();
    if (p == end) return true;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == '}') break;
    return true;
  }
  return error;
}

}  // namespace orvex
