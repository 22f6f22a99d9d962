/*
 * Tests for output::render and its helpers. render writes a list of JSON-object records to the
 * context's output stream as a padded table, tab-separated plain text or indented JSON, and writes
 * "No results." to the error stream for an empty list. Captured points a cli::Context at string
 * streams, so each test reads back exactly what was printed. The cases pin down column choice
 * (given columns, else the first record's keys), padding by code points, escaping of control
 * characters in tables only, and the text forms of null and nested values. Other tests cover
 * coloured messages, parse_fields and the default format.
 */
#include "orvex/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "orvex/text_forms.h"

using orvex::json;
namespace output = orvex::output;

namespace {

// Each case builds a fresh instance, so one render's output never reaches another case's
// expectations.
struct Captured {
  std::ostringstream out;
  std::ostringstream err;
  cli::Context ctx;
  Captured() {
    ctx.out = &out;
    ctx.err = &err;
  }
};

using Columns = std::optional<std::vector<std::string>>;

// The first record has a null status and the second has no status key, so a table shows None for
// one and an empty cell for the other.
json sample() {
  json a = json::object();
  a["id"] = 1;
  a["name"] = "Alpha";
  a["status"] = nullptr;
  json b = json::object();
  b["id"] = 22;
  b["name"] = "B";
  return json::array({a, b});
}

struct RenderCase {
  const char* label;
  json data;
  std::string format;
  Columns columns;
  std::string out;
  std::string err;
};

TEST(Render, Table) {
  json nested = json::object();
  nested["tags"] = json::array({"x", 1});
  nested["spec"] = json{{"k", "v"}};
  json wide = json::object();
  wide["id"] = "a-much-longer-id";
  json unicode = json::object();
  unicode["name"] = "caf\u00e9";
  json control = json::object();  // a key and a value from an answer with control characters
  control["k\t"] = "a\x1b[2J\u009b\n\xff";
  json later = json::object();
  later["id"] = 3;
  later["extra"] = "hidden";

  // In the first case each column is as wide as its longest header or cell: ID 2 ("22"), NAME 5
  // ("Alpha"), STATUS 6, joined by two spaces, and every row is padded, leaving trailing spaces.
  // Only exact lower-case "plain" and "json" choose those formats; "JSON", "PLAIN" and "" give
  // tables. In the control case the cell is 15 wide: a(1) + \x1b(4) + [2J(3) + \x9b(4) + \n(2) +
  // the raw 0xFF byte(1). An empty column list still prints a header, a rule and one line per
  // record.
  const RenderCase cases[] = {
      {"spec example", sample(), "table", Columns({"id", "name", "status"}),
       "ID  NAME   STATUS\n"
       "--  -----  ------\n"
       "1   Alpha  None  \n"
       "22  B            \n",
       ""},
      {"keys of the first record only", json::array({sample()[1], later}), "table", std::nullopt,
       "ID  NAME\n"
       "--  ----\n"
       "22  B   \n"
       "3       \n",
       ""},
      {"unknown format is a table", sample(), "JSON", Columns({"id"}),
       "ID\n--\n1 \n22\n", ""},
      {"empty format is a table", sample(), "", Columns({"name"}),
       "NAME \n-----\nAlpha\nB    \n", ""},
      {"column present in no record", sample(), "table", Columns({"id", "missing"}),
       "ID  MISSING\n--  -------\n1          \n22         \n", ""},
      {"longer value widens header and separator", json::array({wide}), "table",
       std::nullopt, "ID              \n----------------\na-much-longer-id\n", ""},
      {"widths count characters", json::array({unicode}), "table", std::nullopt,
       "NAME\n----\ncaf\u00e9\n", ""},
      {"control characters escaped, widths count the escapes", json::array({control}), "table",
       std::nullopt, "K\\t            \n---------------\na\\x1b[2J\\x9b\\n\xff\n", ""},
      {"plain keeps control characters", json::array({control}), "plain", std::nullopt,
       "a\x1b[2J\u009b\n\xff\n", ""},
      {"nested values in text form", json::array({nested}), "table", std::nullopt,
       "TAGS      SPEC      \n"
       "--------  ----------\n"
       "['x', 1]  {'k': 'v'}\n",
       ""},
      {"empty column list", sample(), "table", Columns(std::vector<std::string>{}),
       "\n\n\n\n", ""},
      {"plain", sample(), "plain", Columns({"id", "status", "name"}),
       "1\tNone\tAlpha\n22\t\tB\n", ""},
      {"plain empty column list", sample(), "plain", Columns(std::vector<std::string>{}),
       "\n\n", ""},
      {"plain is case-sensitive", sample(), "PLAIN", Columns({"id"}), "ID\n--\n1 \n22\n", ""},
      {"empty list in table", json::array(), "table", std::nullopt, "", "No results.\n"},
      {"empty list in json", json::array(), "json", std::nullopt, "", "No results.\n"},
      {"empty list in plain", json::array(), "plain", Columns({"id"}), "", "No results.\n"},
  };
  for (const auto& c : cases) {
    Captured cap;
    // render is called with the case's columns, which may be nullopt to mean the first record's
    // keys.
    output::render(cap.ctx, c.data, c.format, c.columns);
    EXPECT_EQ(cap.out.str(), c.out) << c.label;
    EXPECT_EQ(cap.err.str(), c.err) << c.label;
  }
}

// Counts the padding directly: "22  B            " is 2+2+5+2+6 = 17 characters.
TEST(Render, SpecExampleLineLengths) {
  Captured cap;
  output::render(cap.ctx, sample(), "table", Columns({"id", "name", "status"}));
  std::istringstream lines(cap.out.str());
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].size(), 17u);
  EXPECT_EQ(all[2], "1   Alpha  None  ");
}

