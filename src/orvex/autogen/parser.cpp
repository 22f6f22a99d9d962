/*
 * Reads a schema directory into an ApiSchema. Each listed JSON file other than metadata.json and
 * enum_types.json becomes a resource named after the file; its "apis" array gives the operations
 * and its "fields" array gives the fields. enum_types.json supplies the enum map. Every read goes
 * through the caller's InputFiles, so the generator can digest the same bytes it parsed. Errors
 * carry locations such as the file path followed by ".apis[2].params[0].type".
 */
#include "orvex/autogen/parser.h"

#include <nlohmann/json.hpp>

#include "orvex/autogen/tooling.h"

namespace orvex::autogen {

namespace {

// Returns a reference, so the fallback must outlive the result; the callers pass function-level
// statics.
const json& key_or(const json& obj, const char* key, const json& fallback) {
  auto it = obj.find(key);
  return it == obj.end() ? fallback : *it;
}

// The value must be a non-empty string, and the error names "location.key".
const std::string& text_at(const json& obj, const char* key, const std::string& location) {
  return require_string(get_or_null(obj, key), location + "." + key).get_ref<const std::string&>();
}

std::string item_location(const std::string& location, size_t index) {
  return location + "[" + std::to_string(index) + "]";
}

// The stable id joins owner, method and endpoint (or name) with ":". For example, owner "Page",
// method "GET" and endpoint "feed" give "Page:GET:feed". A missing or null "required" on a
// parameter counts as false.
OperationSpec parse_operation(const std::string& owner, const json& op, const std::string& location) {
  require_dict(op, location);
  const std::string& method = text_at(op, "method", location);
  std::optional<std::string> endpoint;
  std::string tail;
  // The id ends in the endpoint when the key is there, else in the name, as the snapshot builder forms it.
  if (op.contains("endpoint")) {
    endpoint = text_at(op, "endpoint", location);
    tail = *endpoint;
  } else {
    tail = text_at(op, "name", location);
  }
  const std::string& return_type = text_at(op, "return", location);
  // Static, so the reference returned by key_or stays valid.
  static const json empty_list = json::array();
  std::string params_location = location + ".params";
  const json& params = require_list(key_or(op, "params", empty_list), params_location);
  std::vector<ParameterSpec> parameters;
  for (size_t i = 0; i < params.size(); ++i) {
    std::string at = item_location(params_location, i);
    const json& param = require_dict(params[i], at);
    const json& required = get_or_null(param, "required");
    if (!required.is_null() && !required.is_boolean()) throw SchemaError(at + ".required: expected a boolean");
    parameters.emplace_back(text_at(param, "name", at), text_at(param, "type", at),
                            required.is_boolean() && required.get<bool>());
  }
  return OperationSpec(owner + ":" + method + ":" + tail, owner, method, std::move(endpoint), return_type,
                       std::move(parameters));
}

// "apis" and "fields" may be missing, and each then counts as an empty list. Operations are parsed
// before fields.
ResourceSpec parse_type_file(const std::string& path, const std::string& name, InputFiles& files) {
  static const json empty_list = json::array();
  const json doc = files.load(path);
  require_dict(doc, path);
  const json& apis = require_list(key_or(doc, "apis", empty_list), path + ".apis");
  std::vector<OperationSpec> operations;
  for (size_t i = 0; i < apis.size(); ++i)
    operations.push_back(parse_operation(name, apis[i], item_location(path + ".apis", i)));
  const json& field_list = require_list(key_or(doc, "fields", empty_list), path + ".fields");
  std::vector<FieldSpec> fields;
  for (size_t i = 0; i < field_list.size(); ++i) {
    std::string at = item_location(path + ".fields", i);
    const json& field = require_dict(field_list[i], at);
    fields.emplace_back(text_at(field, "name", at), text_at(field, "type", at));
  }
  return ResourceSpec(name, std::move(fields), std::move(operations));
}

std::map<std::string, std::vector<std::string>> parse_enums(const std::string& path, InputFiles& files) {
  // A blank enum file gives no enums.
  if (files.is_blank(path)) return {};
  const json doc = files.load(path);
  require_list(doc, path);
  std::map<std::string, std::vector<std::string>> enums;
  for (size_t i = 0; i < doc.size(); ++i) {
    std::string at = item_location(path, i);
    const json& record = require_dict(doc[i], at);
    const std::string& name = text_at(record, "name", at);
    const json& values = require_list(get_or_null(record, "values"), at + ".values");
    std::vector<std::string> texts;
    for (const auto& v : values) {
      // Values must be strings, but empty strings are accepted here. A later record with the same
      // name replaces an earlier one.
      if (!v.is_string()) throw SchemaError(at + ".values: expected an array of strings");
      texts.push_back(v.get<std::string>());
    }
    enums[name] = std::move(texts);
  }
  return enums;
}

}  // namespace

// Uses a fresh InputFiles, so nothing read here is shared with a digest.
ApiSchema parse_schema(const std::string& schema_dir, const std::string& api_version) {
  InputFiles files;
  return parse_schema(schema_dir, api_version, files);
}

ApiSchema parse_schema(const std::string& schema_dir, const std::string& api_version, InputFiles& files) {
  std::vector<ResourceSpec> resources;
  // Resources come out in the order list_json_entries gives them.
  for (const auto& file : list_json_entries(schema_dir)) {
    if (file == "metadata.json" || file == "enum_types.json") continue;
    const std::string path = join_path(schema_dir, file);
    // A blank file describes nothing (it still counts in the generator's input digest).
    if (files.is_blank(path)) continue;
    // Drops the last five characters, the ".json" suffix: "Page.json" becomes resource "Page".
    resources.push_back(parse_type_file(path, file.substr(0, file.size() - 5), files));
  }
  // enum_types.json is read separately after the resources, even though the loop skipped it.
  auto enums = parse_enums(join_path(schema_dir, "enum_types.json"), files);
  return ApiSchema(api_version, std::move(resources), std::move(enums));
}

}  // namespace orvex::autogen
