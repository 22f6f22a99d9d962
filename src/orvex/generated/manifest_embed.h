#pragma once
#include <string_view>

namespace orvex::generated {
/// The manifest.json bytes packaged at build time.
std::string_view packaged_manifest();
}
