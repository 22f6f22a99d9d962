/*
 * Holds the helpers the command modules share. They build request parameters and option
 * definitions from parsed values, and they get, update and delete SDK nodes through a NodeKind. A
 * NodeKind turns an id into a node, and the helpers then call api_get, api_update or api_delete on
 * it, sending request errors to the API error report. update_node and update_node_or_show_sent
 * share send_update. They differ in how the error is reported, how the success line is quoted and
 * what is shown when the read-back fails.
 */
#include "orvex/commands/common.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/exit.h"
#include "orvex/marrick.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands {

using trellan_business::TrellanRequestError;

const char* const LIST_NO_AD_ACCOUNT =
    "No ad account configured.\nUse --ad-account-id or set the AD_ACCOUNT_ID environment "
    "variable.";

// Returns a reference into one of the two arguments, so the result is valid only while both of
// them live.
const std::vector<std::string>& or_default(const std::optional<std::vector<std::string>>& list,
                                           const std::vector<std::string>& fallback) {
  return list ? *list : fallback;
}

// An explicit null counts as not given, while 0, false or "" count as given.
bool given(const json& map, const char* key) { return !get_or_null(map, key).is_null(); }

// Example: with skip {"fields"}, the values {fields: "a", name: "X", status: null, tags
// (repeated): []} give {"name": "X"}.
json flattened_request_params(const cli::Values& values, const std::set<std::string>& skip) {
  json params = json::object();
  for (const auto& item : values.map.items()) {
    if (skip.count(item.key())) continue;
    const json& value = item.value();
    if (value.is_null()) continue;
    if (values.repeated.count(item.key())) {
      // A repeated option that was never used arrives as an empty list and is dropped rather than
      // sent as [].
      if (value.is_array() && value.empty()) continue;
      // One flat list, as the generated path sends it.
      params[item.key()] = marrick::flatten_repeated(value);
    } else {
      params[item.key()] = value;
    }
  }
  return params;
}

long long limit_of(const cli::Values& values) {
  const json& limit = values["limit"];
  // Anything that is not an integer, such as null or a string, gives DEFAULT_LIST_LIMIT.
  return limit.is_number_integer() ? limit.get<long long>() : DEFAULT_LIST_LIMIT;
}

cli::Param positional(const char* dest, bool required) {
  cli::Param p;
  // A positional has no option names; it is found only through `dest`.
  p.kind = cli::ParamKind::Positional;
  p.dest = dest;
  p.required = required;
  return p;
}

cli::Param option(const char* name, const char* dest, std::string help, cli::ParamTypePtr type) {
  cli::Param p;
  p.names = {name};
  p.dest = dest;
  p.type = std::move(type);
  p.help = std::move(help);
  return p;
}

void get_node(cli::Context& ctx, const cli::Values& values, const NodeKind& kind,
              const std::vector<std::string>& default_fields,
              const std::vector<std::string>& default_columns) {
  const auto fields = output::parse_fields(values["fields"]);
  json records = json::array();
  try {
    client::get_api();
    // The id goes through text_form directly, unlike node_id_text, which maps null to "".
    auto node = kind.make(text_form(values[kind.id_name]));
    records.push_back(node->api_get(or_default(fields, default_fields)).to_record());
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::render(ctx, std::move(records), output::output_format(ctx), or_default(fields, default_columns));
}

namespace {

// Sends the update (a request error ends with status 4, with the API's user message when
// `full_report`), prints `success_line`, then reads the node back: no value when that fails,
// since the update went through.
std::optional<json> send_update(cli::Context& ctx, const NodeKind& kind, const std::string& id,
                                const json& params, const std::vector<std::string>& fields,
                                bool full_report, const std::string& success_line) {
  // Declared outside the try because the read-back below uses the same node.
  std::unique_ptr<trellan_business::Node> node;
  try {
    client::get_api();
    node = kind.make(id);
    node->api_update(params);
  } catch (const TrellanRequestError& e) {
    // With full_report, the report with the user message is tried first; api_error follows in both
    // cases.
    if (full_report) api_error_with_user_message(ctx, e);
    api_error(ctx, e);
  }
  // Printed before the read-back, so a failed read still leaves the success line in place.
  output::echo_success(ctx, success_line);
  try {
    return node->api_get(fields).to_record();
  } catch (const TrellanRequestError&) {
    return std::nullopt;
  } catch (const trellan_business::ResponseShapeError&) {
    // An answer that is no record is a failed read too.
    return std::nullopt;
  }
}

}  // namespace

void update_node(cli::Context& ctx, const NodeKind& kind, const std::string& id,
                 const json& params, const std::vector<std::string>& fields,
                 const std::vector<std::string>& columns) {
  // The success line has no quotes: "Updated campaign 42." and not "Updated campaign '42'.".
  auto record = send_update(ctx, kind, id, params, fields, /*full_report=*/false,
                            std::string("Updated ") + kind.label + " " + id + ".");
  // A failed read-back only means nothing to show.
  if (record)
    output::render(ctx, json::array({std::move(*record)}), output::output_format(ctx), columns);
}

void delete_node(cli::Context& ctx, const cli::Values& values, const NodeKind& kind,
                 const std::string& prompt_tail) {
  const std::string id = text_form(values[kind.id_name]);
  // The label plus an opening quote, shared by the prompt and the success line.
  const std::string target = std::string(kind.label) + " '";
  std::unique_ptr<trellan_business::Node> node;
  std::string name;
  try {
    client::get_api();
    node = kind.make(id);
    // A node with no name falls back to its id. Example: label "campaign" and id "42" with no name
    // give the prompt "Delete campaign '42' (42)?" followed by the tail.
    name = text_form(node->api_get({"name", "id"}).get("name", id));
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  // --force skips only the prompt; the name lookup above has already run.
  if (!truthy(values["force"]))
    cli::confirm(ctx, "Delete " + target + name + "' (" + id + ")?" + prompt_tail);
  try {
    // Uses the node made in the first try, after confirmation.
    node->api_delete();
  } catch (const TrellanRequestError& e) {
    api_error(ctx, e);
  }
  output::echo_success(ctx, "Deleted " + target + name + "' (" + id + ").");
}

void update_node_or_show_sent(cli::Context& ctx, const NodeKind& kind, const std::string& id,
                              const json& params, const std::vector<std::string>& fields,
                              const std::vector<std::string>& columns) {
  auto record = send_update(ctx, kind, id, params, fields, /*full_report=*/true,
                            std::string("Updated ") + kind.label + " '" + id + "'.");
  // A failed read-back shows what was sent rather than nothing.
  output::render(ctx, json::array({record ? std::move(*record) : params}),
                 output::output_format(ctx), columns);
}

// Only the letters A to Z are lowered. Example: "In Stock" becomes "in stock". A non-string such
// as null is returned as it is, so an absent value stays absent.
json lower_cased(const json& value) {
  if (!value.is_string()) return value;
  std::string text = value.get<std::string>();
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string node_id_text(const json& value) {
  // Example: null gives "", and any other value gives its text_form.
  return value.is_null() ? std::string() : text_form(value);
}

}  // namespace orvex::commands
