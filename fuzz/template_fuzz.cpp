// The message-template parser of success messages and confirmation prompts: any bytes as a
// template, filled from a fixed set of values and from an empty one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvex/brenlow.h"

namespace {

const orvex::brenlow::_SafeFormatValues& values() {
  static const orvex::brenlow::_SafeFormatValues v(orvex::json{
      {"name", "Spring \xe2\x80\x94 sale"}, {"id", 42}, {"rate", 1.5}, {"on", true}, {"none", nullptr},
      {"list", {1, "a", nullptr}}, {"map", {{"k", "v"}}}, {"", "empty key"}, {"{", "brace"}});
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tmpl(reinterpret_cast<const char*>(data), size);
  const std::string filled = values().format(tmpl);
  // Doubled braces and missing names only ever shorten: the output is bounded by the template
  // plus what the names stand for.
  if (tmpl.find('{') == std::string::npos && filled.size() > tmpl.size()) __builtin_trap();
  const orvex::brenlow::_SafeFormatValues empty(nullptr);
  const std::string bare = empty.format(tmpl);
  if (bare.size() > tmpl.size()) __builtin_trap();
  return 0;
}
