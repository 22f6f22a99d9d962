// Parameter records, extra flags and the parent argument of one operation.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_set>
#include <nlohmann/json.hpp>

#include "orvex/autogen/generator.h"
#include "orvex/autogen/tooling.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

// These are the only types an extra_parameters entry may declare; an entry with no type is treated
// as "string".
const std::set<std::string> EXTRA_PARAMETER_TYPES = {"bool",   "float",  "int",         "list<string>",
                                                     "Object", "string", "unsigned int"};

namespace {

// For example, stable id "Page:GET:feed" with key "help" gives
// "policy.operations.Page:GET:feed.help".
std::string op_location(const std::string& stable_id, const std::string& key) {
  return "policy.operations." + stable_id + "." + key;
}

std::vector<std::string> names_of(const NameSet& set) { return {set.begin(), set.end()}; }

// Builds the default CLI flag name: "page_size" becomes "page-size".
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// Returns a copy. Only a missing key gives the fallback; a key that is present with a null value
// returns null.
json entry_or(const json& entry, const char* key, json fallback) {
  auto it = entry.find(key);
  return it == entry.end() ? fallback : *it;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Removes one list layer: "list<Color>" gives "Color" and "list<list<int>>" gives "list<int>". The
// size check makes sure both "list<" and ">" fit, so "list<>" gives "".
std::string base_type(const std::string& type_name) {
  if (type_name.size() >= 6 && starts_with(type_name, "list<") && type_name.back() == '>')
    return type_name.substr(5, type_name.size() - 6);
  return type_name;
}

}  // namespace

// Decodes UTF-8 one code point at a time with U8_NEXT. A malformed sequence gives a negative code
// point and false. For example, "_a1" is accepted, while "1a" and "a-b" are rejected.
bool _is_identifier(const std::string& text) {
  if (text.empty()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  bool first = true;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    bool ok = first ? (c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START))
                    : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
    if (!ok) return false;
    first = false;
  }
  return true;
}

// With no "choices" key, the API enum values are returned as they are (empty for a non-enum type).
// Given choices must be a non-empty array of non-empty strings, and they are returned in their
// given order.
json _enum_values(const json& entry, const std::vector<std::string>& api_values, const std::string& location) {
  if (!entry.contains("choices")) return json(api_values);
  const json& choices = entry["choices"];
  bool valid = choices.is_array() && !choices.empty();
  if (valid)
    for (const auto& c : choices)
      if (!c.is_string() || c.get_ref<const std::string&>().empty()) valid = false;
  if (!valid) throw SchemaError(location + ": expected a non-empty array of strings");
  // The views point into api_values, which outlives this set.
  const std::unordered_set<std::string_view> in_api(api_values.begin(), api_values.end());
  std::vector<std::string> outside;
  for (const auto& c : choices)
    if (in_api.count(c.get_ref<const std::string&>()) == 0) outside.push_back(c.get<std::string>());
  // Choices outside the enum are an error only when the type has API values, so a non-enum
  // parameter accepts any choices. For example, API ["A","B"] with choices ["C","A"] reports
  // values ["C"]. Both lists are sorted in the message.
  if (!api_values.empty() && !outside.empty()) {
    std::vector<std::string> api_sorted(api_values);
    std::sort(outside.begin(), outside.end());
    std::sort(api_sorted.begin(), api_sorted.end());
    throw SchemaError(location + ": values " + text_form(json(outside)) + " are not in the API enum " +
                      text_form(json(api_sorted)));
  }
  return choices;
}

// Collects the resource names on each call; the builder uses the overload that takes them
// ready-made.
json _parameter_manifest(const OperationSpec& operation, const ApiSchema& schema, const json& overlay) {
  NameSet resource_names;
  for (const auto& r : schema.resources) resource_names.insert(r.name);
  return _parameter_manifest(operation, schema, overlay, resource_names);
}

