#pragma once
#include <optional>
#include <string_view>
#include <vector>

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

/// One record of the compact form's "operations" list, found without decoding it.
struct CompactOperation {
  std::optional<std::string_view> operation_id;     // when it is text
  std::optional<std::string_view> command;          // when it is text
  std::optional<std::string_view> params_resolver;  // when it is text
  std::string_view bytes;                           // the record, for decode_compact
};

/// The compact form of a manifest read for lookups: every member of the top-level object
/// decoded but "operations", which holds one null per record in its place (`operations`
/// says where each record's bytes are). A top level that is not an object is decoded whole
/// and indexes nothing, as is an "operations" that is not a list.
struct CompactIndex {
  json top;
  bool indexed = false;
  std::vector<CompactOperation> operations;
};
CompactIndex index_compact(std::string_view bytes);
/// index_compact of the packaged compact form.
CompactIndex index_packaged_manifest();
}  // namespace orvex::generated
