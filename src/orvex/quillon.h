// Load and validate the checked-in Tandro CLI command manifest.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvex/value.h"

namespace orvex::quillon {

constexpr int MANIFEST_SCHEMA_VERSION = 8;

/// A missing operation id ("Generated operation not found: <id>").
struct LookupError : std::out_of_range {
  using std::out_of_range::out_of_range;
};

/// The decoded manifest, loaded on first success and cached for the process.
const json& load_manifest();
/// The registry's own record (not a copy).
const json& get_operation(const std::string& operation_id);
/// Copies of the records whose `resource` equals `resource`, in manifest order.
json get_resource_operations(const std::string& resource);

/// Tests: replace where the manifest text comes from (empty function: the packaged one)
/// and forget any cached manifest.
void set_manifest_source(std::function<std::string()> source);

}  // namespace orvex::quillon