// Only the parameters named in exposed_parameters become records. Overrides may touch only exposed
// names, and the records come out sorted by API parameter name.
json _parameter_manifest(const OperationSpec& operation, const ApiSchema& schema, const json& overlay,
                         const NameSet& resource_names) {
  const std::string& id = operation.stable_id;

  std::string exposed_location = op_location(id, "exposed_parameters");
  // A missing exposed_parameters key means no parameters are exposed, which gives an empty array.
  json exposed = entry_or(overlay, "exposed_parameters", json::array());
  bool strings = exposed.is_array();
  if (strings)
    for (const auto& e : exposed)
      if (!e.is_string()) strings = false;
  if (!strings) throw SchemaError(exposed_location + ": expected an array of strings");

  std::map<std::string, const ParameterSpec*> by_name;
  // If two parameters share a name, the later one is stored.
  for (const auto& p : operation.parameters) by_name[p.api_param_name] = &p;

  std::vector<std::string> names;
  std::vector<std::string> unknown;
  for (const auto& e : exposed) {
    names.push_back(e.get<std::string>());
    if (by_name.count(names.back()) == 0) unknown.push_back(names.back());
  }
  // Every unknown name is reported at once, before the overrides are checked.
  if (!unknown.empty()) throw SchemaError(exposed_location + ": unknown parameters " + sorted_list(unknown));

  std::string overrides_location = op_location(id, "parameter_overrides");
  json overrides = entry_or(overlay, "parameter_overrides", json::object());
  require_dict(overrides, overrides_location);
  const std::unordered_set<std::string_view> exposed_names(names.begin(), names.end());
  std::vector<std::string> not_exposed;
  // Each override key must name an exposed parameter.
  for (auto it = overrides.begin(); it != overrides.end(); ++it)
    if (exposed_names.count(it.key()) == 0) not_exposed.push_back(it.key());
  if (!not_exposed.empty())
    throw SchemaError(overrides_location + ": parameters are not exposed " + sorted_list(not_exposed));

  std::sort(names.begin(), names.end());
  const ObjectIndex override_of(overrides);
  json records = json::array();
  for (const auto& name : names) {
    const ParameterSpec& spec = *by_name.at(name);
    std::string location = overrides_location + "." + name;
    const json* given = override_of.find(name);
    json entry = given != nullptr ? *given : json::object();
    require_dict(entry, location);
    // The override's "required" takes the place of the schema flag. A truthy value on a bool
    // parameter is rejected because such flags have three states.
    json required = entry_or(entry, "required", json(spec.required));
    if (truthy(required) && spec.type_name == "bool")
      throw SchemaError(location + ".required: boolean parameters are tri-state and cannot be required");
    // Enum values are looked up by base type, so a list<Color> parameter gets Color's values.
    std::string base = base_type(spec.type_name);
    auto found = schema.enums.find(base);
    std::vector<std::string> api_values;
    if (found != schema.enums.end()) api_values = found->second;
    json record = json::object();
    record["api_param_name"] = name;
    record["cli_param_name"] = entry_or(entry, "cli_param_name", json(dashed(name)));
    record["default"] = entry_or(entry, "default", json(nullptr));
    record["enum_values"] = _enum_values(entry, api_values, location + ".choices");
    record["help"] = entry_or(entry, "help", json(""));
    record["required"] = required;
    // Marked structured when the base type is a schema resource, "Object", "map" or any
    // "map<...>".
    record["structured"] = resource_names.count(base) != 0 || base == "Object" || base == "map" ||
                           starts_with(base, "map<");
    record["type"] = spec.type_name;
    records.push_back(std::move(record));
  }
  return records;
}

