// The compact form of the packaged manifest must decode to exactly the tree the text parses to.
#include "orvex/generated/manifest_embed.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

using orvex::json;
namespace generated = orvex::generated;

namespace {

// Copies nlohmann's CBOR byte vector into a std::string, the form decode_compact and index_compact
// take throughout these tests.
std::string cbor(const json& value) {
  const auto bytes = json::to_cbor(value);
  return std::string(bytes.begin(), bytes.end());
}

// The values straddle CBOR's width boundaries: 23/24, 255/256, 65535/65536, 2^32, the uint64
// maximum, the int64 minimum, -24/-25, and strings of 23, 24, 300 and 70000 bytes. Non-ASCII text,
// floats and keys in non-alphabetical order are included too.
json sample() {
  json j = json::parse(R"({"zeta": 1, "alpha": [true, false, null, {}, []], "mid": {"b": -1, "a": 2}})");
  j["text"] = {"", "a", std::string(23, 'x'), std::string(24, 'y'), std::string(300, 'z'),
               std::string(70000, 'w'), "Straße ✓"};
  j["numbers"] = {0, 23, 24, 255, 256, 65535, 65536, 4294967296ULL,
                  std::numeric_limits<std::uint64_t>::max(), -1, -24, -25, -257, -65537,
                  std::numeric_limits<std::int64_t>::min(), 0.5, 1.0, -2.25, 0.1, 1e300};
  return j;
}

// Bare scalars and empty containers are decoded as well as the sample. Comparing dumps after
// equality catches a changed member order or a number changing form, such as 1.0 read back as 1.
TEST(CompactManifest, DecodesWhatToCborWrites) {
  const json values[] = {sample(), json::array(), json::object(), json(nullptr), json("only"),
                         json(7), json(-7), json(3.5)};
  for (const auto& value : values) {
    SCOPED_TRACE(value.dump().substr(0, 80));
    const json decoded = generated::decode_compact(cbor(value));
    EXPECT_EQ(decoded, value);
    EXPECT_EQ(decoded.dump(), value.dump());  // same member order and number forms
  }
}

// Reads manifest.json from ORVEX_SOURCE_DIR, and requires the decoded packaged form to equal its
// parse, to match it in indented dumps, and packaged_manifest() to return the file text byte for
// byte.
TEST(CompactManifest, PackagedFormIsTheCheckedInText) {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/src/orvex/generated/manifest.json");
  std::stringstream text;
  text << in.rdbuf();
  const json parsed = json::parse(text.str());
  const json decoded = generated::decode_packaged_manifest();
  EXPECT_EQ(decoded, parsed);
  EXPECT_EQ(decoded.dump(2), parsed.dump(2));
  EXPECT_EQ(generated::packaged_manifest(), text.str());
}

TEST(CompactManifest, MalformedInputIsRefused) {
  const std::string whole = cbor(sample());
  // Every proper prefix is cut short somewhere.
  for (std::size_t n = 0; n < whole.size(); n += (n < 200 ? 1 : 997)) {
    EXPECT_THROW(generated::decode_compact(std::string_view(whole).substr(0, n)), std::runtime_error)
        << n;
  }
  // The last byte becomes 0x01, leaving 1000 heads of one-element arrays around the integer 1, a
  // depth the decoder must refuse.
  std::string deep(1001, '\x81');  // arrays of one, nested too deep
  deep.back() = '\x01';
  const std::string cases[] = {
      whole + '\0',                       // trailing bytes
      std::string("\x42\x61\x62", 3),     // byte string
      std::string("\xa1\x01\x02", 3),     // map key that is not text
      std::string("\x9f\xff", 2),         // indefinite length
      std::string("\xf9\x3c\x00", 3),     // half float: never written from JSON
      std::string("\x9b\xff\xff\xff\xff\xff\xff\xff\xff", 9),  // count beyond the input
      std::string("\x3b\xff\xff\xff\xff\xff\xff\xff\xff", 9),  // below the smallest integer
      deep,
  };
  for (const auto& bytes : cases) {
    EXPECT_THROW(generated::decode_compact(bytes), std::runtime_error) << json(bytes).dump();
  }
}

}  // namespace

