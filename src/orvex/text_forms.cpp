/*
 * Turns JSON values and raw UTF-8 bytes into text for people, programs and terminals. decode_utf8
 * is the shared step: it yields one code point, or -1 with a length of one byte, so every loop
 * here steps past invalid bytes instead of stopping. quote_text and text_form build a quoted,
 * escaped display form with True, False and None. write_json emits indented JSON that is ASCII
 * only, using float_text for numbers. append_terminal_text escapes only control characters, and
 * strip_white_space trims by code point.
 */
#include "orvex/text_forms.h"

#include <unicode/uchar.h>  // UCharCategory values only; ICU itself is loaded on first use

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orvex/unicode.h"

namespace orvex {

// Returns -1 for any character that is not a hex digit in either case.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: "\xC3\xA9" starts with 0xC3, giving cp 0x03 and one continuation byte; (0x03 << 6) |
// 0x29 is 0xE9 and len becomes 2. Lead bytes 0xC0, 0xC1 and 0xF5 upward, truncated sequences and
// stray continuation bytes return -1 with len left at 1. pos must be inside `s`.
long decode_utf8(std::string_view s, size_t pos, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  len = 1;
  if (b0 < 0x80) return b0;
  int extra;
  long cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return -1;
  }
  // The last byte of the sequence sits at pos + extra, so that position has to lie inside the
  // string.
  if (pos + extra >= s.size()) return -1;
  for (int i = 1; i <= extra; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  len = static_cast<size_t>(extra) + 1;
  return cp;
}

namespace {

bool is_printable(long cp) {
  if (cp == ' ') return true;
  // Below 0x7F only the visible ASCII characters count. DEL and everything above it are judged by
  // their ICU general category.
  if (cp < 0x7F) return cp > 0x20;
  switch (unicode::char_type(static_cast<int32_t>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex(std::string& out, unsigned long value, int digits) {
  char buf[24];  // room for any unsigned long in hex
  // Lowercase and zero-padded to at least `digits` places: 0xE9 with 4 digits gives "00e9".
  std::snprintf(buf, sizeof buf, "%0*lx", digits, value);
  out += buf;
}

std::string quote_text(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Double quotes are used only when the text holds a single quote and no double one, so it's
  // comes out in double quotes with nothing escaped. Otherwise single quotes are used and any
  // inside are escaped.
  const char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const long cp = decode_utf8(s, i, len);
    // A byte that is not UTF-8 is shown by its own value, such as \xff, and the loop moves on one
    // byte.
    if (cp < 0) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == q) {
      out += '\\';
      out += q;
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (is_printable(cp)) {
      out.append(s, i, len);
    } else if (cp < 0x100) {
      out += "\\x";
      append_hex(out, static_cast<unsigned long>(cp), 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      append_hex(out, static_cast<unsigned long>(cp), 4);
    } else {
      out += "\\U";
      append_hex(out, static_cast<unsigned long>(cp), 8);
    }
    i += len;
  }
  out += q;
  return out;
}

void write_json_string(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // A run of printable ASCII that needs no escape is copied whole.
    size_t run = i;
    while (run < s.size() && s[run] >= 0x20 && s[run] <= 0x7E && s[run] != '"' && s[run] != '\\') ++run;
    if (run > i) {
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    size_t len;
    long cp = decode_utf8(s, i, len);
    if (cp < 0) cp = 0xFFFD;  // a byte that is not UTF-8 has no character to write
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp >= 0x20 && cp <= 0x7E) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          out += "\\u";
          append_hex(out, static_cast<unsigned long>(cp), 4);
        } else {
          const long v = cp - 0x10000;
          out += "\\u";
          append_hex(out, static_cast<unsigned long>(0xD800 + (v >> 10)), 4);
          out += "\\u";
          append_hex(out, static_cast<unsigned long>(0xDC00 + (v & 0x3FF)), 4);
        }
    }
    i += len;
  }
  out += '"';
}

void write_json(std::string& out, const json& v, int depth, bool sort_keys) {
  // Members sit two spaces deeper than `depth` and the closing bracket sits at `depth`, so a value
  // appended at depth 1 lines up inside an outer array.
  const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  const std::string closing(static_cast<size_t>(depth) * 2, ' ');
  switch (v.type()) {
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      // Each member with its value: no lookup by key (linear in the object's width).
      std::vector<std::pair<const std::string*, const json*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      // Keys are ordered by byte value, so "Z" sorts before "a".
      if (sort_keys)
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += "{\n";
      for (size_t i = 0; i < members.size(); ++i) {
        out += indent;
        write_json_string(out, *members[i].first);
        out += ": ";
        write_json(out, *members[i].second, depth + 1, sort_keys);
        if (i + 1 < members.size()) out += ',';
        out += '\n';
      }
      out += closing;
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < v.size(); ++i) {
        out += indent;
        write_json(out, v[i], depth + 1, sort_keys);
        if (i + 1 < v.size()) out += ',';
        out += '\n';
      }
      out += closing;
      out += ']';
      return;
    }
    case json::value_t::string:
      write_json_string(out, v.get_ref<const std::string&>());
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::number_float: {
      const double d = v.get<double>();
      // NaN and infinities have no JSON spelling, so they throw domain_error rather than write nan
      // or inf.
      if (!std::isfinite(d))
        throw std::domain_error("JSON has no form for the number " + float_text(d));
      out += float_text(d);
      return;
    }
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      out += text_form(v);
      return;
    case json::value_t::binary:
      // Binary holding a big integer is written as bare digits. Other binary falls through to a
      // quoted string of its b'...' form.
      if (is_big_integer(v)) {
        out += big_integer_digits(v);
        return;
      }
      [[fallthrough]];
    default:
      // No JSON kind of its own: written as the string of its text form.
      write_json_string(out, text_form(v));
      return;
  }
}

}  // namespace

