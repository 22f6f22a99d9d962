// Builds the manifest from the parsed schema and the policy.
#include <algorithm>
#include <unordered_map>
#include <nlohmann/json.hpp>

#include "orvex/autogen/generator.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

namespace {

// A key that is present keeps its value even when that value is null; only a missing key gives the
// fallback. For example, {"help": null} yields null, not "".
json value_or(const json& overlay, const char* key, json fallback) {
  auto it = overlay.find(key);
  return it == overlay.end() ? fallback : *it;
}

bool non_empty_text(const json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

}  // namespace

// When two operations share a stable_id, the later one in schema order overwrites the earlier.
// build_manifest builds its own hash map the same way instead of calling this.
std::map<std::string, const OperationSpec*> _operation_map(const ApiSchema& schema) {
  std::map<std::string, const OperationSpec*> map;
  for (const auto& resource : schema.resources)
    for (const auto& operation : resource.operations) map[operation.stable_id] = &operation;
  return map;
}

// Emits one record per policy operation, in sorted id order, so schema operations the policy does
// not name are left out. The first problem found throws SchemaError.
json build_manifest(const ApiSchema& schema, const json& policy, const std::string& input_sha256) {
  // Hashed once per build: every lookup below is per policy operation.
  std::unordered_map<std::string, const OperationSpec*> operations;
  for (const auto& resource : schema.resources)
    for (const auto& operation : resource.operations) operations[operation.stable_id] = &operation;
  // Field names keyed by resource name. A later resource with the same name replaces the fields of
  // the earlier one.
  std::unordered_map<std::string, NameSet> resource_fields;
  NameSet resource_names;
  for (const auto& resource : schema.resources) {
    NameSet fields;
    for (const auto& f : resource.fields) fields.insert(f.api_field_name);
    resource_fields[resource.name] = std::move(fields);
    resource_names.insert(resource.name);
  }
  // A type that is not a resource gets the shared empty set, so every default field listed for it
  // is reported as unknown.
  auto fields_of = [&](const std::string& type) -> const NameSet& {
    static const NameSet none;
    auto it = resource_fields.find(type);
    return it == resource_fields.end() ? none : it->second;
  };

  // A missing "operations" key counts as an empty object and yields a manifest with no operations.
  // A value that is present but not an object is still refused by require_dict.
  static const json empty_object = json::object();
  auto operations_it = policy.find("operations");
  const json& policy_operations = operations_it == policy.end() ? empty_object : *operations_it;
  require_dict(policy_operations, "policy.operations");
  // Each id with its overlay, so no id is looked up again in the ordered object.
  std::vector<std::pair<std::string, const json*>> ids;
  ids.reserve(policy_operations.size());
  for (auto it = policy_operations.begin(); it != policy_operations.end(); ++it) ids.emplace_back(it.key(), &it.value());
  // Sorting makes the record order, and which error is hit first, independent of the policy's key
  // order. For example, "b.get" and "a.list" give a.list first.
  std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::set<std::pair<std::string, std::string>> command_keys;
  json records = json::array();
  for (const auto& [id, overlay_value] : ids) {
    auto found = operations.find(id);
    if (found == operations.end()) throw SchemaError("policy.operations: unknown operation " + quoted_form(json(id)));
    const OperationSpec& op = *found->second;
    std::string base = "policy.operations." + id;
    const json& overlay = require_dict(*overlay_value, base);

    const json& resource = get_or_null(overlay, "resource");
    if (!non_empty_text(resource)) throw SchemaError(base + ".resource: expected a string");
    const json& command = get_or_null(overlay, "command");
    if (!non_empty_text(command)) throw SchemaError(base + ".command: expected a string");
    // Each (resource, command) pair may appear only once. Because ids are walked in sorted order,
    // the alphabetically later id is the one reported.
    if (!command_keys.emplace(resource.get<std::string>(), command.get<std::string>()).second)
      throw SchemaError("policy.operations: duplicate command " + resource.get<std::string>() + " " +
                        command.get<std::string>());

    // Default fields are checked against the refetch type when there is one, but the error message
    // still names op.return_type.
    std::optional<std::string> refetch = _refetch_as(id, overlay, resource_names, op.return_type);
    const NameSet& known_fields = fields_of(refetch ? *refetch : op.return_type);

    // A missing key becomes an empty array and passes. A key present as null stays null, is not an
    // array, and is refused.
    for (const char* key : {"default_columns", "default_fields"}) {
      json names = value_or(overlay, key, json::array());
      bool strings = names.is_array();
      if (strings)
        for (const auto& n : names)
          if (!n.is_string()) strings = false;
      if (!strings) throw SchemaError(base + "." + key + ": expected an array of strings");
      std::vector<std::string> unknown;
      for (const auto& n : names)
        if (known_fields.count(n.get<std::string>()) == 0) unknown.push_back(n.get<std::string>());
      if (!unknown.empty())
        throw SchemaError(base + "." + key + ": unknown fields " + sorted_list(unknown) + " for " + op.return_type);
    }

    json parameters = _parameter_manifest(op, schema, overlay, resource_names);
    NameSet api_param_names;
    for (const auto& p : op.parameters) api_param_names.insert(p.api_param_name);
    json extra_parameters = _extra_parameter_manifest(id, overlay, api_param_names);
    json return_cardinality = value_or(overlay, "return_cardinality", json("one"));
    // The parent argument is derived from the parameter manifest before that manifest is moved
    // into the record.
    json parent = _parent_argument(id, overlay, resource_names, parameters, op.endpoint, return_cardinality);
    _validate_id_help(id, overlay, op.endpoint);
    // Confirm fields are checked against the fields of op.owner, not against the return type.
    std::vector<std::string> confirm_fields = _confirm_fields(id, overlay, fields_of(op.owner));
    _validate_write_overlay(id, overlay, parameters, known_fields, op.method, confirm_fields);

    // nlohmann::json objects keep their keys sorted, so the output order is alphabetical whatever
    // order the keys are assigned in.
    json record = json::object();
    record["api_version"] = schema.api_version;
    record["command"] = command;
    // Optional overlay keys that are absent become null. help and id_help become "" instead, and
    // the column and field lists become [].
    record["confirm"] = value_or(overlay, "confirm", nullptr);
    record["confirm_fields"] = confirm_fields;
    record["default_columns"] = value_or(overlay, "default_columns", json::array());
    record["default_fields"] = value_or(overlay, "default_fields", json::array());
    record["endpoint"] = op.endpoint ? json(*op.endpoint) : json(nullptr);
    record["extra_parameters"] = std::move(extra_parameters);
    record["help"] = value_or(overlay, "help", json(""));
    record["id_argument"] = value_or(overlay, "id_argument", nullptr);
    record["id_help"] = value_or(overlay, "id_help", json(""));
    record["limit_help"] = value_or(overlay, "limit_help", nullptr);
    record["method"] = op.method;
    record["operation_id"] = id;
    record["owner"] = op.owner;
    record["parameters"] = std::move(parameters);
    record["params_resolver"] = value_or(overlay, "params_resolver", nullptr);
    record["parent_argument"] = std::move(parent);
    record["parent_context_key"] = value_or(overlay, "parent_context_key", nullptr);
    record["parent_resolver"] = value_or(overlay, "parent_resolver", nullptr);
    record["refetch_as"] = refetch ? json(*refetch) : json(nullptr);
    record["resource"] = resource;
    record["return_cardinality"] = return_cardinality;
    record["return_type"] = op.return_type;
    record["success_message"] = value_or(overlay, "success_message", nullptr);
    records.push_back(std::move(record));
  }

  // input_sha256 is passed through as given, and generator_version is fixed at 1.
  json manifest = json::object();
  manifest["api_version"] = schema.api_version;
  manifest["generator_version"] = 1;
  manifest["input_sha256"] = input_sha256;
  manifest["manifest_schema_version"] = MANIFEST_SCHEMA_VERSION;
  manifest["operations"] = std::move(records);
  return manifest;
}

}  // namespace orvex::autogen
