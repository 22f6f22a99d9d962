#pragma once
#include <string_view>

#include "orvex/value.h"

namespace orvex::generated {
/// The manifest.json bytes packaged at build time.
std::string_view packaged_manifest();

/// The same manifest, decoded from the compact form packaged beside the text (made from
/// manifest.json at build time): about three times cheaper than parsing the text.
json decode_packaged_manifest();

/// Decodes CBOR as json::to_cbor writes it from JSON values (definite lengths; integers, text,
/// arrays, maps, false/true/null, floats). std::runtime_error when `bytes` is anything else.
json decode_compact(std::string_view bytes);
}  // namespace orvex::generated
