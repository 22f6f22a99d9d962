#include "orvex/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace unicode = orvex::unicode;

namespace {

struct MapCase {
  std::string in, folded, upper;
};

TEST(Unicode, CaseMappingTable) {
  const MapCase cases[] = {
      {"", "", ""},
      {"Name_ID 42", "name_id 42", "NAME_ID 42"},
      {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
      {"Stra\u00dfe", "strasse", "STRASSE"},
      {"\u03a3\u0391 \u03c2", "\u03c3\u03b1 \u03c3", "\u03a3\u0391 \u03a3"},
      {"\ufb01le", "file", "FILE"},          // a ligature maps to two letters
      {"\U0001F600x", "\U0001F600x", "\U0001F600X"},  // outside the BMP: a surrogate pair inside
      {"I\u0130", "ii\u0307", "I\u0130"},     // root rules, not Turkish
      {"a\xff" "b", "a\ufffd" "b", "A\ufffd" "B"},  // an invalid byte becomes U+FFFD
      {"\xc3", "\ufffd", "\ufffd"},             // a truncated sequence too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::fold_case(c.in), c.folded) << c.in;
    EXPECT_EQ(unicode::to_upper(c.in), c.upper) << c.in;
  }
}

// ASCII text is mapped without ICU; each ASCII byte must map as ICU maps it next to a
// non-ASCII letter (which sends the whole text through ICU).
TEST(Unicode, AsciiShortcutAgreesWithIcu) {
  for (int b = 0; b < 0x80; ++b) {
    const std::string c(1, static_cast<char>(b));
    EXPECT_EQ(unicode::fold_case(c) + "\u00e9", unicode::fold_case(c + "\u00c9")) << b;
    EXPECT_EQ(unicode::to_upper(c) + "\u00c9", unicode::to_upper(c + "\u00e9")) << b;
  }
}

TEST(Unicode, LongTextGrowsTheBuffers) {
  std::string in, upper;
  for (int i = 0; i < 3000; ++i) in += "\u00df", upper += "SS";  // each letter doubles
  EXPECT_EQ(unicode::to_upper(in), upper);
}

TEST(Unicode, CharType) {
  EXPECT_EQ(unicode::char_type('a'), U_LOWERCASE_LETTER);
  EXPECT_EQ(unicode::char_type(0x85), U_CONTROL_CHAR);
  EXPECT_EQ(unicode::char_type(0x200B), U_FORMAT_CHAR);
  EXPECT_EQ(unicode::char_type(0xE000), U_PRIVATE_USE_CHAR);
  EXPECT_EQ(unicode::char_type(0x0378), U_UNASSIGNED);
  EXPECT_EQ(unicode::char_type(0x4E2D), U_OTHER_LETTER);
}

}  // namespace
