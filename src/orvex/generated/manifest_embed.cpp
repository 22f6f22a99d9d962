// The packaged manifest: the bytes of manifest.json, and of its compact form, linked into the binary.
#include "orvex/generated/manifest_embed.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#if !defined(ORVEX_MANIFEST_PATH) || !defined(ORVEX_MANIFEST_PACKED_PATH)
#error "ORVEX_MANIFEST_PATH and ORVEX_MANIFEST_PACKED_PATH must name manifest.json and its compact form"
#endif

// Embeds both files in read-only data between begin and end labels; a zero byte follows each end
// label, so it sits outside the counted length.
asm(".section .rodata\n"
    ".global orvex_manifest_begin\n"
    "orvex_manifest_begin:\n"
    ".incbin \"" ORVEX_MANIFEST_PATH "\"\n"
    ".global orvex_manifest_end\n"
    "orvex_manifest_end:\n"
    ".byte 0\n"
    ".global orvex_manifest_packed_begin\n"
    "orvex_manifest_packed_begin:\n"
    ".incbin \"" ORVEX_MANIFEST_PACKED_PATH "\"\n"
    ".global orvex_manifest_packed_end\n"
    "orvex_manifest_packed_end:\n"
    ".byte 0\n"
    ".previous\n");

// The lengths are taken as end minus begin.
extern "C" const char orvex_manifest_begin[];
extern "C" const char orvex_manifest_end[];
extern "C" const char orvex_manifest_packed_begin[];
extern "C" const char orvex_manifest_packed_end[];

namespace orvex::generated {
namespace {

// Builds the tree directly: each object and array is sized before it is filled, and text is
// copied whole (nlohmann's own readers go byte by byte, and grow objects by copying them).
class CompactReader {
 public:
  // Holds only pointers into the bytes, which must outlive the reader.
  explicit CompactReader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  // Exactly one value must fill the input; trailing bytes are refused.
  json document() {
    json out = value(0);
    if (p_ != end_) malformed();
    return out;
  }

 private:
  // Caps recursion so deeply nested input is refused instead of exhausting the stack.
  static constexpr int kMaxDepth = 512;

  [[noreturn]] static void malformed() {
    throw std::runtime_error("The packaged manifest is malformed");
  }

  unsigned char byte() {
    if (p_ == end_) malformed();
    return *p_++;
  }

  // Most significant byte first: bytes 01 F4 give 500.
  std::uint64_t big_endian(int n) {
    if (end_ - p_ < n) malformed();
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | *p_++;
    return v;
  }

  // The argument of a head byte: a small value, or 1, 2, 4 or 8 bytes after it.
  std::uint64_t argument(unsigned info) {
    // Info 24 to 27 means 1, 2, 4 or 8 following bytes; 28 to 31 are refused. For example, head
    // 0x19 then 01 F4 is the unsigned value 500.
    if (info < 24) return info;
    if (info <= 27) return big_endian(1 << (info - 24));
    malformed();
  }

  // A count of items that must still fit in the input (each takes at least one byte).
  std::size_t count(unsigned info, unsigned per_item) {
    const std::uint64_t n = argument(info);
    // Rejects a length that cannot fit in the remaining bytes before reserve runs, so a corrupt
    // count cannot force a huge allocation.
    if (n > static_cast<std::uint64_t>(end_ - p_) / per_item) malformed();
    return static_cast<std::size_t>(n);
  }

  // Copies the bytes as they are, without checking any encoding.
  std::string text(unsigned info) {
    const std::size_t n = count(info, 1);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }

