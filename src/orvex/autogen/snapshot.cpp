/*
 * Cuts a full schema export down to a snapshot. build_snapshot reads the policy, splits each
 * operation id into its owner type, and collect_owner_operations loads each owner's type file to
 * pick the named operations and record the fields and parameter types they need. It then loads the
 * field lists of every type whose fields are shown, adds one level of structure types and the
 * referenced enums, and renders each file as canonical JSON, followed by a metadata file carrying
 * a digest of the inputs. A single InputFiles serves every read, so the digest reuses the bytes
 * already parsed. snapshot_main builds everything in memory and calls check_output_dir before
 * write_snapshot, so a refused directory is never touched.
 */
#include "orvex/autogen/snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "orvex/autogen/model.h"
#include "orvex/autogen/tooling.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

namespace {

// Written verbatim into metadata.json as "exporter" and "scope".
const char* const EXPORTER = "LattisApiSpec";
const char* const SCOPE = "operations selected by cli_policy.json";

// Field names requested of each type, keyed in the order each type was first recorded.
struct ReturnFields {
  // Types in the order they were first recorded; build_snapshot loads and checks their fields in
  // this order.
  std::vector<std::string> order;
  // Holds, per type, the union of all requested names, so a name requested by several operations
  // is sought only once.
  std::map<std::string, std::set<std::string>> names;

