#include "orvex/text_forms.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

using orvex::json;

namespace {

struct FloatCase {
  double value;
  const char* text;
};

// Whole values keep a trailing .0; exponent form starts at 1e16 and below 0.0001, with at least
// two exponent digits (1.5e-05). 0.1 + 0.2 shows the shortest text that reads back to the same
// double, not a rounded one.
TEST(TextForms, FloatTextIsShortestRoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.0001, "0.0001"},
      {0.000015, "1.5e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5e-7, "-2.5e-07"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {1234.5678, "1234.5678"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  // Both calls must agree, so a double inside a JSON value prints as a bare double does.
  for (const auto& c : cases) {
    EXPECT_EQ(orvex::float_text(c.value), c.text) << c.text;
    EXPECT_EQ(orvex::text_form(json(c.value)), c.text) << c.text;
  }
}

// One value with its two expected forms: text_form leaves a top-level string bare, quoted_form
// quotes it.
struct FormCase {
  json value;
  std::string text;
  std::string quoted;
};

TEST(TextForms, TextAndQuotedForms) {
  const FormCase cases[] = {
      {json(1), "1", "1"},
      {json(-42), "-42", "-42"},
      {json(18446744073709551615ULL), "18446744073709551615", "18446744073709551615"},
      {json(true), "True", "True"},
      {json(false), "False", "False"},
      {json(nullptr), "None", "None"},
      {json("plain"), "plain", "'plain'"},
      {json(""), "", "''"},
      {json("it's"), "it's", "\"it's\""},
      {json("it's \"q\""), "it's \"q\"", "'it\\'s \"q\"'"},
      {json("say \"hi\""), "say \"hi\"", "'say \"hi\"'"},
      {json("a\nb"), "a\nb", "'a\\nb'"},
      {json("a\tb\r"), "a\tb\r", "'a\\tb\\r'"},
      {json("back\\slash"), "back\\slash", "'back\\\\slash'"},
      {json("\x01\x7f"), "\x01\x7f", "'\\x01\\x7f'"},
      {json("caf\u00e9 \U0001F600"), "caf\u00e9 \U0001F600", "'caf\u00e9 \U0001F600'"},
      {json("\u00a0"), "\u00a0", "'\\xa0'"},
      {json("\u200b\u2028\ue000\u0378"), "\u200b\u2028\ue000\u0378",
       "'\\u200b\\u2028\\ue000\\u0378'"},
      {json("\U000E0001"), "\U000E0001", "'\\U000e0001'"},
      {json("bad\xff"), "bad\xff", "'bad\\xff'"},
      {json::array({"a", 1, nullptr}), "['a', 1, None]", "['a', 1, None]"},
      {json::array(), "[]", "[]"},
      {json::object(), "{}", "{}"},
      {json{{"k", "v"}}, "{'k': 'v'}", "{'k': 'v'}"},
      {json::parse(R"({"z": [1, {"b": "it's"}], "a": null, "d": true, "e": 1.0, "n": "x\ny"})"),
       "{'z': [1, {'b': \"it's\"}], 'a': None, 'd': True, 'e': 1.0, 'n': 'x\\ny'}",
       "{'z': [1, {'b': \"it's\"}], 'a': None, 'd': True, 'e': 1.0, 'n': 'x\\ny'}"},
  };
  // Inside arrays and objects both functions quote strings, so only top-level strings differ
  // between the two forms.
  for (const auto& c : cases) {
    EXPECT_EQ(orvex::text_form(c.value), c.text) << c.text;
    EXPECT_EQ(orvex::quoted_form(c.value), c.quoted) << c.quoted;
  }
}

TEST(TextForms, SortedListIsDistinctAndCodePointOrdered) {
  // The repeated business_id appears once; an empty input still prints the brackets.
  EXPECT_EQ(orvex::sorted_list({"business_id", "ad_account_id", "business_id"}),
            "['ad_account_id', 'business_id']");
  EXPECT_EQ(orvex::sorted_list({}), "[]");
  // Upper case sorts before lower case; a non-ASCII name after every ASCII one.
  EXPECT_EQ(orvex::sorted_list({"\u00e9", "b", "B", "a"}), "['B', 'a', 'b', '\u00e9']");
}

TEST(TextForms, JsonTextKeepsOrderAndEscapesToAscii) {
  json v = json::object();
  v["b"] = 1;
  v["a"] = json{{"y", json::array({1, "\u00e9\U0001F600/\"\\\b\f\n\r\t\x01\x7f"})}, {"x", json::object()}};
  v["c"] = json::array();
  v["f"] = 1e16;
  v["g"] = 2.0;
  v["h"] = nullptr;
  v["i"] = false;
  v["j"] = -7;
  EXPECT_EQ(orvex::json_text(v),
            "{\n"
            "  \"b\": 1,\n"
            "  \"a\": {\n"
            "    \"y\": [\n"
            "      1,\n"
            "      \"\\u00e9\\ud83d\\ude00/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u007f\"\n"
            "    ],\n"
            "    \"x\": {}\n"
            "  },\n"
            "  \"c\": [],\n"
            "  \"f\": 1e+16,\n"
            "  \"g\": 2.0,\n"
            "  \"h\": null,\n"
            "  \"i\": false,\n"
            "  \"j\": -7\n"
            "}");
  // Scalars and empty arrays print with no trailing newline, unlike canonical_json_text.
  EXPECT_EQ(orvex::json_text(json::array()), "[]");
  EXPECT_EQ(orvex::json_text(json("x")), "\"x\"");
}

// Keys sort by byte, so "B" precedes "a", and objects inside arrays are sorted too while the
// array's own order is kept.
TEST(TextForms, CanonicalJsonSortsEveryLevelAndEndsInOneNewline) {
  json v = json::object();
  v["b"] = json{{"d", 1}, {"c", 2}};
  v["a"] = json::array({json{{"z", 1}, {"y", 2}}});
  v["B"] = "upper";
  EXPECT_EQ(orvex::canonical_json_text(v),
            "{\n"
            "  \"B\": \"upper\",\n"
            "  \"a\": [\n"
            "    {\n"
            "      \"y\": 2,\n"
            "      \"z\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"c\": 2,\n"
            "    \"d\": 1\n"
            "  }\n"
            "}\n");
  // Equal values built in another key order give the same bytes.
  json w = json::object();
  w["B"] = "upper";
  w["a"] = json::array({json{{"y", 2}, {"z", 1}}});
  w["b"] = json{{"c", 2}, {"d", 1}};
  EXPECT_EQ(orvex::canonical_json_text(w), orvex::canonical_json_text(v));
  // Even an empty object ends in exactly one newline.
  EXPECT_EQ(orvex::canonical_json_text(json::object()), "{}\n");
}

// Infinity and NaN are refused at the top level, inside an array and inside an object, by both
// writers with std::domain_error.
TEST(TextForms, JsonTextRefusesNonFiniteNumbers) {
  const json values[] = {json(std::numeric_limits<double>::infinity()),
                         json::array({-std::numeric_limits<double>::infinity()}),
                         json{{"x", std::numeric_limits<double>::quiet_NaN()}}};
  for (const auto& v : values) {
    EXPECT_THROW(orvex::json_text(v), std::domain_error);
    EXPECT_THROW(orvex::canonical_json_text(v), std::domain_error);
  }
}

TEST(TextForms, CodePointCount) {
  EXPECT_EQ(orvex::code_point_count(""), 0u);
  EXPECT_EQ(orvex::code_point_count("abc"), 3u);
  EXPECT_EQ(orvex::code_point_count("caf\u00e9"), 4u);
  // The emoji's four bytes count as one code point, and an invalid byte such as \xff counts as one
  // too.
  EXPECT_EQ(orvex::code_point_count("\U0001F600x"), 2u);
  EXPECT_EQ(orvex::code_point_count("a\xff"), 2u);
}

// Each byte of a bad sequence gives its own U+FFFD: the cut E2 82 gives two, the overlong C0 AF
// two and the encoded surrogate ED A0 80 three.
TEST(TextForms, CharactersOfGiveEachBadByteAsReplacement) {
  using V = std::vector<std::string>;
  EXPECT_EQ(orvex::characters_of(""), V{});
  EXPECT_EQ(orvex::characters_of("a\u00e9\U0001F600"), (V{"a", "\u00e9", "\U0001F600"}));
  // A lone continuation byte, a cut sequence, an overlong form and a surrogate: one each.
  EXPECT_EQ(orvex::characters_of("\x80\xe2\x82x\xc0\xaf\xed\xa0\x80"),
            (V{"\uFFFD", "\uFFFD", "\uFFFD", "x", "\uFFFD", "\uFFFD", "\uFFFD", "\uFFFD", "\uFFFD"}));
}

// C0 controls, DEL and the C1 controls become \xNN, so an escape sequence is shown as text instead
// of reaching the terminal.
TEST(TextForms, TerminalTextEscapesEveryControlCharacterAndNothingElse) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain caf\u00e9", "plain caf\u00e9"},
      {"\n\r\t", "\\n\\r\\t"},
      {"a\0b"s, "a\\x00b"},
      {"\x1b]0;t\x07|\x1f|\x7f|~", "\\x1b]0;t\\x07|\\x1f|\\x7f|~"},
      // U+0080-U+009F (C2 80..C2 9F); U+00A0 and the backslash itself are not controls.
      {"\u0080|\u009b[2J|\u009f|\u00a0|\\", "\\x80|\\x9b[2J|\\x9f|\u00a0|\\"},
      // Bytes that are not UTF-8 are kept as they are, a lone C2 at the end too.
      {"\xff\x9b\xc2", "\xff\x9b\xc2"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(orvex::terminal_text(text), shown) << text;
}

TEST(TextForms, StripWhiteSpaceTakesEveryUnicodeSpaceAtTheEnds) {
  // Every white-space character, alone at both ends.
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85,
                             0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Each code point is encoded as UTF-8 by hand, one byte below 0x80, two below 0x800, else three:
  // 0xA0 gives C2 A0 and 0x3000 gives E3 80 80; none needs four bytes.
  for (char32_t cp : spaces) {
    std::string space;
    if (cp < 0x80) {
      space = std::string(1, static_cast<char>(cp));
    } else if (cp < 0x800) {
      space = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      space = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    }
    // The inner space of "a b" stays; only the ends are trimmed.
    EXPECT_EQ(orvex::strip_white_space(space + "a b" + space), "a b") << static_cast<unsigned>(cp);
  }
  // Neighbours that are not white space stay, and so do bytes that are not UTF-8.
  const char* kept[] = {"\x1b", "\u200b", "\u180e", "\u2060", "\ufeff", "\x21", "\xff"};
  // ESC, U+200B, U+180E, U+2060, U+FEFF, '!' and a bad byte are not white space, so only the
  // appended ASCII space goes.
  for (const char* k : kept) EXPECT_EQ(orvex::strip_white_space(std::string(k) + " "), k) << k;
  // Text made only of white space strips to empty.
  EXPECT_EQ(orvex::strip_white_space(" \u3000\t"), "");
  EXPECT_EQ(orvex::strip_white_space(""), "");
}

}  // namespace
