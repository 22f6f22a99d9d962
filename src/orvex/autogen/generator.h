// The manifest generator: policy checks, parameter entries, the manifest builder and the
// program's write and check modes.
#pragma once
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvex/autogen/model.h"
#include "orvex/autogen/tooling.h"

namespace orvex::autogen {

inline constexpr int MANIFEST_SCHEMA_VERSION = 8;
extern const std::set<std::string> KNOWN_PARENT_RESOLVERS;
extern const std::set<std::string> KNOWN_PARAMS_RESOLVERS;
extern const std::set<std::string> EXTRA_PARAMETER_TYPES;

/// A malformed brace template; its message carries no location.
class TemplateError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

using NameSet = std::set<std::string>;

// ---- policy and operation checks ----

/// Reads the policy file's top-level object.
json _load_policy(const std::string& path);
json _load_policy(const std::string& path, InputFiles& files);
/// The read-back type of an operation, or no value.
std::optional<std::string> _refetch_as(const std::string& stable_id, const json& overlay,
                                       const NameSet& resource_names, const std::string& return_type);
void _validate_id_help(const std::string& stable_id, const json& overlay,
                       const std::optional<std::string>& endpoint);
/// The overlay's confirm_fields, checked against the owner's fields and sorted.
std::vector<std::string> _confirm_fields(const std::string& stable_id, const json& overlay,
                                         const NameSet& owner_fields);
/// Resolver names, the confirmation rule and the two message templates.
/// `parameters` is the operation's list of parameter records.
void _validate_write_overlay(const std::string& stable_id, const json& overlay, const json& parameters,
                             const NameSet& known_fields, const std::string& method,
                             const std::vector<std::string>& confirm_fields);
void _validate_template(const std::string& location, const json& tmpl, const NameSet& available);
/// Field names of the placeholders of a brace template, in order; TemplateError when malformed.
std::vector<std::string> _template_field_names(const std::string& tmpl);

// ---- parameter and argument entries ----

json _parameter_manifest(const OperationSpec& operation, const ApiSchema& schema, const json& overlay);
/// The same with the schema's resource names already collected (the builder's per-operation call).
json _parameter_manifest(const OperationSpec& operation, const ApiSchema& schema, const json& overlay,
                         const NameSet& resource_names);
json _enum_values(const json& entry, const std::vector<std::string>& api_values, const std::string& location);
json _extra_parameter_manifest(const std::string& stable_id, const json& overlay, const NameSet& api_param_names);
/// The parent-argument record, or null.
json _parent_argument(const std::string& stable_id, const json& overlay, const NameSet& resource_names,
                      const json& parameters, const std::optional<std::string>& endpoint,
                      const json& return_cardinality);
/// A non-empty text whose first code point is XID_Start or "_" and the rest XID_Continue.
bool _is_identifier(const std::string& text);

// ---- builder ----

std::map<std::string, const OperationSpec*> _operation_map(const ApiSchema& schema);
json build_manifest(const ApiSchema& schema, const json& policy, const std::string& input_sha256);

// ---- program ----

std::string _input_digest(const std::string& schema_dir, const std::string& policy_path);
std::string _input_digest(const std::string& schema_dir, const std::string& policy_path, InputFiles& files);
std::string _canonical_json(const json& value);
std::string generate_manifest(const std::string& schema_dir, const std::string& policy_path,
                              const std::string& api_version);
void write_or_check(const std::string& output, const std::string& content, bool check);
/// The program: parses `argv` (without the program name) and returns the exit status.
int generator_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace orvex::autogen