  // Merges `more` into the type's set and appends the type to order only the first time. For
  // example, add("Ad", {"name"}) followed by add("Ad", {"id"}) leaves order ["Ad"] and names
  // {"id", "name"}.
  void add(const std::string& type, const std::set<std::string>& more) {
    auto it = names.find(type);
    if (it == names.end()) {
      order.push_back(type);
      it = names.emplace(type, std::set<std::string>{}).first;
    }
    it->second.insert(more.begin(), more.end());
  }
  bool contains(const std::string& type) const { return names.count(type) != 0; }
};

// Every caller passes a name that has already passed check_file_name or is_safe_file_name.
std::string type_path(const std::string& export_dir, const std::string& type) {
  return join_path(export_dir, type + ".json");
}

// The overlay's list of field names; absent or null counts as empty. The generator owns the
// full checks of these keys; here only a shape we cannot use is refused.
std::set<std::string> overlay_names(const json& overlay, const std::string& key,
                                    const std::string& location) {
  std::set<std::string> names;
  auto it = overlay.find(key);
  if (it == overlay.end() || it->is_null()) return names;
  if (!it->is_array()) throw SchemaError(location + "." + key + ": expected an array of strings");
  for (const auto& item : *it) {
    if (!item.is_string()) throw SchemaError(location + "." + key + ": expected an array of strings");
    names.insert(item.get<std::string>());
  }
  return names;
}

// The type whose fields default fields and columns name: a non-empty "refetch_as", else the
// export operation's "return". Either becomes a file name, so it is checked as one.
std::string rendered_type(const json& overlay, const json& operation, const std::string& id,
                          const std::string& owner_path) {
  const json& refetch = get_or_null(overlay, "refetch_as");
  // Relying on truthy lets an empty refetch_as fall through to the operation's return type. A
  // truthy value that is not a string is refused.
  if (truthy(refetch)) {
    const std::string location = "policy.operations." + id + ".refetch_as";
    if (!refetch.is_string()) throw SchemaError(location + ": expected a non-empty string");
    const auto& type = refetch.get_ref<const std::string&>();
    check_file_name(type, location);
    return type;
  }
  // Errors about the return are located at the owner file's apis list, for example
  // "<export>/Ad.json.apis".
  const std::string location = owner_path + ".apis";
  auto it = operation.find("return");
  if (it == operation.end()) throw SchemaError(location + ": operation " + id + " has no \"return\"");
  if (!it->is_string()) throw SchemaError(location + ": operation " + id + ": \"return\" is not a string");
  check_file_name(it->get<std::string>(), location);
  return it->get<std::string>();
}

// A location that names a policy id; a NUL would cut the message short, so it is shown escaped.
std::string id_location(const std::string& id) {
  std::string out = "policy.operations.";
  for (char c : id) {
    if (c == '\0')
      out += "\\x00";
    else
      out += c;
  }
  return out;
}

// One leading "list<" and one trailing ">" are removed, each on its own.
std::string unwrap_param_type(std::string type) {
  // For example, "list<Campaign>" gives "Campaign", and "list<map<string, int>>" gives
  // "map<string, int>". A plain "Campaign" is returned unchanged.
  if (type.rfind("list<", 0) == 0) type.erase(0, 5);
  if (!type.empty() && type.back() == '>') type.pop_back();
  return type;
}

// Adds each parameter's type, with any list wrapper removed, to referenced_types. An operation
// without "params" adds nothing; a malformed list or entry throws.
void add_param_types(const json& operation, const std::string& id, const std::string& owner_path,
                     std::set<std::string>& referenced_types) {
  auto it = operation.find("params");
  if (it == operation.end()) return;
  const std::string location = owner_path + ".apis";
  if (!it->is_array()) throw SchemaError(location + ": operation " + id + ": \"params\" is not an array");
  for (const auto& param : *it) {
    if (!param.is_object())
      throw SchemaError(location + ": operation " + id + ": a parameter entry is not an object");
    auto type = param.find("type");
    if (type == param.end())
      throw SchemaError(location + ": operation " + id + ": a parameter entry has no \"type\"");
    if (!type->is_string())
      throw SchemaError(location + ": operation " + id + ": a parameter \"type\" is not a string");
    referenced_types.insert(unwrap_param_type(type->get<std::string>()));
  }
}

// Policy id -> overlay; an ordered JSON object looks keys up one by one.
using Overlays = std::map<std::string, const json*>;

// Loads the owner's type file, selects the requested operations in export order and records
// the fields they need and the types their parameters refer to.
std::vector<json> collect_owner_operations(const std::string& owner, const std::string& export_dir,
                                           const std::set<std::string>& owner_ids,
                                           const Overlays& overlays, ReturnFields& return_fields,
                                           std::set<std::string>& referenced_types, InputFiles& files,
                                           std::map<std::string, json>& owner_fields) {
  // The file is read through the shared InputFiles, so the digest later reuses these bytes.
  const std::string path = type_path(export_dir, owner);
  json document = files.load(path);
  require_dict(document, path);
  // A type file without "apis" counts as having none, which then fails the missing-id check if any
  // id was requested.
  static const json empty_array = json::array();
  auto apis_it = document.find("apis");
  const json& apis = apis_it == document.end() ? empty_array : *apis_it;
  require_list(apis, path + ".apis");

  std::vector<json> selected;
  std::vector<std::string> selected_ids;
  std::set<std::string> found;
  for (const auto& entry : apis) {
    if (!entry.is_object()) throw SchemaError(path + ".apis: an operation entry is not an object");
    // Ids are rebuilt from each entry, so a policy id matches only when owner, method and endpoint
    // (or name) agree as text.
    std::string id = stable_id(owner, entry);
    // If the export holds two entries with the same id, both are selected; found records the id
    // once.
    if (owner_ids.count(id)) {
      selected.push_back(entry);
      selected_ids.push_back(id);
      found.insert(id);
    }
  }

  std::vector<std::string> missing;
  for (const auto& id : owner_ids)
    if (!found.count(id)) missing.push_back(id);
  // Every requested id must be present, and all missing ids are reported in one sorted message.
  if (!missing.empty()) throw SchemaError(path + ": operations not found: " + sorted_list(missing));

  for (size_t i = 0; i < selected.size(); ++i) {
    const json& entry = selected[i];
    const std::string& id = selected_ids[i];
    const std::string location = "policy.operations." + id;
    // at() cannot fail here because owner_ids were taken from the keys of this same map. Each
    // overlay must be an object.
    const json& overlay = require_dict(*overlays.at(id), location);

    std::set<std::string> requested = overlay_names(overlay, "default_fields", location);
    std::set<std::string> columns = overlay_names(overlay, "default_columns", location);
    requested.insert(columns.begin(), columns.end());
    // default_fields and default_columns are merged and recorded against the rendered type, so
    // refetch_as "Ad" sends them to Ad even when the operation returns Object. When both lists are
    // empty, nothing is recorded and the return is not examined.
    if (!requested.empty()) return_fields.add(rendered_type(overlay, entry, id, path), requested);

    std::set<std::string> confirm = overlay_names(overlay, "confirm_fields", location);
    // confirm_fields name fields of the owner type itself.
    if (!confirm.empty()) return_fields.add(owner, confirm);

    add_param_types(entry, id, path, referenced_types);
  }
  // Kept for when the owner is also a type whose fields are shown: its file is parsed once.
  if (auto fields = document.find("fields"); fields != document.end()) owner_fields[owner] = std::move(*fields);
  else owner_fields[owner] = json::array();
  return selected;
}

// Any successful stat counts, whatever kind of entry the path names.
bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Splits at the last slash without normalising. For example, "conf/policy.json" gives "conf",
// "policy.json" gives "." and "/policy.json" gives "/".
std::string parent_dir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Compares by device and inode, so two spellings of one directory are equal; a path that cannot be
// stat'ed never matches.
bool same_directory(const struct stat& a, const std::string& path) {
  struct stat b;
  if (::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string stable_id(const std::string& owner, const json& operation) {
  const json& method = get_or_null(operation, "method");
  const json& last = operation.contains("endpoint") ? operation.at("endpoint") : get_or_null(operation, "name");
  return owner + ":" + text_form(method) + ":" + text_form(last);
}

SnapshotFiles build_snapshot(const std::string& export_dir, const std::string& policy_path,
                             const std::string& api_version) {
  // Each input file is read and parsed once; the digest is taken from the bytes read.
  InputFiles files;
  // The policy goes through `files` like the other inputs, but its path is never added to
  // source_paths, so the digest covers export files only.
  const json policy = files.load(policy_path);
  require_dict(policy, policy_path);
  static const json empty_object = json::object();
  auto ops_it = policy.find("operations");
  // A policy without "operations" selects no types. The result is then an empty enum_types.json
  // and metadata.json, though enum_types.json must still be readable and be a list.
  const json& policy_operations = ops_it == policy.end() ? empty_object : *ops_it;
  require_dict(policy_operations, "policy.operations");

  Overlays overlays;
  // The overlay pointers stay valid because `policy` is a const local that outlives every use of
  // them.
  for (auto it = policy_operations.begin(); it != policy_operations.end(); ++it) overlays[it.key()] = &it.value();
  // Owner names become file names: refuse any that could leave the export directory.
  // The ids of an owner are those that begin with the owner and a colon.
  std::set<std::string> requested_owners;
  std::map<std::string, std::set<std::string>> ids_by_owner;
  for (const auto& [id, overlay] : overlays) {
    // An id without a colon still makes its whole text an owner, but it adds no id. For example,
    // "Ad" loads Ad.json and selects nothing from it, while "Ad:GET:#get" selects that operation.
    auto colon = id.find(':');
    std::string owner = id.substr(0, colon);
    check_file_name(owner, id_location(id));
    requested_owners.insert(owner);
    if (colon != std::string::npos) ids_by_owner[owner].insert(id);
  }

  std::set<std::string> source_paths;
  // Every owner's file is a digest input, even when no operation is selected from it.
  for (const auto& owner : requested_owners) source_paths.insert(type_path(export_dir, owner));

  ReturnFields return_fields;
  std::set<std::string> referenced_types;
  std::map<std::string, std::vector<json>> selected_operations;
  std::map<std::string, json> owner_fields;
  for (const auto& owner : requested_owners)
    selected_operations[owner] = collect_owner_operations(owner, export_dir, ids_by_owner[owner], overlays,
                                                          return_fields, referenced_types, files, owner_fields);

  for (const auto& type : return_fields.order) source_paths.insert(type_path(export_dir, type));

  std::map<std::string, std::vector<json>> selected_fields;
  for (const auto& type : return_fields.order) {
    const std::set<std::string>& requested = return_fields.names.at(type);
    const std::string path = type_path(export_dir, type);
    json fields = json::array();
    // Fields kept from the owner pass are moved in rather than reloaded; owner_fields is not read
    // again after this loop.
    if (auto kept = owner_fields.find(type); kept != owner_fields.end()) {
      fields = std::move(kept->second);
    } else {
      json document = files.load(path);
      require_dict(document, path);
      // A file without "fields" yields an empty list, so every requested name then fails as not
      // found.
      if (auto fields_it = document.find("fields"); fields_it != document.end()) fields = std::move(*fields_it);
    }
    require_list(fields, path + ".fields");

    std::vector<json> selected;
    std::set<std::string> found;
    for (const auto& entry : fields) {
      require_dict(entry, path + ".fields");
      const json& name = get_or_null(entry, "name");
      // A non-string name never matches. Duplicate entries for a requested name are all kept.
      if (name.is_string() && requested.count(name.get<std::string>())) {
        selected.push_back(entry);
        found.insert(name.get<std::string>());
      }
    }
    std::vector<std::string> missing;
    for (const auto& name : requested)
      if (!found.count(name)) missing.push_back(name);
    if (!missing.empty()) throw SchemaError(path + ": fields not found: " + sorted_list(missing));

    for (const auto& entry : selected) {
      auto type_it = entry.find("type");
      if (type_it == entry.end() || !type_it->is_string())
        throw SchemaError(path + ".fields: field " + text_form(entry.at("name")) + " has no \"type\" text");
      referenced_types.insert(type_it->get<std::string>());  // a field's "list<X>" stays whole
    }
    selected_fields[type] = std::move(selected);
  }

  // One level of structure types: referenced, neither owner nor shown, with a type file.
  std::set<std::string> structure_names;
  // There is only one level: structure types' own fields are never loaded, so the types those
  // fields refer to are not added.
  for (const auto& name : referenced_types) {
    if (requested_owners.count(name) || return_fields.contains(name)) continue;
    if (!is_safe_file_name(name)) continue;  // such a name never names a file of the export
    // An existing file is enough. It is not parsed, and only its bytes enter the digest; its
    // snapshot file gets empty "apis" and "fields".
    if (path_exists(type_path(export_dir, name))) structure_names.insert(name);
  }
  for (const auto& name : structure_names) source_paths.insert(type_path(export_dir, name));

  // std::set orders the names bytewise, which fixes the order of the type files in the result.
  std::set<std::string> all_types = requested_owners;
  all_types.insert(return_fields.order.begin(), return_fields.order.end());
  all_types.insert(structure_names.begin(), structure_names.end());

  SnapshotFiles result;
  for (const auto& type : all_types) {
    // Both keys are always written, left empty for a structure type or for a shown type without
    // operations.
    json file = json::object();
    file["apis"] = json::array();
    file["fields"] = json::array();
    if (auto it = selected_operations.find(type); it != selected_operations.end())
      for (const auto& op : it->second) file["apis"].push_back(op);
    if (auto it = selected_fields.find(type); it != selected_fields.end())
      for (const auto& field : it->second) file["fields"].push_back(field);
    result.emplace_back(type + ".json", canonical_json_text(file));
  }

  const std::string enum_path = join_path(export_dir, "enum_types.json");
  source_paths.insert(enum_path);
  // enum_types.json is required even when no type refers to an enum.
  const json enums = files.load(enum_path);
  require_list(enums, enum_path);
  json selected_enums = json::array();
  for (const auto& record : enums) {
    require_dict(record, enum_path);
    const json& name = get_or_null(record, "name");
    // Enums are kept only on an exact name match. A parameter's "list<X>" was unwrapped to "X" and
    // can match, while a field's "list<X>" cannot.
    if (name.is_string() && referenced_types.count(name.get<std::string>())) selected_enums.push_back(record);
  }
  result.emplace_back("enum_types.json", canonical_json_text(selected_enums));

  json metadata = json::object();
  metadata["api_version"] = api_version;
  metadata["exporter"] = EXPORTER;
  metadata["scope"] = SCOPE;
  metadata["source_sha256"] = files.digest(std::vector<std::string>(source_paths.begin(), source_paths.end()));
  result.emplace_back("metadata.json", canonical_json_text(metadata));
  return result;
}

void check_output_dir(const std::string& output_dir, const std::string& export_dir,
                      const std::string& policy_path) {
  struct stat out;
  // Returns silently when the output path does not exist or is not a directory, leaving that case
  // to write_snapshot.
  if (::stat(output_dir.c_str(), &out) != 0 || !S_ISDIR(out.st_mode)) return;
  if (same_directory(out, export_dir))
    throw SchemaError(output_dir + ": refusing to write the snapshot into the export directory");
  // The policy's directory is first taken from the path as given, for example "conf" for
  // "conf/p.json".
  bool holds_policy = same_directory(out, parent_dir(policy_path));
  if (!holds_policy) {
    // A policy reached through a symbolic link lives where the link points.
    char resolved[PATH_MAX];
    // A realpath failure leaves holds_policy false instead of raising.
    if (::realpath(policy_path.c_str(), resolved) != nullptr)
      holds_policy = same_directory(out, parent_dir(resolved));
  }
  if (holds_policy)
    throw SchemaError(output_dir + ": refusing to write the snapshot into the directory that holds the policy file");
}

// All stale files are removed before any file is written, so a failure during writing leaves old
// files already deleted.
void write_snapshot(const std::string& output_dir, const SnapshotFiles& snapshot) {
  make_directories(output_dir);
  std::set<std::string> keep;
  for (const auto& [name, text] : snapshot) keep.insert(name);
  // Only names ending in ".json" are candidates, so the "tmpXXXXXX" files of write_file_atomic are
  // never removed here.
  for (const auto& name : list_json_entries(output_dir)) {
    if (keep.count(name)) continue;
    const std::string path = join_path(output_dir, name);
    // unlink refuses a directory, so a subdirectory named "*.json" stops the write with OsError.
    if (::unlink(path.c_str()) != 0) throw OsError(path, errno);
  }
  for (const auto& [name, text] : snapshot) write_file_atomic(join_path(output_dir, name), text);
}

// build_snapshot runs before check_output_dir, so errors in the inputs are reported before the
// output directory is examined.
int snapshot_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  return run_tool(
      [&]() {
        ArgumentParser parser("orvex-snapshot", SNAPSHOT_DESCRIPTION);
        parser.add_option("--export-dir", ArgumentParser::Kind::Path, true);
        parser.add_option("--policy", ArgumentParser::Kind::Path, true);
        parser.add_option("--api-version", ArgumentParser::Kind::Text, true);
        parser.add_option("--output-dir", ArgumentParser::Kind::Path, true);
        // Path options arrive normalised, so "out/." and "out" give the same string.
        auto args = parser.parse(argv, out, err);
        SnapshotFiles files = build_snapshot(args.get("export_dir"), args.get("policy"), args.get("api_version"));
        check_output_dir(args.get("output_dir"), args.get("export_dir"), args.get("policy"));
        write_snapshot(args.get("output_dir"), files);
        return 0;
      },
      err);
}

}  // namespace orvex::autogen
