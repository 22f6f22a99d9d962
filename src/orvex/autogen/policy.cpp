// Command-line policy: reading it and the per-operation checks.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "orvex/autogen/generator.h"
#include "orvex/autogen/tooling.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

// The only names a "parent_resolver" key may hold. _validate_write_overlay refuses any other name
// and lists this set, sorted, in its error.
const std::set<std::string> KNOWN_PARENT_RESOLVERS = {"ad_account_id", "business_id"};
// Likewise, the only names a "params_resolver" key may hold.
const std::set<std::string> KNOWN_PARAMS_RESOLVERS = {
    "ad_create",       "ad_update",      "adset_create",        "adset_update",       "campaign_create",
    "campaign_update", "catalog_update", "product_item_update", "product_set_update"};

namespace {

// Builds the dotted prefix of every SchemaError raised here. For example, id "Ad:DELETE:#delete"
// with key "confirm" gives "policy.operations.Ad:DELETE:#delete.confirm".
std::string op_location(const std::string& stable_id, const std::string& key) {
  return "policy.operations." + stable_id + "." + key;
}

// Copies the set into a vector so that sorted_list can render it in an error message.
std::vector<std::string> names_of(const NameSet& set) { return {set.begin(), set.end()}; }

// True only for an array whose items are all strings. An empty array passes; any other JSON kind
// fails.
bool is_string_array(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& item : v)
    if (!item.is_string()) return false;
  return true;
}

// The value of `key`, or null when absent.
const json& value_of(const json& overlay, const std::string& key) { return get_or_null(overlay, key); }

// A template whose placeholders must all be names that `known` accepts.
template <class Known>
void check_template(const std::string& location, const json& tmpl, const Known& known) {
  // Null, numbers and the empty string are refused before any parsing. A template that does not
  // parse throws TemplateError from _template_field_names, and that error passes through
  // unchanged.
  if (!tmpl.is_string() || tmpl.get_ref<const std::string&>().empty())
    throw SchemaError(location + ": expected a non-empty string");
  // Every unknown placeholder is gathered before throwing, so one error names them all.
  std::vector<std::string> unknown;
  for (const auto& name : _template_field_names(tmpl.get<std::string>()))
    if (!known(name)) unknown.push_back(name);
  if (!unknown.empty()) throw SchemaError(location + ": unknown placeholders " + sorted_list(unknown));
}

}  // namespace

// Uses a private InputFiles, so the bytes read are dropped once the policy is parsed.
json _load_policy(const std::string& path) {
  InputFiles files;
  return _load_policy(path, files);
}

// Reading through `files` keeps the policy bytes available to the caller. A top level that is not
// an object is refused, with the path as the location.
json _load_policy(const std::string& path, InputFiles& files) {
  json policy = files.load(path, "cannot read policy");
  require_dict(policy, path);
  return policy;
}

// Returns the type named by "refetch_as", or nullopt when the key is absent or null. The key is
// allowed only when return_type is exactly "Object". In that case it becomes required once
// default_fields is truthy, because the defaults otherwise have no type to be read from.
std::optional<std::string> _refetch_as(const std::string& stable_id, const json& overlay,
                                       const NameSet& resource_names, const std::string& return_type) {
  const json& value = value_of(overlay, "refetch_as");
  std::string location = op_location(stable_id, "refetch_as");
  if (value.is_null()) {
    // For example, return "Object" with default_fields ["name"] and no refetch_as throws, while
    // the same overlay with return "Campaign" gives nullopt.
    if (return_type == "Object" && truthy(value_of(overlay, "default_fields")))
      throw SchemaError(location +
                        ": this operation returns a bare Object, so default_fields can only be read back "
                        "from the written node \u2014 name its type here");
    return std::nullopt;
  }
  // The name is checked before the return type, so a misspelt resource is reported even on an
  // operation that would not need the key.
  if (!value.is_string() || resource_names.count(value.get<std::string>()) == 0)
    throw SchemaError(location + ": unknown resource " + quoted_form(value) + ", expected one of " +
                      sorted_list(names_of(resource_names)));
  if (return_type != "Object")
    throw SchemaError(location + ": only needed when the operation returns a bare Object, but " + stable_id +
                      " returns " + return_type);
  return value.get<std::string>();
}