TEST(Render, JsonIgnoresColumnsAndKeepsRecordKeyOrder) {
  json first = json::object();
  first["z"] = 1;
  first["a"] = "caf\u00e9";
  json second = json::object();
  second["b"] = json::array({1.0, nullptr});
  second["n"] = nullptr;
  Captured cap;
  output::render(cap.ctx, json::array({first, second}), "json", Columns({"a"}));
  EXPECT_EQ(cap.out.str(),
            "[\n"
            "  {\n"
            "    \"z\": 1,\n"
            "    \"a\": \"caf\\u00e9\"\n"
            "  },\n"
            "  {\n"
            "    \"b\": [\n"
            "      1.0,\n"
            "      null\n"
            "    ],\n"
            "    \"n\": null\n"
            "  }\n"
            "]\n");
  EXPECT_EQ(cap.err.str(), "");
  // What we print is JSON that reads back to the same records.
  EXPECT_EQ(json::parse(cap.out.str()), json::array({first, second}));
}

// One record is still printed inside an array.
TEST(Render, JsonSingleRecordIsStillAnArray) {
  Captured cap;
  output::render(cap.ctx, json::array({json{{"id", "1"}}}), "json");
  EXPECT_EQ(cap.out.str(), "[\n  {\n    \"id\": \"1\"\n  }\n]\n");
}

// Infinity makes the JSON writer throw domain_error before anything reaches the output stream.
TEST(Render, JsonNeverPrintsANonFiniteNumber) {
  Captured cap;
  json record = json{{"x", std::numeric_limits<double>::infinity()}};
  EXPECT_THROW(output::render(cap.ctx, json::array({record}), "json"), std::domain_error);
  EXPECT_EQ(cap.out.str(), "");
  // The text forms keep it readable.
  output::render(cap.ctx, json::array({record}), "plain");
  // Plain output prints the infinity through its text form instead.
  EXPECT_EQ(cap.out.str(), "inf\n");
}

TEST(Render, RecordThatIsNotAMapFails) {
  Captured cap;
  // A record that is not an object throws invalid_argument, whether it comes first or later in the
  // list.
  EXPECT_THROW(output::render(cap.ctx, json::array({"text"}), "table"), std::invalid_argument);
  EXPECT_THROW(output::render(cap.ctx, json::array({json::object(), 3}), "plain", Columns({"a"})),
               std::invalid_argument);
}

// Both messages go to the error stream; errors get the "Error: " prefix. With err_color set, each
// message is styled as one block, embedded newline included, and the newline is added after the
// styling.
TEST(Printers, ErrorAndSuccessGoToStandardErrorAsOneStyledBlock) {
  Captured plain;
  output::echo_error(plain.ctx, "first\nsecond");
  output::echo_success(plain.ctx, "Done.");
  EXPECT_EQ(plain.out.str(), "");
  EXPECT_EQ(plain.err.str(), "Error: first\nsecond\nDone.\n");

  Captured coloured;
  coloured.ctx.err_color = true;
  output::echo_error(coloured.ctx, "first\nsecond");
  output::echo_success(coloured.ctx, "Done.");
  EXPECT_EQ(coloured.err.str(), cli::style("Error: first\nsecond", cli::Color::Red) + "\n" +
                                    cli::style("Done.", cli::Color::Green) + "\n");
  EXPECT_NE(cli::style("x", cli::Color::Red), cli::style("x", cli::Color::Green));
}

