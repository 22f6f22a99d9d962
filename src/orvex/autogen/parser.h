// Reads a schema snapshot directory into the schema model.
//
// Layout read (beside what the snapshot builder writes):
//   <Type>.json      {"apis": [operation...], "fields": [field...]}; the type's name is the
//                    file name without ".json". "metadata.json" and "enum_types.json" are no types.
//   operation        "method" (text), "endpoint" (text, edge operations) or else "name" (text,
//                    "#get" and so on), "return" (text), "params": [{"name", "type",
//                    "required" (boolean, false when absent)}]
//   field            "name" (text), "type" (text)
//   enum_types.json  [{"name": text, "values": [text...]}]
//   A file that is empty or holds only white space is skipped.
#pragma once
#include <string>

#include "orvex/autogen/model.h"
#include "orvex/autogen/tooling.h"

namespace orvex::autogen {

/// Builds the schema model from `schema_dir`; the result carries `api_version` as given.
/// Raises SchemaError "<location>: <problem>" for a file of the wrong shape.
ApiSchema parse_schema(const std::string& schema_dir, const std::string& api_version);
/// The same, reading each file once through `files` (whose bytes then serve the digest).
ApiSchema parse_schema(const std::string& schema_dir, const std::string& api_version, InputFiles& files);

}  // namespace orvex::autogen