// id_help is optional, but a truthy id_help needs a truthy id_argument and an operation with an
// endpoint. A node operation (endpoint nullopt) is refused.
void _validate_id_help(const std::string& stable_id, const json& overlay,
                       const std::optional<std::string>& endpoint) {
  if (!truthy(value_of(overlay, "id_help"))) return;
  std::string location = op_location(stable_id, "id_help");
  if (!truthy(value_of(overlay, "id_argument")))
    throw SchemaError(location + ": there is no id_argument to describe");
  if (!endpoint)
    throw SchemaError(location +
                      ": a node operation takes its ID as a positional argument, and the command-line "
                      "framework shows no help for positional arguments");
}

// Returns the confirm_fields names sorted, or an empty vector when the key is absent. Every name
// must be a field of the owner.
std::vector<std::string> _confirm_fields(const std::string& stable_id, const json& overlay,
                                         const NameSet& owner_fields) {
  std::string location = op_location(stable_id, "confirm_fields");
  // contains is tested first so that only an absent key becomes an empty array. An explicit null
  // is present, so it fails the array check below.
  json value = overlay.contains("confirm_fields") ? overlay["confirm_fields"] : json::array();
  if (!is_string_array(value)) throw SchemaError(location + ": expected an array of strings");
  std::vector<std::string> fields, unknown;
  for (const auto& item : value) {
    fields.push_back(item.get<std::string>());
    if (owner_fields.count(fields.back()) == 0) unknown.push_back(fields.back());
  }
  if (!unknown.empty()) {
    // The owner is the text before the first colon, for example "Ad" for "Ad:DELETE:#delete". An
    // id without a colon is used whole.
    std::string owner = stable_id.substr(0, stable_id.find(':'));
    throw SchemaError(location + ": unknown fields " + sorted_list(unknown) + " for " + owner);
  }
  // Sorting makes the result independent of the order written in the policy; duplicates are kept.
  std::sort(fields.begin(), fields.end());
  return fields;
}

// Checks the keys of one write operation. Each resolver name must come from its known set. A
// DELETE must carry a confirm template, and only a DELETE may. Both templates may name only
// parameters, confirm fields, "id", "success", the id_argument or the type's fields.
void _validate_write_overlay(const std::string& stable_id, const json& overlay, const json& parameters,
                             const NameSet& known_fields, const std::string& method,
                             const std::vector<std::string>& confirm_fields) {
  const std::pair<const char*, const NameSet*> resolvers[] = {
      {"parent_resolver", &KNOWN_PARENT_RESOLVERS}, {"params_resolver", &KNOWN_PARAMS_RESOLVERS}};
  // An absent or null resolver key is skipped; a present one must be a string from its own set.
  for (const auto& [key, known] : resolvers) {
    const json& value = value_of(overlay, key);
    if (value.is_null()) continue;
    if (!value.is_string() || known->count(value.get<std::string>()) == 0)
      throw SchemaError(op_location(stable_id, key) + ": unknown " + key + " " + quoted_form(value) +
                        ", expected one of " + sorted_list(names_of(*known)));
  }

  // The type's fields are consulted in place rather than copied once per operation.
  NameSet available;
  // at() throws when a parameter record has no "api_param_name", so every record must carry one.
  for (const auto& record : parameters) available.insert(record.at("api_param_name").get<std::string>());
  available.insert(confirm_fields.begin(), confirm_fields.end());
  // "id" and "success" are accepted as placeholders whatever the operation's parameters are.
  available.insert("id");
  available.insert("success");
  const json& id_argument = value_of(overlay, "id_argument");
  // An empty or non-string id_argument adds no name.
  if (id_argument.is_string() && !id_argument.get_ref<const std::string&>().empty())
    available.insert(id_argument.get<std::string>());

  // Checks the local set first and then known_fields, so the two sets never have to be merged.
  auto known = [&](const std::string& name) { return available.count(name) != 0 || known_fields.count(name) != 0; };

  const json& confirm = value_of(overlay, "confirm");
  std::string confirm_location = op_location(stable_id, "confirm");
  // The method is compared exactly, so a lower-case "delete" is treated as not DELETE.
  if (method == "DELETE") {
    if (confirm.is_null())
      throw SchemaError(confirm_location + ": a DELETE operation must define a confirmation prompt");
    check_template(confirm_location, confirm, known);
  } else if (!confirm.is_null()) {
    throw SchemaError(confirm_location + ": only valid on a DELETE operation, but " + stable_id + " is " + method);
  }

  const json& success = value_of(overlay, "success_message");
  // success_message is optional for every method; when present it is checked against the same
  // names as confirm.
  if (!success.is_null()) check_template(op_location(stable_id, "success_message"), success, known);
}