std::string float_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars gives the shortest scientific form that reads back as the same double. It is split
  // into sign, digit string and exponent, then spelled again.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const size_t epos = sci.find('e');
  const std::string mantissa = sci.substr(0, epos);
  const int exp = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  const int n = static_cast<int>(digits.size());
  std::string out = sign;
  // Exponents from -4 to 15 are written positionally. 100.0 arrives as "1e+02", so digits "1" are
  // padded to "100.0"; "1.2345e+03" splits into "1234.5"; "1e-03" becomes "0.001".
  if (exp >= -4 && exp <= 15) {
    if (exp >= 0) {
      if (n <= exp + 1) {
        out += digits + std::string(static_cast<size_t>(exp + 1 - n), '0') + ".0";
      } else {
        out += digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
               digits.substr(static_cast<size_t>(exp + 1));
      }
    } else {
      out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    }
    return out;
  }
  // Outside that range the exponent keeps its sign and at least two digits: 1e16 gives "1e+16",
  // and 1.5e-5 gives "1.5e-05".
  out += digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  out += exp < 0 ? "e-" : "e+";
  const int mag = exp < 0 ? -exp : exp;
  if (mag < 10) out += '0';
  out += std::to_string(mag);
  return out;
}

// Top-level strings come back raw. Strings nested in arrays or objects are quoted through
// quoted_form, so ["a", 1] reads ['a', 1].
std::string text_form(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::number_integer:
      return std::to_string(value.get<long long>());
    case json::value_t::number_unsigned:
      return std::to_string(value.get<unsigned long long>());
    case json::value_t::number_float:
      return float_text(value.get<double>());
    case json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case json::value_t::null:
      return "None";
    case json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += quoted_form(item);
      }
      return out + "]";
    }
    case json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(it.key());
        out += ": ";
        out += quoted_form(it.value());
      }
      return out + "}";
    }
    case json::value_t::binary: {
      if (is_big_integer(value)) return big_integer_digits(value);
      std::string out = "b'";
      for (auto byte : value.get_binary()) {
        out += "\\x";
        append_hex(out, byte, 2);
      }
      return out + "'";
    }
    default:
      return "<discarded>";
  }
}

std::string quoted_form(const json& value) {
  if (value.is_string()) return quote_text(value.get_ref<const std::string&>());
  return text_form(value);
}

std::string sorted_list(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  // Duplicates are removed after sorting, so each name appears once, in byte order.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(names[i]);
  }
  return out + "]";
}

std::string json_text(const json& value) {
  std::string out;
  write_json(out, value, 0, false);
  return out;
}

void append_json_text(std::string& out, const json& value, int depth) {
  write_json(out, value, depth, false);
}

// Keys are sorted at every level and a newline ends the text, so equal values give identical text.
std::string canonical_json_text(const json& value) {
  std::string out;
  write_json(out, value, 0, true);
  out += '\n';
  return out;
}

size_t code_point_count(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    // A byte that is not UTF-8 counts as one character, because decode_utf8 leaves len at 1.
    decode_utf8(text, i, len);
    i += len;
    ++count;
  }
  return count;
}

std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t len;
    if (decode_utf8(text, i, len) < 0) {
      // Each invalid byte becomes its own U+FFFD entry.
      out.emplace_back("\xEF\xBF\xBD");
    } else {
      out.push_back(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

void append_terminal_text(std::string& out, std::string_view text) {
  size_t done = 0;  // text before this is in `out`
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    unsigned code;
    size_t len = 1;
    // Only C0 controls, DEL and the C1 controls are escaped. Every other byte, including invalid
    // UTF-8, is copied in runs between escapes. For example, an ESC byte becomes the four
    // characters \x1b.
    if (b < 0x20 || b == 0x7F) {
      code = b;
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      code = static_cast<unsigned char>(text[i + 1]);  // U+0080-U+009F, the C1 controls
      len = 2;
    } else {
      continue;
    }
    out.append(text, done, i - done);
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      append_hex(out, code, 2);
    }
    // Skips the second byte of a C1 pair. `done` then marks where the next unescaped run begins.
    i += len - 1;
    done = i + 1;
  }
  out.append(text, done, text.size() - done);
}

std::string terminal_text(std::string_view text) {
  std::string out;
  append_terminal_text(out, text);
  return out;
}

namespace {

bool is_white_space(long cp) {
  // Besides the usual ASCII spaces, this counts 0x1C-0x1F, U+0085, the no-break spaces and the
  // line and paragraph separators. The -1 from an invalid byte is not white space.
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string strip_white_space(const std::string& text) {
  size_t begin = 0;
  size_t end = 0;  // one past the last character that is not white space
  bool seen = false;
  // Each code point is tested, so a trailing multibyte space such as U+3000 is trimmed whole.
  // Empty or all-white text gives an empty string.
  for (size_t i = 0; i < text.size();) {
    size_t len;
    const long cp = decode_utf8(text, i, len);
    if (!is_white_space(cp)) {
      if (!seen) begin = i;
      seen = true;
      end = i + len;
    }
    i += len;
  }
  return seen ? text.substr(begin, end - begin) : std::string();
}

}  // namespace orvex
