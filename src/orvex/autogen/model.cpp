/*
 * Kind checks for decoded JSON values: each returns the value unchanged when it has the expected
 * kind and otherwise throws SchemaError prefixed with the given location, so a check can wrap a
 * value where it is used.
 */
#include "orvex/autogen/model.h"

#include <nlohmann/json.hpp>

namespace orvex::autogen {

const json& require_dict(const json& value, const std::string& location) {
  if (!value.is_object()) throw SchemaError(location + ": expected an object");
  return value;
}

const json& require_list(const json& value, const std::string& location) {
  if (!value.is_array()) throw SchemaError(location + ": expected an array");
  return value;
}

// An empty string fails the same way as a value that is not a string.
const json& require_string(const json& value, const std::string& location) {
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    throw SchemaError(location + ": expected a non-empty string");
  return value;
}

}  // namespace orvex::autogen