// The same template check, with `available` as the only accepted names.
void _validate_template(const std::string& location, const json& tmpl, const NameSet& available) {
  check_template(location, tmpl, [&](const std::string& name) { return available.count(name) != 0; });
}

// Returns each placeholder's field name in order of appearance, including any "[...]" part and
// empty names. Tracing "{{x}} {a[0]!r:>{w}} {}": the doubled braces are skipped, then "a[0]" is
// read up to '!', 'r' is skipped, the spec ">{w}" is skipped by depth counting, and "{}" gives "".
// The result is ["a[0]", ""].
std::vector<std::string> _template_field_names(const std::string& s) {
  // Brace templates: "{{" and "}}" are literal braces; "{name!c:spec}" is a placeholder whose
  // spec may nest braces. All syntax characters are ASCII, so bytes can be scanned directly.
  std::vector<std::string> names;
  size_t i = 0, n = s.size();
  while (i < n) {
    char c = s[i++];
    if (c == '}') {
      // A doubled "}}" outside a placeholder is a literal brace; a single one is an error.
      if (i < n && s[i] == '}') { ++i; continue; }
      throw TemplateError("Single '}' encountered in format string");
    }
    if (c != '{') continue;
    // A '{' as the last byte is an error, while "{{" is a literal brace.
    if (i >= n) throw TemplateError("Single '{' encountered in format string");
    if (s[i] == '{') { ++i; continue; }
    // Field name: up to "!", ":" or "}", with "[...]" parts taken whole.
    size_t start = i;
    char end = '\0';
    while (i < n) {
      char f = s[i++];
      if (f == '{') throw TemplateError("unexpected '{' in field name");
      // Bracket contents are taken whole, so ':', '!' or '}' inside them do not end the name. An
      // unclosed '[' runs to the end and then fails as a missing '}'.
      if (f == '[') {
        while (i < n && s[i] != ']') ++i;
        continue;
      }
      if (f == '}' || f == ':' || f == '!') {
        end = f;
        break;
      }
    }
    if (end == '\0') throw TemplateError("expected '}' before end of string");
    // i is one past the terminator, so i - 1 - start is the name's length without it.
    names.push_back(s.substr(start, i - 1 - start));
    if (end == '}') continue;
    // After '!', exactly one conversion character is skipped without checking it; the next byte
    // must be '}' or ':'.
    if (end == '!') {
      if (i >= n) throw TemplateError("end of string while looking for conversion specifier");
      ++i;  // the conversion character
      if (i < n) {
        char after = s[i++];
        if (after == '}') continue;
        if (after != ':') throw TemplateError("expected ':' after conversion specifier");
      }
    }
    // The format suffix, up to the balancing "}".
    int depth = 1;
    while (i < n && depth > 0) {
      char f = s[i++];
      if (f == '{') ++depth;
      else if (f == '}') --depth;
    }
    if (depth > 0) throw TemplateError("unmatched '{' in format spec");
  }
  return names;
}

}  // namespace orvex::autogen