TEST(ParseFields, Table) {
  struct Case {
    json input;
    Columns expected;
  };
  // A null, empty, or separator-and-space-only value gives nullopt, meaning no column choice.
  // Otherwise names are trimmed, empties dropped, and order and duplicates kept.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {",", std::nullopt},
      {" , \t,  ", std::nullopt},
      {"name", Columns({"name"})},
      {" id , name,,status ,", Columns({"id", "name", "status"})},
      {"b,a,b", Columns({"b", "a", "b"})},
      // Unicode white space (no-break, ideographic, line separator, U+001F, U+0085) too,
      // but not a zero-width space (U+200B), which is no white space.
      {"\u00a0id\u3000,\u2028name\u001f,\u0085", Columns({"id", "name"})},
      {"\u200bid", Columns({"\u200bid"})},
      {"\u2003", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output::parse_fields(c.input), c.expected) << c.input;
  }
}

TEST(OutputFormat, DefaultsToTable) {
  cli::Context ctx;
  // Without an "output" setting the format is "table".
  EXPECT_EQ(output::output_format(ctx), "table");
  ctx.settings["output"] = "json";
  EXPECT_EQ(output::output_format(ctx), "json");
}

}  // namespace

// Records wide enough to make a lookup by key per column show, and a list long enough to be
// written in several blocks: each format must give the text built one record at a time, from
// records lent or handed over.
TEST(Render, LargeAndWideListsMatchTheRecordByRecordText) {
  // Three records of 1000 keys each, with values r*1000+k.
  json wide = json::array();
  for (int r = 0; r < 3; ++r) {
    json record = json::object();
    for (int k = 0; k < 1000; ++k) record["k" + std::to_string(k)] = r * 1000 + k;
    wide.push_back(record);
  }
  json long_list = json::array();
  for (int r = 0; r < 4000; ++r) long_list.push_back({{"id", std::to_string(r)}, {"name", "name é " + std::to_string(r)}});

  struct Case {
    const char* label;
    // A reference is enough here, because both lists outlive the loop over the cases.
    const json& data;
    Columns columns;
  };
  const Case cases[] = {
      {"wide, own keys", wide, std::nullopt},
      // Repeated and missing columns, and the last key of a wide record.
      {"wide, chosen", wide, Columns({"k999", "missing", "k0", "k999"})},
      {"long", long_list, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> cols;
    if (c.columns) {
      cols = *c.columns;
    } else {
      // With no chosen columns the reference uses the first record's keys, as render does.
      for (auto it = c.data[0].begin(); it != c.data[0].end(); ++it) cols.push_back(it.key());
    }
    // Reference texts, record by record.
    std::string plain;
    // The reference widths start from the header length in code points and grow with each cell.
    std::vector<size_t> widths;
    for (const auto& col : cols) widths.push_back(orvex::code_point_count(col));
    std::vector<std::vector<std::string>> rows;
    for (const auto& record : c.data) {
      std::vector<std::string> row;
      for (size_t i = 0; i < cols.size(); ++i) {
        auto it = record.find(cols[i]);
        row.push_back(it == record.end() ? "" : orvex::text_form(*it));
        widths[i] = std::max(widths[i], orvex::code_point_count(row.back()));
        plain += (i ? "\t" : "") + row.back();
      }
      plain += "\n";
      rows.push_back(row);
    }
    auto line = [&](const std::vector<std::string>& cells) {
      std::string text;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i) text += "  ";
        text += cells[i] + std::string(widths[i] - orvex::code_point_count(cells[i]), ' ');
      }
      return text + "\n";
    };
    std::vector<std::string> head, rule;
    for (size_t i = 0; i < cols.size(); ++i) {
      std::string upper = cols[i];
      // The reference header upper-cases each byte with the C locale.
      for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      head.push_back(upper);
      rule.push_back(std::string(widths[i], '-'));
    }
    std::string table = line(head) + line(rule);
    for (const auto& row : rows) table += line(row);

    // The JSON reference is json_text of the whole list plus a newline.
    const std::pair<std::string, std::string> expected[] = {
        {"json", orvex::json_text(c.data) + "\n"}, {"plain", plain}, {"table", table}};
    for (const auto& [format, text] : expected) {
      SCOPED_TRACE(format);
      Captured kept;
      output::render(kept.ctx, c.data, format, c.columns);
      // EXPECT_TRUE on the comparison keeps a failure from printing both texts, which run to
      // thousands of lines.
      EXPECT_TRUE(kept.out.str() == text);
      Captured moved;
      json owned = c.data;
      // render is also called with a list it receives by move, and must print the same text.
      output::render(moved.ctx, std::move(owned), format, c.columns);
      EXPECT_TRUE(moved.out.str() == text);
    }
  }
}

// Plain output is written record by record, so the two lines before the bad record are already out
// when it throws.
TEST(Render, PlainShowsTheLinesBeforeARecordThatIsNotAMap) {
  Captured cap;
  const json data = json::array({{{"a", 1}}, {{"a", 2}}, 3});
  EXPECT_THROW(output::render(cap.ctx, data, "plain"), std::invalid_argument);
  EXPECT_EQ(cap.out.str(), "1\n2\n");
}
