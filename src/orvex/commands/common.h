// Pieces the command modules share: named-value helpers, the common options and the
// hand-written node get, update and delete. The refusals, the API error report, the limit
// option and the masked token live in orvex/command_kit.h (the factory uses them too).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/command_kit.h"
#include "orvex/value.h"

namespace trellan_business {
class Node;
class TrellanRequestError;
}  // namespace trellan_business

namespace orvex::commands {

/// The hand-written list commands name their own missing-account message.
extern const char* const LIST_NO_AD_ACCOUNT;

const std::vector<std::string>& or_default(const std::optional<std::vector<std::string>>& list,
                                           const std::vector<std::string>& fallback);

/// The entry `key` of `map` is there and not null.
bool given(const json& map, const char* key);

/// Request parameters from named values in their order: the `skip` names, null values and
/// unused repeated options are left out; a repeated option becomes one flat list.
json flattened_request_params(const cli::Values& values, const std::set<std::string>& skip);

/// The `limit` value, DEFAULT_LIST_LIMIT when it is not an integer.
long long limit_of(const cli::Values& values);
/// A positional argument stored under `dest`.
cli::Param positional(const char* dest, bool required);
/// An option `name` stored under `dest`, of `type` (text when null).
cli::Param option(const char* name, const char* dest, std::string help,
                  cli::ParamTypePtr type = nullptr);

/// Makes the SDK node of one type for a node id.
using NodeMaker = std::unique_ptr<trellan_business::Node> (*)(const std::string& id);

template <class T>
std::unique_ptr<trellan_business::Node> make_node(const std::string& id) {
  return std::make_unique<T>(id);
}

/// One node type of the hand-written handlers: its id argument, its name in messages
/// ("ad set") and its SDK class.
struct NodeKind {
  const char* id_name;
  const char* label;
  NodeMaker make;
};

/// Reads the node named by the id argument with the --fields names or `default_fields`
/// and renders it with those names or `default_columns`; a request error ends with status 4.
void get_node(cli::Context& ctx, const cli::Values& values, const NodeKind& kind,
              const std::vector<std::string>& default_fields,
              const std::vector<std::string>& default_columns);

/// Sends `params` to node `id` (a request error ends with status 4), prints
/// "Updated <label> <id>.", then reads the node back with `fields` and renders it with
/// `columns`; a failed read-back shows nothing.
void update_node(cli::Context& ctx, const NodeKind& kind, const std::string& id,
                 const json& params, const std::vector<std::string>& fields,
                 const std::vector<std::string>& columns);

/// Reads the node's name (even with --force, so a wrong id ends before any prompt), asks
/// "Delete <label> '<name>' (<id>)?<prompt_tail>" unless `force` is set, deletes the node
/// and prints "Deleted <label> '<name>' (<id>)."; a request error ends with status 4.
void delete_node(cli::Context& ctx, const cli::Values& values, const NodeKind& kind,
                 const std::string& prompt_tail);

/// The update of the catalog and product groups: sends `params` to node `id` (a request error
/// ends with status 4, the API's user message on a second line), prints
/// "Updated <label> '<id>'.", reads the node back with `fields` and renders it with `columns`;
/// when the read-back fails, the parameters sent are rendered instead (status 0).
void update_node_or_show_sent(cli::Context& ctx, const NodeKind& kind, const std::string& id,
                              const json& params, const std::vector<std::string>& fields,
                              const std::vector<std::string>& columns);

/// Text with its ASCII letters in lower case; any other value unchanged. The values lowered
/// (catalog verticals, item availability and condition) are the API's ASCII enum values.
json lower_cased(const json& value);

/// The text form of an id value; a missing id gives the empty id, which the SDK refuses
/// without sending anything (never the node "None").
std::string node_id_text(const json& value);

}  // namespace orvex::commands