json _extra_parameter_manifest(const std::string& stable_id, const json& overlay, const NameSet& api_param_names) {
  std::string base_location = op_location(stable_id, "extra_parameters");
  json extras = entry_or(overlay, "extra_parameters", json::object());
  require_dict(extras, base_location);
  json records = json::array();
  // An empty extras object needs no resolver and gives no records.
  if (extras.empty()) return records;
  // Extras exist only on the CLI side, so a params_resolver must be declared to pass them on.
  if (!truthy(get_or_null(overlay, "params_resolver")))
    throw SchemaError(base_location +
                      ": these flags reach the API only through a params_resolver, and none is declared");
  std::vector<std::string> names, collisions;
  for (const auto& item : extras.items()) {
    names.push_back(item.key());
    // An extra may not share a name with an API parameter; all collisions are reported together.
    if (api_param_names.count(item.key()) != 0) collisions.push_back(item.key());
  }
  if (!collisions.empty())
    throw SchemaError(base_location + ": " + sorted_list(collisions) +
                      " are already API parameters \u2014 expose them through exposed_parameters instead");
  std::sort(names.begin(), names.end());
  const ObjectIndex extra_of(extras);
  for (const auto& name : names) {
    std::string location = base_location + "." + name;
    // find cannot return null here, because each name was taken from the keys of this same object.
    const json& entry = *extra_of.find(name);
    require_dict(entry, location);
    json type = entry_or(entry, "type", json("string"));
    if (!type.is_string() || EXTRA_PARAMETER_TYPES.count(type.get<std::string>()) == 0)
      throw SchemaError(location + ".type: unsupported type " + quoted_form(type) + ", expected one of " +
                        sorted_list(names_of(EXTRA_PARAMETER_TYPES)));
    json record = json::object();
    record["api_param_name"] = name;
    record["cli_param_name"] = entry_or(entry, "cli_param_name", json(dashed(name)));
    record["default"] = entry_or(entry, "default", json(nullptr));
    // Passes no API values, so any well-formed choices list is accepted for an extra.
    record["enum_values"] = _enum_values(entry, {}, location + ".choices");
    record["help"] = entry_or(entry, "help", json(""));
    // "required" defaults to false; unlike API parameters, it is copied without a bool-type check.
    record["required"] = entry_or(entry, "required", json(false));
    record["structured"] = false;
    record["type"] = type;
    records.push_back(std::move(record));
  }
  return records;
}

// Checks and copies an optional parent_argument. It applies only to an operation that has an
// endpoint, returns "many" and has no truthy id_argument. Its name must be a fresh identifier and
// its owner a known resource.
json _parent_argument(const std::string& stable_id, const json& overlay, const NameSet& resource_names,
                      const json& parameters, const std::optional<std::string>& endpoint,
                      const json& return_cardinality) {
  const json& entry = get_or_null(overlay, "parent_argument");
  // An absent or null parent_argument gives a null record, not an error.
  if (entry.is_null()) return nullptr;
  std::string location = op_location(stable_id, "parent_argument");
  require_dict(entry, location);
  if (!endpoint)
    throw SchemaError(location + ": expected an operation that reads an edge, but " + stable_id +
                      " reads a node and has no edge name");
  if (return_cardinality != json("many"))
    throw SchemaError(location + ": expected an operation that returns many records, but " + stable_id +
                      " returns one");
  if (truthy(get_or_null(overlay, "id_argument")))
    throw SchemaError(location +
                      ": cannot be combined with id_argument. A command takes either a required node ID or "
                      "an optional parent ID, not both.");
  const json& name = get_or_null(entry, "name");
  if (!name.is_string() || !_is_identifier(name.get<std::string>()))
    throw SchemaError(location + ".name: expected an identifier (a letter or \"_\", then letters, digits or \"_\")");
  // The name may not be "fields", "limit" or any parameter record's api_param_name, including the
  // extras when they are passed in.
  NameSet taken = {"fields", "limit"};
  for (const auto& record : parameters) taken.insert(record.at("api_param_name").get<std::string>());
  if (taken.count(name.get<std::string>()) != 0)
    throw SchemaError(location + ".name: " + quoted_form(name) + " is already a parameter on this command");
  const json& owner = get_or_null(entry, "owner");
  // The owner must be a string naming a parsed resource; the error lists every resource, sorted.
  if (!owner.is_string() || resource_names.count(owner.get<std::string>()) == 0)
    throw SchemaError(location + ".owner: unknown resource " + quoted_form(owner) + ", expected one of " +
                      sorted_list(names_of(resource_names)));
  json record = json::object();
  record["help"] = entry_or(entry, "help", json(""));
  record["name"] = name;
  record["owner"] = owner;
  return record;
}

}  // namespace orvex::autogen
