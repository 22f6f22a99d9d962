#include "orvex/unicode.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::unicode {
namespace {

// ICU's headers rename every entry point to carry the library's version (u_strFoldCase ->
// u_strFoldCase_72); stringifying the renamed name finds the symbol of the installed ICU.
#define ORVEX_STR2(x) #x
#define ORVEX_STR(x) ORVEX_STR2(x)

struct Icu {
  decltype(&u_strFromUTF8WithSub) from_utf8;
  decltype(&u_strToUTF8WithSub) to_utf8;
  decltype(&u_strFoldCase) fold_case;
  decltype(&u_strToUpper) to_upper;
  decltype(&u_charType) char_type;
};

template <typename F>
void bind(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn) throw std::runtime_error(std::string("ICU symbol not found: ") + name);
}

const Icu& icu() {
  static const Icu loaded = [] {
    const char* so = "libicuuc.so." ORVEX_STR(U_ICU_VERSION_MAJOR_NUM);
    void* lib = dlopen(so, RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error(std::string("cannot load ") + so + ": " + dlerror());
    Icu f{};
    bind(lib, f.from_utf8, ORVEX_STR(u_strFromUTF8WithSub));
    bind(lib, f.to_utf8, ORVEX_STR(u_strToUTF8WithSub));
    bind(lib, f.fold_case, ORVEX_STR(u_strFoldCase));
    bind(lib, f.to_upper, ORVEX_STR(u_strToUpper));
    bind(lib, f.char_type, ORVEX_STR(u_charType));
    return f;
  }();
  return loaded;
}

bool is_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status))
    throw std::runtime_error(std::string(what) + " failed (ICU error " + std::to_string(status) +
                             ")");
}

// Runs one ICU call that writes into a buffer, growing the buffer once when it is too small.
template <typename T, typename Call>
std::vector<T> fill(int32_t guess, Call call, const char* what) {
  std::vector<T> out(static_cast<size_t>(guess) + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = call(out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(len) + 1, T{});
    status = U_ZERO_ERROR;
    len = call(out.data(), static_cast<int32_t>(out.size()), &status);
  }
  check(status, what);
  out.resize(static_cast<size_t>(len));
  return out;
}

// UTF-8 -> UTF-16 -> mapped UTF-16 -> UTF-8, with U+FFFD for invalid input as ICU's strings do.
template <typename Map>
std::string map_utf8(const std::string& text, Map map) {
  const Icu& f = icu();
  // Mapping can triple the UTF-16 length, and UTF-8 takes up to three bytes a unit: keep every
  // buffer size within ICU's int32_t lengths.
  if (text.size() > INT32_MAX / 16) throw std::length_error("text too long for case mapping");
  const auto n = static_cast<int32_t>(text.size());
  const auto wide = fill<UChar>(n, [&](UChar* d, int32_t cap, UErrorCode* s) {
    int32_t len = 0;
    f.from_utf8(d, cap, &len, text.data(), n, 0xFFFD, nullptr, s);
    return len;
  }, "UTF-8 decoding");
  const auto wn = static_cast<int32_t>(wide.size());
  const auto mapped = fill<UChar>(wn + wn / 2 + 4, [&](UChar* d, int32_t cap, UErrorCode* s) {
    return map(f, d, cap, wide.data(), wn, s);
  }, "case mapping");
  const auto mn = static_cast<int32_t>(mapped.size());
  const auto utf8 = fill<char>(mn * 3, [&](char* d, int32_t cap, UErrorCode* s) {
    int32_t len = 0;
    f.to_utf8(d, cap, &len, mapped.data(), mn, 0xFFFD, nullptr, s);
    return len;
  }, "UTF-8 encoding");
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

std::string fold_case(const std::string& text) {
  // Default folding maps only A-Z within ASCII.
  if (is_ascii(text)) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return map_utf8(text, [](const Icu& f, UChar* d, int32_t cap, const UChar* s, int32_t n,
                           UErrorCode* st) {
    return f.fold_case(d, cap, s, n, U_FOLD_CASE_DEFAULT, st);
  });
}

std::string to_upper(const std::string& text) {
  // The root locale maps only a-z within ASCII.
  if (is_ascii(text)) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return map_utf8(text, [](const Icu& f, UChar* d, int32_t cap, const UChar* s, int32_t n,
                           UErrorCode* st) { return f.to_upper(d, cap, s, n, "", st); });
}

int8_t char_type(int32_t code_point) { return icu().char_type(code_point); }

}  // namespace orvex::unicode
