// Typed model of a parsed API schema, and the checks of decoded JSON values
// shared by the build-time tools.
#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvex/value.h"

namespace orvex::autogen {

/// Raised when an API schema or CLI policy is inconsistent.
/// The message is a location, ": " and the problem.
class SchemaError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The records are immutable once built (const members), take every field
// when built and compare by value.

/// One parameter of an API operation.
struct ParameterSpec {
  ParameterSpec(std::string api_param_name, std::string type_name, bool required)
      : api_param_name(std::move(api_param_name)), type_name(std::move(type_name)), required(required) {}
  const std::string api_param_name;
  const std::string type_name;
  const bool required;
  bool operator==(const ParameterSpec&) const = default;
};

/// One readable field of a node or structure type.
struct FieldSpec {
  FieldSpec(std::string api_field_name, std::string type_name)
      : api_field_name(std::move(api_field_name)), type_name(std::move(type_name)) {}
  const std::string api_field_name;
  const std::string type_name;
  bool operator==(const FieldSpec&) const = default;
};

/// One API operation; `endpoint` is empty (no value) for an operation on the node itself.
struct OperationSpec {
  OperationSpec(std::string stable_id, std::string owner, std::string method,
                std::optional<std::string> endpoint, std::string return_type,
                std::vector<ParameterSpec> parameters)
      : stable_id(std::move(stable_id)), owner(std::move(owner)), method(std::move(method)),
        endpoint(std::move(endpoint)), return_type(std::move(return_type)),
        parameters(std::move(parameters)) {}
  const std::string stable_id;
  const std::string owner;
  const std::string method;
  const std::optional<std::string> endpoint;
  const std::string return_type;
  const std::vector<ParameterSpec> parameters;
  bool operator==(const OperationSpec&) const = default;
};

/// One node or structure type.
struct ResourceSpec {
  ResourceSpec(std::string name, std::vector<FieldSpec> fields, std::vector<OperationSpec> operations)
      : name(std::move(name)), fields(std::move(fields)), operations(std::move(operations)) {}
  const std::string name;
  const std::vector<FieldSpec> fields;
  const std::vector<OperationSpec> operations;
  bool operator==(const ResourceSpec&) const = default;
};

/// The whole parsed schema; `enums` maps an enum type name to its values in schema order.
struct ApiSchema {
  ApiSchema(std::string api_version, std::vector<ResourceSpec> resources,
            std::map<std::string, std::vector<std::string>> enums)
      : api_version(std::move(api_version)), resources(std::move(resources)), enums(std::move(enums)) {}
  const std::string api_version;
  const std::vector<ResourceSpec> resources;
  const std::map<std::string, std::vector<std::string>> enums;
  bool operator==(const ApiSchema&) const = default;
};

/// Returns `value` itself when it is a JSON object, else raises "<location>: expected an object".
const json& require_dict(const json& value, const std::string& location);
/// Returns `value` itself when it is a JSON array, else raises "<location>: expected an array".
const json& require_list(const json& value, const std::string& location);
/// Returns `value` itself when it is a non-empty text, else raises
/// "<location>: expected a non-empty string".
const json& require_string(const json& value, const std::string& location);

}  // namespace orvex::autogen
