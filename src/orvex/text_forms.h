// Text forms of values, shared by run time and the build-time tools.
//
// Every conversion here is a pure function of the value and byte-exact: table cells,
// message values, operation ids and every JSON file we write depend on these layouts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "orvex/value.h"

namespace orvex {

/// Shortest round-trip decimal of `value`: positional for exponents -4..15 (at least one
/// digit after the point), else scientific ("1e+16", "1.5e-05"); "inf", "-inf", "nan".
std::string float_text(double value);

/// The text form: text unchanged, None, True/False, 1.0, lists and maps with quoted members.
std::string text_form(const json& value);

/// The quoted form: the text form, except that text is quoted and escaped.
std::string quoted_form(const json& value);

/// Distinct names in code-point order, shown as ['a', 'b'].
std::string sorted_list(std::vector<std::string> names);

/// JSON text with two-space indentation, ASCII-only escapes and members in their own order.
/// Throws std::domain_error for a non-finite float (JSON has no form for it).
std::string json_text(const json& value);

/// Appends json_text(value) as it reads nested `depth` levels deep (its inner lines indented
/// for that level), so a large list can be written one element at a time.
void append_json_text(std::string& out, const json& value, int depth);

/// JSON text with the members of every object sorted by key, followed by one line feed.
std::string canonical_json_text(const json& value);

/// Number of code points in UTF-8 `text` (an invalid byte counts as one).
size_t code_point_count(const std::string& text);

/// The characters of UTF-8 `text`, each as its bytes; a byte that is not UTF-8 is one
/// character, given as U+FFFD.
std::vector<std::string> characters_of(const std::string& text);

/// The value of a hexadecimal digit (either case), or -1.
int hex_digit(char c);

/// Decodes the UTF-8 sequence at `pos` and sets `len` to its length; -1 (and a length of 1)
/// for a byte that starts no valid sequence (overlong forms, surrogates and values past
/// U+10FFFF included).
long decode_utf8(std::string_view s, size_t pos, size_t& len);

/// Appends `text` as it may be shown on a terminal: each control character (U+0000-U+001F,
/// U+007F-U+009F) as a visible escape, "\n", "\r", "\t" or "\xNN" (U+009B is "\x9b"), so that a
/// value from an answer can neither move the cursor nor send the terminal a command. Every other
/// byte, even one that is not UTF-8, is kept.
void append_terminal_text(std::string& out, std::string_view text);

/// The same as a new text.
std::string terminal_text(std::string_view text);

/// `text` without the white space (every character Unicode classes as white space, not only
/// ASCII) at either end.
std::string strip_white_space(const std::string& text);

}  // namespace orvex
