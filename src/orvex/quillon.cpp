/*
 * Holds the command manifest for the process in a registry built on first use. The registry comes
 * either from the text a test installed with set_manifest_source or from the packaged compact
 * index, whose operation records stay as bytes until slot decodes them in place. OperationRef
 * keeps only a position and goes through registry() on each call, so command and params_resolver
 * can be answered from the index alone. load_manifest and get_resource_operations force every
 * record to be decoded. set_manifest_source drops the registry so the next call rebuilds it.
 */
#include "orvex/quillon.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "orvex/generated/manifest_embed.h"

namespace orvex::quillon {
namespace {

std::function<std::string()>& manifest_source() {
  // An empty function selects the packaged manifest in registry().
  static std::function<std::string()> source;
  return source;
}

// The manifest once its version test passed. From the packaged compact form only the top
// level is decoded at first; each operation record when it is first asked for.
struct Registry {
  json manifest;
  bool lazy = false;  // the packaged form: `packed` says where each record is
  std::vector<generated::CompactOperation> packed;
  // One flag per entry of `packed`, set by slot once the decoded record has replaced the bytes.
  std::vector<bool> decoded;
  bool complete = false;  // every record decoded
};

// Never freed: the process ends without walking the tree.
Registry*& cached_registry() {
  static Registry* registry = nullptr;
  return registry;
}

bool is_supported_version(const json& version) {
  // Integers and unsigned values are compared as long long and floats as double, so 8 and 8.0 pass
  // while 8.5, "8" or a missing key (null) fail.
  if (version.is_number_integer() || version.is_number_unsigned())
    return version.get<long long>() == MANIFEST_SCHEMA_VERSION;
  if (version.is_number_float()) return version.get<double>() == MANIFEST_SCHEMA_VERSION;
  return false;
}

void check(const json& manifest) {
  if (!manifest.is_object()) throw std::runtime_error("Generated Tandro CLI manifest is not a JSON object");
  if (!is_supported_version(get_or_null(manifest, "manifest_schema_version")))
    throw std::runtime_error("Unsupported generated Tandro CLI manifest version");
}

Registry& registry() {
  Registry*& cache = cached_registry();
  if (cache) return *cache;
  // check runs before the pointer is cached: when parsing or check throws, unique_ptr frees the
  // half-built registry and the next call tries again.
  auto loaded = std::make_unique<Registry>();
  const auto& source = manifest_source();
  if (source) {
    loaded->manifest = json::parse(source());
    loaded->complete = true;
  } else {
    generated::CompactIndex index = generated::index_packaged_manifest();
    loaded->manifest = std::move(index.top);
    // When the packaged form is not indexed, its top level already holds whole records, so nothing
    // is left to decode.
    loaded->lazy = index.indexed;
    loaded->complete = !index.indexed;
    loaded->packed = std::move(index.operations);
    loaded->decoded.assign(loaded->packed.size(), false);
  }
  check(loaded->manifest);
  cache = loaded.release();
  return *cache;
}

// Decodes at most once: the decoded record overwrites the operation's slot in the manifest, so
// later reads and held references see that one object.
json& slot(Registry& r, std::size_t position) {
  json& record = r.manifest["operations"][position];
  if (r.lazy && !r.decoded[position]) {
    record = generated::decode_compact(r.packed[position].bytes);
    r.decoded[position] = true;
  }
  return record;
}

std::optional<std::string> text_of(const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace

const json& OperationRef::record() const { return slot(registry(), position_); }

std::optional<std::string> OperationRef::command() const {
  Registry& r = registry();
  // In the lazy form the answer comes from the packed index even after the record has been
  // decoded.
  if (r.lazy) return text_of(r.packed[position_].command);
  const json& value = get_or_null(record(), "command");
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<std::string> OperationRef::params_resolver() const {
  Registry& r = registry();
  if (r.lazy) return text_of(r.packed[position_].params_resolver);
  const json& value = get_or_null(record(), "params_resolver");
  return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

bool OperationRef::packed() const {
  Registry& r = registry();
  return r.lazy && !r.decoded[position_];
}

const json& load_manifest() {
  Registry& r = registry();
  if (!r.complete) {
    // slot skips records already decoded, so only the rest are decoded here.
    for (std::size_t i = 0; i < r.packed.size(); ++i) slot(r, i);
    r.complete = true;
  }
  return r.manifest;
}

OperationRef get_operation(const std::string& operation_id) {
  Registry& r = registry();
  if (r.lazy) {
    for (std::size_t i = 0; i < r.packed.size(); ++i) {
      const auto& id = r.packed[i].operation_id;
      if (!id) {
        slot(r, i).at("operation_id");  // a record without an id fails as a full one does
        continue;
      }
      // The first match in manifest order wins; later entries with the same id are never reached.
      if (*id == operation_id) return OperationRef(i);
    }
  } else {
    const json& operations = r.manifest.at("operations");
    for (std::size_t i = 0; i < operations.size(); ++i) {
      if (operations[i].at("operation_id") == operation_id) return OperationRef(i);
    }
  }
  throw LookupError("Generated operation not found: " + operation_id);
}

json get_resource_operations(const std::string& resource) {
  const json& manifest = load_manifest();
  json selected = json::array();
  for (const auto& operation : manifest.at("operations")) {
    if (operation.at("resource") == resource) selected.push_back(operation);
  }
  return selected;
}

void set_manifest_source(std::function<std::string()> source) {
  manifest_source() = std::move(source);
  // References returned earlier by load_manifest or record() point into the deleted registry and
  // must not be used after this call.
  delete cached_registry();
  cached_registry() = nullptr;
}

}  // namespace orvex::quillon
