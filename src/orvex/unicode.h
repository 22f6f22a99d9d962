// Case mapping and character classes over ICU, which is loaded only when first needed: most
// runs see ASCII alone, and mapping ICU's libraries costs about a millisecond of start-up.
#pragma once
#include <cstdint>
#include <string>

namespace orvex::unicode {

/// Full default case folding of UTF-8 text ("Straße" -> "strasse"); invalid bytes become U+FFFD.
std::string fold_case(const std::string& text);

/// Upper case in the root locale ("straße" -> "STRASSE"); invalid bytes become U+FFFD.
std::string to_upper(const std::string& text);

/// The general category of a code point, as ICU's UCharCategory value.
int8_t char_type(int32_t code_point);

}  // namespace orvex::unicode
