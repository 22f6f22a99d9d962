// The one JSON reader: option values, API answers, the manifest tools and the build tools.
//
// read_json(text)  parses one whole JSON text into a json value in one pass. Members keep
//                  their order; a repeated key keeps its first place and takes the last value.
//                  Refused (JsonReadError): anything but one value and white space around it
//                  (a NUL byte anywhere included), nesting deeper than JSON_MAX_DEPTH, a text
//                  longer than JSON_MAX_BYTES, NaN, Infinity and numbers out of range. An
//                  integer beyond 64 bits keeps its digits (big_integer in value.h); only one
//                  too large for a double (over ~308 digits) is refused. A UTF-8 byte-order
//                  mark at the very start is skipped. Text that is not UTF-8, and a string
//                  escape of a lone UTF-16 surrogate, are refused; with InvalidUtf8::Replace
//                  (API answers) each invalid sequence or lone surrogate escape inside a
//                  string reads as U+FFFD.
// may_hold_error_member(text)  a scan that builds no tree: false when `text` is certainly no
//                  object with a top-level "error" member that is not null. Exact for valid
//                  JSON; for other text it may say true (read_json then decides). It skips
//                  a byte-order mark as read_json does.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvex/value.h"

namespace orvex {

inline constexpr std::size_t JSON_MAX_DEPTH = 1000;
inline constexpr std::size_t JSON_MAX_BYTES = std::size_t{64} << 20;

class JsonReadError : public std::runtime_error {
 public:
  enum class Kind { Syntax, TooDeep, TooLong };
  JsonReadError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

/// What read_json does with bytes that are not UTF-8.
enum class InvalidUtf8 { Refuse, Replace };

json read_json(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::Refuse);

bool may_hold_error_member(std::string_view text);

}  // namespace orvex
