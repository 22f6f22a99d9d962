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
  explicit CompactReader(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}

  json document() {
    json out = value(0);
    if (p_ != end_) malformed();
    return out;
  }

 private:
  static constexpr int kMaxDepth = 512;

  [[noreturn]] static void malformed() {
    throw std::runtime_error("The packaged manifest is malformed");
  }

  unsigned char byte() {
    if (p_ == end_) malformed();
    return *p_++;
  }

  std::uint64_t big_endian(int n) {
    if (end_ - p_ < n) malformed();
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | *p_++;
    return v;
  }

  // The argument of a head byte: a small value, or 1, 2, 4 or 8 bytes after it.
  std::uint64_t argument(unsigned info) {
    if (info < 24) return info;
    if (info <= 27) return big_endian(1 << (info - 24));
    malformed();
  }

  // A count of items that must still fit in the input (each takes at least one byte).
  std::size_t count(unsigned info, unsigned per_item) {
    const std::uint64_t n = argument(info);
    if (n > static_cast<std::uint64_t>(end_ - p_) / per_item) malformed();
    return static_cast<std::size_t>(n);
  }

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
    switch (head >> 5) {
      case 0:
        return json(static_cast<json::number_unsigned_t>(argument(info)));
      case 1: {
        const std::uint64_t n = argument(info);
        if (n > static_cast<std::uint64_t>(INT64_MAX)) malformed();
        return json(-1 - static_cast<json::number_integer_t>(n));
      }
      case 3:
        return json(text(info));
      case 4: {
        json out = json::array();
        auto& items = out.get_ref<json::array_t&>();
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
        const std::size_t n = count(info, 2);
        members.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const unsigned char key = byte();
          if ((key >> 5) != 3) malformed();
          std::string name = text(key & 31u);
          members.emplace_back(std::move(name), value(depth + 1));
        }
        return out;
      }
      case 7:
        switch (info) {
          case 20: return json(false);
          case 21: return json(true);
          case 22: return json(nullptr);
          case 26: {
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
        break;
    }
    malformed();
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

std::string_view packaged_manifest() {
  return std::string_view(orvex_manifest_begin,
                          static_cast<size_t>(orvex_manifest_end - orvex_manifest_begin));
}

json decode_compact(std::string_view bytes) { return CompactReader(bytes).document(); }

json decode_packaged_manifest() {
  return decode_compact(std::string_view(
      orvex_manifest_packed_begin,
      static_cast<size_t>(orvex_manifest_packed_end - orvex_manifest_packed_begin)));
}

}  // namespace orvex::generated
