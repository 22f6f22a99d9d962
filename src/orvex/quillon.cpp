#include "orvex/quillon.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "orvex/generated/manifest_embed.h"

namespace orvex::quillon {
namespace {

std::function<std::string()>& manifest_source() {
  static std::function<std::string()> source;
  return source;
}

// The loaded manifest; empty until a load passes the version test.
std::unique_ptr<json>& cached_manifest() {
  static std::unique_ptr<json> manifest;
  return manifest;
}

bool is_supported_version(const json& version) {
  if (version.is_number_integer() || version.is_number_unsigned())
    return version.get<long long>() == MANIFEST_SCHEMA_VERSION;
  if (version.is_number_float()) return version.get<double>() == MANIFEST_SCHEMA_VERSION;
  return false;
}

}  // namespace

const json& load_manifest() {
  auto& cache = cached_manifest();
  if (cache) return *cache;
  const auto& source = manifest_source();
  // The packaged manifest is read from its compact form (the same tree, decoded ~3x faster).
  auto manifest = std::make_unique<json>(source ? json::parse(source())
                                                : orvex::generated::decode_packaged_manifest());
  if (!manifest->is_object())
    throw std::runtime_error("Generated Tandro CLI manifest is not a JSON object");
  if (!is_supported_version(get_or_null(*manifest, "manifest_schema_version")))
    throw std::runtime_error("Unsupported generated Tandro CLI manifest version");
  cache = std::move(manifest);
  return *cache;
}

const json& get_operation(const std::string& operation_id) {
  const json& manifest = load_manifest();
  for (const auto& operation : manifest.at("operations")) {
    if (operation.at("operation_id") == operation_id) return operation;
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
  cached_manifest().reset();
}

}  // namespace orvex::quillon