  json value(int depth) {
    if (depth > kMaxDepth) malformed();
    const unsigned char head = byte();
    const unsigned info = head & 31u;
    // The top three bits pick the kind; kinds 2 and 6 are not handled and fall through to
    // malformed.
    switch (head >> 5) {
      case 0:
        return json(static_cast<json::number_unsigned_t>(argument(info)));
      case 1: {
        const std::uint64_t n = argument(info);
        // The value is -1 - n, so n = 9 gives -10; capping n at INT64_MAX keeps the result at or
        // above INT64_MIN.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) malformed();
        return json(-1 - static_cast<json::number_integer_t>(n));
      }
      case 3:
        return json(text(info));
      case 4: {
        json out = json::array();
        auto& items = out.get_ref<json::array_t&>();
        // Each array item takes at least one byte.
        const std::size_t n = count(info, 1);
        items.reserve(n);
        for (std::size_t i = 0; i < n; ++i) items.push_back(value(depth + 1));
        return out;
      }
      case 5: {
        json out = json::object();
        // The keys were unique in the tree this was made from: append in order.
        auto& members =
            static_cast<json::object_t::Container&>(out.get_ref<json::object_t&>());
        // Each member takes at least two bytes, one for the key and one for the value.
        const std::size_t n = count(info, 2);
        members.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const unsigned char key = byte();
          // Keys must be text items.
          if ((key >> 5) != 3) malformed();
          std::string name = text(key & 31u);
          members.emplace_back(std::move(name), value(depth + 1));
        }
        return out;
      }
      case 7:
        switch (info) {
          // Simple values 20, 21 and 22 are false, true and null.
          case 20: return json(false);
          case 21: return json(true);
          case 22: return json(nullptr);
          case 26: {
            // A 4-byte float is widened to double.
            const auto bits = static_cast<std::uint32_t>(big_endian(4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return json(static_cast<double>(f));
          }
          case 27: {
            const std::uint64_t bits = big_endian(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return json(d);
          }
        }
        // Any other simple value is refused.
        break;
    }
    malformed();
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

// Used by the scanner and by scan_operation, with the same message as the reader.
[[noreturn]] void malformed() { throw std::runtime_error("The packaged manifest is malformed"); }

// Walks the compact form without building values: where each item starts and ends.
class CompactScanner {
 public:
  explicit CompactScanner(std::string_view bytes)
      : begin_(reinterpret_cast<const unsigned char*>(bytes.data())), p_(begin_), end_(begin_ + bytes.size()) {}

  // True once every byte has been consumed.
  bool at_end() const { return p_ == end_; }
  const char* position() const { return reinterpret_cast<const char*>(p_); }
  // Looks at the kind of the next item without consuming it.
  unsigned char peek_major() const {
    if (p_ == end_) malformed();
    return static_cast<unsigned char>(*p_ >> 5);
  }

  // The length of the list or map that starts here.
  std::size_t open(unsigned char major) {
    const unsigned char head = byte();
    if ((head >> 5) != major) malformed();
    // The length is not checked here; a count larger than the input fails later, when a read runs
    // past the end.
    return static_cast<std::size_t>(argument(head & 31u));
  }

  // Text when the item here is text (consumed), else none (nothing consumed).
  std::optional<std::string_view> text() {
    if (peek_major() != 3) return std::nullopt;
    const std::uint64_t n = argument(byte() & 31u);
    // The returned view points into the input, not into a copy.
    if (n > static_cast<std::uint64_t>(end_ - p_)) malformed();
    std::string_view out(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return out;
  }

  // The bytes of the item here, which is skipped.
  std::string_view item() {
    const unsigned char* start = p_;
    skip(0);
    return std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  }

 private:
  static constexpr int kMaxDepth = 512;

  unsigned char byte() {
    if (p_ == end_) malformed();
    return *p_++;
  }

  // Follows the same argument rule as CompactReader.
  std::uint64_t argument(unsigned info) {
    if (info < 24) return info;
    if (info > 27) malformed();
    const int n = 1 << (info - 24);
    if (end_ - p_ < n) malformed();
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | *p_++;
    return v;
  }

  // Accepts the same kinds and simple values as CompactReader::value, with the same depth cap.
  void skip(int depth) {
    if (depth > kMaxDepth) malformed();
    const unsigned char head = byte();
    const unsigned info = head & 31u;
    switch (head >> 5) {
      case 0:
      case 1:
        argument(info);
        return;
      case 3: {
        const std::uint64_t n = argument(info);
        if (n > static_cast<std::uint64_t>(end_ - p_)) malformed();
        p_ += n;
        return;
      }
      case 4: {
        const std::uint64_t n = argument(info);
        if (n > static_cast<std::uint64_t>(end_ - p_)) malformed();
        for (std::uint64_t i = 0; i < n; ++i) skip(depth + 1);
        return;
      }
      case 5: {
        const std::uint64_t n = argument(info);
        if (n > static_cast<std::uint64_t>(end_ - p_) / 2) malformed();
        // A map of n members is 2n items: a key then a value for each.
        for (std::uint64_t i = 0; i < 2 * n; ++i) skip(depth + 1);
        return;
      }
      case 7:
        if (info >= 20 && info <= 22) return;
        if (info == 26 || info == 27) {
          const int n = info == 26 ? 4 : 8;
          if (end_ - p_ < n) malformed();
          p_ += n;
          return;
        }
        break;
    }
    malformed();
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
};

// The keys a lookup needs, taken from one operation record in one pass.
CompactOperation scan_operation(CompactScanner& scan) {
  CompactOperation op;
  const char* start = scan.position();
  if (scan.peek_major() != 5) {
    scan.item();
  } else {
    const std::size_t n = scan.open(5);
    for (std::size_t i = 0; i < n; ++i) {
      const auto key = scan.text();
      // Keys must be text, as the reader requires.
      if (!key) malformed();
      std::optional<std::string_view>* slot = nullptr;
      if (*key == "operation_id") {
        slot = &op.operation_id;
      } else if (*key == "command") {
        slot = &op.command;
      } else if (*key == "params_resolver") {
        slot = &op.params_resolver;
      }
      // Only text values are captured; any other value is skipped, and a repeated key keeps its
      // last value.
      auto value = scan.text();
      if (!value) {
        scan.item();
      } else if (slot) {
        *slot = value;
      }
    }
  }
  // The bytes cover the whole record, so it can be decoded in full later.
  op.bytes = std::string_view(start, static_cast<std::size_t>(scan.position() - start));
  return op;
}

}  // namespace

// A top level that is not a map is decoded whole. Otherwise every member is decoded except the
// first "operations" array, whose records are scanned into index.operations instead.
CompactIndex index_compact(std::string_view bytes) {
  CompactIndex index;
  CompactScanner scan(bytes);
  if (scan.peek_major() != 5) {
    index.top = decode_compact(bytes);
    return index;
  }
  index.top = json::object();
  auto& members = static_cast<json::object_t::Container&>(index.top.get_ref<json::object_t&>());
  const std::size_t n = scan.open(5);
  for (std::size_t i = 0; i < n; ++i) {
    const auto key = scan.text();
    if (!key) {
      index.top = decode_compact(bytes);  // refuses what is not a text key
      return index;
    }
    // The indexed flag means only the first "operations" key is indexed; a later one is decoded
    // like any other member.
    if (*key == "operations" && !index.indexed && scan.peek_major() == 4) {
      const std::size_t count = scan.open(4);
      for (std::size_t k = 0; k < count; ++k) index.operations.push_back(scan_operation(scan));
      // A placeholder of count nulls keeps the array's size without decoding its records.
      members.emplace_back(std::string(*key), json(json::array_t(count)));
      index.indexed = true;
    } else {
      // Each other member is decoded from its own bytes and appended in input order.
      members.emplace_back(std::string(*key), decode_compact(scan.item()));
    }
  }
  if (!scan.at_end()) decode_compact(bytes);  // trailing bytes: refused as the decoder refuses them
  return index;
}

CompactIndex index_packaged_manifest() {
  return index_compact(std::string_view(
      orvex_manifest_packed_begin,
      static_cast<size_t>(orvex_manifest_packed_end - orvex_manifest_packed_begin)));
}

// The view covers the raw bytes and excludes the zero byte after them.
std::string_view packaged_manifest() {
  return std::string_view(orvex_manifest_begin,
                          static_cast<size_t>(orvex_manifest_end - orvex_manifest_begin));
}

json decode_compact(std::string_view bytes) { return CompactReader(bytes).document(); }

// Decodes the whole compact form, operations included, without indexing.
json decode_packaged_manifest() {
  return decode_compact(std::string_view(
      orvex_manifest_packed_begin,
      static_cast<size_t>(orvex_manifest_packed_end - orvex_manifest_packed_begin)));
}

}  // namespace orvex::generated
