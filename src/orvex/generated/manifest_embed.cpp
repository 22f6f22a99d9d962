// The packaged manifest: the bytes of manifest.json linked into the binary.
#include <string_view>

#ifndef ORVEX_MANIFEST_PATH
#error "ORVEX_MANIFEST_PATH must name manifest.json"
#endif

asm(".section .rodata\n"
    ".global orvex_manifest_begin\n"
    "orvex_manifest_begin:\n"
    ".incbin \"" ORVEX_MANIFEST_PATH "\"\n"
    ".global orvex_manifest_end\n"
    "orvex_manifest_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char orvex_manifest_begin[];
extern "C" const char orvex_manifest_end[];

namespace orvex::generated {

std::string_view packaged_manifest() {
  return std::string_view(orvex_manifest_begin,
                          static_cast<size_t>(orvex_manifest_end - orvex_manifest_begin));
}

}  // namespace orvex::generated