namespace {

// The index's view of a record: its text-valued lookup keys.
std::optional<std::string> text_key(const json& record, const char* key) {
  // Gives nullopt for records that are not objects or whose key is missing or not a string, such
  // as 3, "loose", null or "command": 5, so the index must leave such views empty too.
  if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return std::nullopt;
  return record[key].get<std::string>();
}

// Turns a view into an owned string so it compares directly with text_key's result.
std::optional<std::string> text_of(const std::optional<std::string_view>& view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

}  // namespace

// index.top is the document with every operations record set to null. The loop decodes each
// record's own bytes back into its slot, so the rebuilt dump must equal the original. indexed is
// true only when the top is an object whose "operations" is an array. Otherwise top alone must
// reproduce the document.
TEST(CompactIndex, RecordsDecodedFromTheirBytesGiveBackTheDocument) {
  const json documents[] = {
      json::parse(R"({"v": 8, "operations": [
          {"operation_id": "A:GET:#get", "command": "get", "params_resolver": null, "nested": {"operation_id": "no"}},
          {"command": 5, "params_resolver": "r", "list": [1, [2, {"x": "y"}]]},
          {"operation_id": "B", "help": "text after the keys", "command": "list"},
          3, "loose", null], "after": {"k": [true]}})"),
      json::parse(R"({"operations": []})"),
      json::parse(R"({"operations": {"not": "a list"}, "v": 1})"),
      json::parse(R"({"before": 1})"),
      json::parse(R"([{"operations": []}])"),
      sample(),
  };
  for (const auto& document : documents) {
    SCOPED_TRACE(document.dump().substr(0, 80));
    const std::string bytes = cbor(document);  // the index points into these bytes
    const auto index = generated::index_compact(bytes);
    json rebuilt = index.top;
    const bool listed = document.is_object() && document.contains("operations") && document["operations"].is_array();
    EXPECT_EQ(index.indexed, listed);
    if (listed) {
      ASSERT_EQ(index.operations.size(), document["operations"].size());
      for (size_t i = 0; i < index.operations.size(); ++i) {
        const auto& op = index.operations[i];
        const json& record = document["operations"][i];
        EXPECT_TRUE(rebuilt["operations"][i].is_null());
        rebuilt["operations"][i] = generated::decode_compact(op.bytes);
        EXPECT_EQ(text_of(op.operation_id), text_key(record, "operation_id"));
        EXPECT_EQ(text_of(op.command), text_key(record, "command"));
        EXPECT_EQ(text_of(op.params_resolver), text_key(record, "params_resolver"));
      }
    }
    EXPECT_EQ(rebuilt.dump(), document.dump());  // same members, same order
  }
}

// Every proper prefix, down to empty, must throw, and so must one trailing byte after the whole
// input.
TEST(CompactIndex, MalformedInputIsRefused) {
  const std::string whole = cbor(json::parse(R"({"v": 8, "operations": [{"operation_id": "A", "x": [1, 2.5, "t"]}]})"));
  for (std::size_t n = 0; n < whole.size(); ++n)
    EXPECT_THROW(generated::index_compact(std::string_view(whole).substr(0, n)), std::runtime_error) << n;
  EXPECT_THROW(generated::index_compact(whole + "x"), std::runtime_error);
}

// The index must hold one entry per record of the packaged manifest's operations array.
TEST(CompactIndex, PackagedManifestIsIndexed) {
  const auto index = generated::index_packaged_manifest();
  EXPECT_TRUE(index.indexed);
  EXPECT_EQ(index.operations.size(), generated::decode_packaged_manifest().at("operations").size());
}
