// Load and validate the checked-in Tandro CLI command manifest.
#pragma once

#include <functional>
#include <optional>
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

/// An operation found by id. The packaged manifest decodes its record on first use, so
/// that a command line decodes only the operations it names.
class OperationRef {
 public:
  explicit OperationRef(std::size_t position) : position_(position) {}
  /// The registry's own record (not a copy), decoded when first asked for.
  const json& record() const;
  operator const json&() const { return record(); }
  const json& operator[](const std::string& key) const { return record()[key]; }
  /// The record's "command" and "params_resolver" when they are text, read without
  /// decoding the record.
  std::optional<std::string> command() const;
  std::optional<std::string> params_resolver() const;
  /// True when the record is still undecoded packaged bytes (a manifest given through
  /// set_manifest_source is decoded whole).
  bool packed() const;

 private:
  std::size_t position_;  // in the manifest's "operations"
};

/// The decoded manifest, loaded on first success and cached for the process.
const json& load_manifest();
/// The operation `operation_id`; throws LookupError at once when there is none.
OperationRef get_operation(const std::string& operation_id);
/// Copies of the records whose `resource` equals `resource`, in manifest order.
json get_resource_operations(const std::string& resource);

/// Tests: replace where the manifest text comes from (empty function: the packaged one)
/// and forget any cached manifest.
void set_manifest_source(std::function<std::string()> source);

}  // namespace orvex::quillon
