// The generated command factory.
#include "orvex/brenlow.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "orvex/api/client.h"
#include "orvex/command_kit.h"
#include "orvex/executor.h"
#include "orvex/marrick.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace orvex::brenlow {

namespace {

using trellan_business::TrellanRequestError;

constexpr int DEFAULT_LIMIT = 10;

// The environment switch for reads. When it is set to exactly "0", a read command that has a
// hand-written handler runs that handler instead of the generated path. An unset variable or any
// other value, such as "00" or "false", keeps the generated path.
const char* const READS_SWITCH = "ORVEX_ADS_AUTOGEN_READS";
// The same switch for writes and deletes. Both write_body and delete_body consult it through
// ran_hand_written.
const char* const WRITES_SWITCH = "ORVEX_ADS_AUTOGEN_WRITES";

// What a built command's body is bound to. The record is copied once per command so
// that a caller's temporary record can never dangle under a body.
struct Bound {
  // The operation record, which the body reads again at run time for keys such as parameters,
  // endpoint, success_message, confirm and refetch_as.
  json operation;
  // This may be empty; code tests it with its bool conversion before using its names or calling
  // run.
  LegacyHandler handler;
  // Only write commands get a non-null resolver; read and delete commands are finished with
  // nullptr.
  ParamsResolver resolver;
};

using BodyFn = void (*)(const Bound&, cli::Context&, const cli::Values&);

// Null, numbers and "" all count as unset. This is how optional record keys such as id_argument,
// endpoint and success_message are tested.
bool is_nonempty_text(const json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

// An empty {} parent_argument counts as absent, exactly like null or a missing key.
bool is_set_map(const json& value) { return value.is_object() && !value.empty(); }

// Names the record in build failures.
std::string label_of(const json& operation) {
  // Prefers operation_id, then command; a non-text value of either falls through. The last resort,
  // "operation", keeps build errors readable for a malformed record.
  const json& id = get_or_null(operation, "operation_id");
  if (id.is_string()) return id.get<std::string>();
  const json& command = get_or_null(operation, "command");
  if (command.is_string()) return command.get<std::string>();
  return "operation";
}

// Throws BuildError "<where>: missing key '<key>'" when the record is no object or lacks the key.
// A key that is present with a null value passes, so callers decide what null means.
const json& required_key(const json& record, const std::string& key, const std::string& where) {
  if (!record.is_object() || !record.contains(key)) {
    throw BuildError(where + ": missing key '" + key + "'");
  }
  return record.at(key);
}

// Unlike required_key, a null value fails here with "'<key>' is not text".
std::string required_text(const json& record, const std::string& key, const std::string& where) {
  const json& value = required_key(record, key, where);
  if (!value.is_string()) throw BuildError(where + ": '" + key + "' is not text");
  return value.get<std::string>();
}

// A command's help: text, or null (the generator copies a missing help as null) for none.
std::string help_text(const json& operation, const std::string& label) {
  // The key itself must exist; only its value may be null.
  if (required_key(operation, "help", label).is_null()) return "";
  return required_text(operation, "help", label);
}

// Text or null (null gives empty text).
std::string optional_text(const json& record, const std::string& key) {
  // An absent key, null or any non-text value all give "".
  const json& value = get_or_null(record, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// A non-array gives an empty list. Each item goes through text_form, so non-text items still
// become strings.
std::vector<std::string> text_list(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) out.push_back(text_form(item));
  return out;
}

// The parameters of one command, refusing two with the same option name or destination:
// the framework would keep only one of their values.
class ParamList {
 public:
  // "--help" is claimed up front, so any parameter named --help is refused with "the help option"
  // as the other claimant.
  explicit ParamList(std::string label) : label_(std::move(label)) {
    names_["--help"] = "the help option";
  }

  // The destination is claimed before the option names. A clash throws BuildError naming both
  // claimants, e.g. "x: parameter 'help' and the help option share the option name '--help'", and
  // the param is then not stored.
  void add(cli::Param param, const std::string& what) {
    claim(dests_, param.dest, what, "destination");
    for (const auto& name : param.names) claim(names_, name, what, "option name");
    for (const auto& name : param.off_names) claim(names_, name, what, "option name");
    params_.push_back(std::move(param));
  }

  bool has_dest(const std::string& dest) const { return dests_.count(dest) > 0; }
  // This moves the list out, so dests() returns nothing afterwards; finish therefore calls dests()
  // before take().
  std::vector<cli::Param> take() { return std::move(params_); }
  std::vector<std::string> dests() const {
    std::vector<std::string> out;
    for (const auto& p : params_) out.push_back(p.dest);
    return out;
  }

 private:
  // emplace keeps the first claimant, so the error always names the later one first and the
  // earlier one second.
  void claim(std::map<std::string, std::string>& seen, const std::string& key, const std::string& what,
             const char* kind) {
    auto [it, fresh] = seen.emplace(key, what);
    if (!fresh) {
      throw BuildError(label_ + ": " + what + " and " + it->second + " share the " + kind + " '" + key +
                       "'");
    }
  }

  std::string label_;
  std::vector<cli::Param> params_;
  std::map<std::string, std::string> names_;
  std::map<std::string, std::string> dests_;
};

// The --fields option shared by read and write commands. Its dest "fields" is the key that
// choose_fields reads and that invocation_values leaves out.
cli::Param fields_option() {
  cli::Param p;
  p.kind = cli::ParamKind::Option;
  p.names = {"--fields"};
  p.dest = "fields";
  p.type = cli::text_type();
  p.help = output::FIELDS_HELP;
  return p;
}

// Adds nothing unless id_argument is non-empty text. Otherwise it adds a required text parameter
// whose destination is the id_argument name, which is also the key _resolve_node_id reads back.
void _add_node_id_parameter(ParamList& params, const json& operation) {
  const json& id_argument = get_or_null(operation, "id_argument");
  if (!is_nonempty_text(id_argument)) return;
  const std::string name = id_argument.get<std::string>();
  cli::Param p;
  p.dest = name;
  p.type = cli::text_type();
  p.required = true;
  if (!is_nonempty_text(get_or_null(operation, "endpoint"))) {
    // A node operation: the id names the node itself.
    p.kind = cli::ParamKind::Positional;
  } else {
    // An edge operation: an option, so that its help can say whose id it is.
    std::string option = name;
    // Underscores become dashes only in the option name; the destination keeps the original. For
    // example, id_argument "ad_account_id" gives --ad-account-id with dest ad_account_id.
    for (auto& c : option) {
      if (c == '_') c = '-';
    }
    p.kind = cli::ParamKind::Option;
    p.names = {"--" + option};
    p.help = optional_text(operation, "id_help");
  }
  params.add(std::move(p), "the id argument '" + name + "'");
}

// Each record must carry api_param_name, cli_param_name, required, help and type. The where text
// grows with the API name so errors point at the record.
void _add_parameter_options(ParamList& params, const json& records, const std::string& label,
                            bool limit_served) {
  for (const auto& record : records) {
    const std::string where = label + " parameter";
    const std::string api_name = required_text(record, "api_param_name", where);
    const std::string cli_name = required_text(record, "cli_param_name", where + " '" + api_name + "'");
    const bool required = truthy(required_key(record, "required", where + " '" + api_name + "'"));
    // help and type are only checked for presence here; their values may be null and are read
    // later through optional_text and marrick.
    required_key(record, "help", where + " '" + api_name + "'");
    required_key(record, "type", where + " '" + api_name + "'");
    // -l/--limit of a many-record read carries the request's limit; an override that
    // renames it would lose its option, default and help without a word.
    if (limit_served && api_name == "limit") {
      if (cli_name != "limit")
        throw BuildError(label + ": the 'limit' parameter of a many-record read is served by -l/--limit and "
                                 "cannot be named '--" + cli_name + "'");
      continue;
    }
    // An empty name would make the option "--".
    if (cli_name.empty()) throw BuildError(label + ": parameter '" + api_name + "' has an empty cli_param_name");

    cli::Param p;
    // The destination is the API name, so _request_params and _extra_values find each value under
    // the same key they look up.
    p.dest = api_name;
    p.names = {"--" + cli_name};
    p.default_value = get_or_null(record, "default");
    p.required = required;
    p.help = optional_text(record, "help");
    // A boolean gives an on/off pair --x/--no-x with no shown default. Other kinds get marrick's
    // type and a multiple flag when repeated, and their default is shown only when it is not null.
    if (marrick::is_boolean(record)) {
      p.kind = cli::ParamKind::FlagPair;
      p.off_names = {"--no-" + cli_name};
      p.show_default = false;
    } else {
      p.kind = cli::ParamKind::Option;
      p.type = marrick::click_type(record);
      p.multiple = marrick::is_repeated(record);
      p.show_default = !p.default_value.is_null();
    }
    params.add(std::move(p), "parameter '" + api_name + "'");
  }
}

// Without a handler nothing is checked. The handler's names must all be command destinations, and
// unless any_other_names is set, every destination must be one of its names. All mismatches go
// into one BuildError, e.g. names {a,b} against dests {fields,a} gives "it takes 'b', which the
// command does not have; it does not take 'fields'".
void check_handler(const LegacyHandler& handler, const std::vector<std::string>& dests, const std::string& label) {
  if (!handler) return;
  std::string problems;
  auto note = [&problems](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
  for (const auto& name : handler.names) {
    bool known = false;
    for (const auto& dest : dests) known = known || dest == name;
    if (!known) note("it takes '" + name + "', which the command does not have");
  }
  if (!handler.any_other_names) {
    for (const auto& dest : dests) {
      bool listed = false;
      for (const auto& name : handler.names) listed = listed || name == dest;
      if (!listed) note("it does not take '" + dest + "'");
    }
  }
  if (!problems.empty()) throw BuildError(label + ": hand-written handler does not match the command: " + problems);
}

// The handler is checked against the destinations before take() empties the list. The record,
// handler and resolver are copied into one shared Bound that every invocation's lambda reuses.
cli::CommandPtr finish(const json& operation, ParamList& params, const LegacyHandler& handler,
                       ParamsResolver resolver, BodyFn body) {
  const std::string label = label_of(operation);
  check_handler(handler, params.dests(), label);
  auto bound = std::make_shared<Bound>(Bound{operation, handler, std::move(resolver)});
  return cli::make_command(required_text(operation, "command", label), help_text(operation, label),
                           params.take(),
                           [bound, body](cli::Context& ctx, const cli::Values& values) { body(*bound, ctx, values); });
}

// --- run time -------------------------------------------------------------------

// Runs the hand-written handler in place of the generated path when there is one and
// its switch is exactly "0".
bool ran_hand_written(const Bound& bound, const char* switch_name, cli::Context& ctx,
                      const cli::Values& named) {
  // With no handler, the generated path runs whatever the switch holds.
  if (!bound.handler) return false;
  const char* value = std::getenv(switch_name);
  if (value == nullptr || std::string(value) != "0") return false;
  // The handler receives the full named values, including fields or force, which the generated
  // bodies strip out.
  bound.handler.run(ctx, named);
  return true;
}

// The invocation values: every named value except the body's own `fields` or `force`.
json invocation_values(const cli::Values& values, const char* own) {
  // A non-object value map gives {}. Only the single key named by `own` is dropped.
  json out = json::object();
  if (values.map.is_object()) {
    for (const auto& [key, value] : values.map.items()) {
      if (key != own) out[key] = value;
    }
  }
  return out;
}

// A null id becomes "" rather than the text form of null.
std::string node_text(const json& value) {
  if (value.is_null()) return "";
  return text_form(value);
}

// An empty array counts as unset only for repeated parameters; a non-repeated [] is kept and sent.
bool _is_unset(const json& parameter, const json& value) {
  if (value.is_null()) return true;
  return marrick::is_repeated(parameter) && value.is_array() && value.empty();
}

// One flat list of the items of every occurrence; none and [] give [].
json flatten(const json& value) {
  json groups = json::array();
  if (value.is_array()) {
    for (const auto& group : value) groups.push_back(group.is_array() ? group : json::array({group}));
  } else if (!value.is_null()) {
    groups.push_back(json::array({value}));
  }
  return marrick::flatten_repeated(groups);
}

// Walks only "parameters", never extra_parameters. Repeated values are flattened before the unset
// test, so an occurrence list that is all empty is dropped. Unset values are left out of the
// request rather than sent as null.
json _request_params(const json& operation, const json& values) {
  json params = json::object();
  for (const auto& parameter : operation.at("parameters")) {
    const std::string name = parameter.at("api_param_name").get<std::string>();
    json value = get_or_null(values, name);
    if (marrick::is_repeated(parameter)) value = flatten(value);
    if (_is_unset(parameter, value)) continue;
    params[name] = value;
  }
  return params;
}

// Unlike _request_params, every extra record gets a key, holding null when unset, so the resolver
// always sees each name. An absent or non-array extra_parameters gives {}.
json _extra_values(const json& operation, const json& values) {
  json extras = json::object();
  const json& records = get_or_null(operation, "extra_parameters");
  if (!records.is_array()) return extras;
  for (const auto& parameter : records) {
    const std::string name = parameter.at("api_param_name").get<std::string>();
    json value = get_or_null(values, name);
    if (marrick::is_repeated(parameter)) value = flatten(value);
    extras[name] = _is_unset(parameter, value) ? json(nullptr) : value;
  }
  return extras;
}

// The node id comes from one of three sources, tried in order: the id argument's value, then a
// named parent resolver applied to ctx.settings, then the settings key parent_context_key. Only
// the last two refuse an empty result, using the resolver's error or NO_AD_ACCOUNT_ERROR; the id
// argument path returns "" for a null value.
std::string _resolve_node_id(cli::Context& ctx, const json& operation, const json& values) {
  const json& id_argument = get_or_null(operation, "id_argument");
  if (is_nonempty_text(id_argument)) {
    return node_text(get_or_null(values, id_argument.get<std::string>()));
  }
  std::optional<std::string> node_id;
  std::string message;
  const json& resolver_name = get_or_null(operation, "parent_resolver");
  if (is_nonempty_text(resolver_name)) {
    const std::string name = resolver_name.get<std::string>();
    auto resolvers = client::get_parent_resolvers();
    auto it = resolvers.find(name);
    if (it == resolvers.end() || !it->second.resolve) {
      commands::refuse(ctx, label_of(operation) + ": no parent resolver named '" + name + "'");
    }
    node_id = it->second.resolve(ctx.settings);
    message = it->second.error;
  } else {
    const json& key = get_or_null(operation, "parent_context_key");
    if (key.is_string()) {
      const json& value = get_or_null(ctx.settings, key.get<std::string>());
      // A null setting leaves node_id empty, so the refusal below uses NO_AD_ACCOUNT_ERROR.
      if (!value.is_null()) node_id = node_text(value);
    }
    message = client::NO_AD_ACCOUNT_ERROR;
  }
  if (!node_id || node_id->empty()) commands::refuse(ctx, message);
  return *node_id;
}

// The node id and, for a read given its parent argument, a copy owned by the parent's type.
std::pair<std::string, std::optional<json>> _read_node(cli::Context& ctx, const json& operation,
                                                       const json& values) {
  // A read given its parent positional targets that value. The request copy swaps in the parent's
  // owner and leaves the caller's record untouched. Otherwise the id is resolved as usual and no
  // copy is returned, so read_body uses the operation itself.
  const json& parent = get_or_null(operation, "parent_argument");
  if (is_set_map(parent)) {
    // build_read_command required "name" to be text, so get<std::string> cannot meet a non-string
    // here.
    const json& value = get_or_null(values, get_or_null(parent, "name").get<std::string>());
    if (commands::present(value)) {
      json request = operation;
      request["owner"] = get_or_null(parent, "owner");
      return {node_text(value), std::move(request)};
    }
  }
  return {_resolve_node_id(ctx, operation, values), std::nullopt};
}

// The one-line report of reads, read-backs and confirmation reads.
[[noreturn]] void _api_error(cli::Context& ctx, const TrellanRequestError& error) {
  commands::api_error(ctx, error);
}

// Writes and deletes add the API's user message on a second line.
[[noreturn]] void _write_api_error(cli::Context& ctx, const TrellanRequestError& error) {
  commands::api_error_with_user_message(ctx, error);
}

// An empty or non-array answer gives {}, so later lookups such as "id" simply find nothing.
json first_record(const json& data) {
  if (data.is_array() && !data.empty()) return data.front();
  return json::object();
}

// A GET of the node itself with the request record; the first record of the answer, or
// the one-line report and status 4.
json read_node_record(cli::Context& ctx, json request, const std::string& node_id,
                      const std::vector<std::string>& fields) {
  request["method"] = "GET";
  request["endpoint"] = nullptr;
  try {
    return first_record(executor::execute_operation(request, node_id, fields));
  } catch (const TrellanRequestError& error) {
    _api_error(ctx, error);
  }
}

// The copy's owner becomes refetch_as, so the created or updated node is read back as that type.
json _read_back(cli::Context& ctx, const json& operation, const std::string& node_id,
                const std::vector<std::string>& fields) {
  json request = operation;
  request["owner"] = get_or_null(operation, "refetch_as");
  return read_node_record(ctx, std::move(request), node_id, fields);
}

// Without confirm_fields no request is made and {} is returned. Otherwise only those fields are
// read, and a failure ends the command with the one-line report.
json _describe_target(cli::Context& ctx, const json& operation, const std::string& node_id) {
  const std::vector<std::string> fields = text_list(get_or_null(operation, "confirm_fields"));
  if (fields.empty()) return json::object();
  return read_node_record(ctx, operation, node_id, fields);
}

// Later sources overwrite earlier keys; a non-object source is ignored.
void merge_into(json& target, const json& source) {
  if (!source.is_object()) return;
  for (const auto& [key, value] : source.items()) target[key] = value;
}

// The --fields names when it names any (also returned first), else the default fields.
std::pair<std::optional<std::vector<std::string>>, std::vector<std::string>> choose_fields(
    const json& operation, const cli::Values& named) {
  // An empty --fields list counts as not given. The first element then stays nullopt, so columns
  // fall back to the record's defaults.
  auto given = output::parse_fields(named["fields"]);
  if (given && !given->empty()) return {given, *given};
  return {std::nullopt, text_list(get_or_null(operation, "default_fields"))};
}

// Order of work: the hand-written switch, the fields, the node and any parent-owned request, the
// request parameters, one execute call, then rendering every returned record.
void read_body(const Bound& bound, cli::Context& ctx, const cli::Values& named) {
  if (ran_hand_written(bound, READS_SWITCH, ctx, named)) return;
  const json& operation = bound.operation;
  const auto [field_override, requested] = choose_fields(operation, named);
  const json values = invocation_values(named, "fields");

  auto [node_id, parent_request] = _read_node(ctx, operation, values);
  json params = _request_params(operation, values);
  const bool many = get_or_null(operation, "return_cardinality") == "many";
  // Many-record reads put the -l/--limit value under "limit", replacing anything _request_params
  // may have placed there.
  if (many) params["limit"] = get_or_null(values, "limit");

  json data;
  try {
    data = executor::execute_operation(parent_request ? *parent_request : operation, node_id, requested, params);
  } catch (const TrellanRequestError& error) {
    _api_error(ctx, error);
  }

  std::optional<std::vector<std::string>> columns;
  // --fields names become the columns. Otherwise an array default_columns is used as given.
  // Without one, columns stay nullopt and render chooses.
  if (field_override) {
    columns = field_override;
  } else if (get_or_null(operation, "default_columns").is_array()) {
    columns = text_list(operation.at("default_columns"));  // an empty list stays empty
  }
  output::render(ctx, std::move(data), output::output_format(ctx), columns);
}

// Order of work: request parameters, the resolver (which may change params in place using the
// extras), the node id, the write, the success message, an optional read-back, then rendering the
// one record.
void write_body(const Bound& bound, cli::Context& ctx, const cli::Values& named) {
  if (ran_hand_written(bound, WRITES_SWITCH, ctx, named)) return;
  const json& operation = bound.operation;
  const auto [field_override, requested] = choose_fields(operation, named);
  const json values = invocation_values(named, "fields");

  json params = _request_params(operation, values);
  // The resolver's refusals come before a missing node id.
  if (bound.resolver) {
    const json extras = _extra_values(operation, values);
    bound.resolver(ctx, params, extras);
  }
  const std::string node_id = _resolve_node_id(ctx, operation, values);

  json data;
  try {
    data = executor::execute_operation(operation, node_id, requested, params);
  } catch (const TrellanRequestError& error) {
    _write_api_error(ctx, error);
  }

  json record = first_record(data);
  const json& tmpl = get_or_null(operation, "success_message");
  // The template values are merged in order: the id argument, then the request params, then the
  // returned record, with later keys winning. For example, "Created {name} ({id})" with params
  // {name:"x"} and record {id:"5"} gives "Created x (5)".
  if (is_nonempty_text(tmpl)) {
    json merged = json::object();
    const json& id_argument = get_or_null(operation, "id_argument");
    if (is_nonempty_text(id_argument)) {
      const std::string name = id_argument.get<std::string>();
      merged[name] = get_or_null(values, name);
    }
    merge_into(merged, params);
    merge_into(merged, record);
    output::echo_success(ctx, _SafeFormatValues(merged).format(tmpl.get<std::string>()));
  }

  const json& refetch_as = get_or_null(operation, "refetch_as");
  // A read-back happens only when refetch_as is set and the returned record has a truthy id. The
  // re-read record replaces the returned one entirely, and a failure here uses the one-line
  // report, not the write's two-line one.
  if (is_nonempty_text(refetch_as)) {
    const json& id = get_or_null(record, "id");
    if (truthy(id)) record = _read_back(ctx, operation, text_form(id), requested);
  }

  std::optional<std::vector<std::string>> columns;
  // Unlike read_body, an empty default_columns leaves columns as nullopt.
  if (field_override) {
    columns = field_override;
  } else {
    std::vector<std::string> defaults = text_list(get_or_null(operation, "default_columns"));
    if (!defaults.empty()) columns = std::move(defaults);
  }
  output::render(ctx, json::array({std::move(record)}), output::output_format(ctx), columns);
}

// Order of work: the node id, a read of the confirm fields, confirmation unless --force, the
// delete, then the success message.
void delete_body(const Bound& bound, cli::Context& ctx, const cli::Values& named) {
  if (ran_hand_written(bound, WRITES_SWITCH, ctx, named)) return;
  const json& operation = bound.operation;
  const bool force = truthy(named["force"]);
  const json values = invocation_values(named, "force");

  const std::string node_id = _resolve_node_id(ctx, operation, values);
  // Read even with --force: a node that cannot be read cannot be deleted either.
  const json record = _describe_target(ctx, operation, node_id);
  // The invocation values are merged after the read record, so a typed value overrides a field of
  // the same name.
  json merged = json::object();
  merge_into(merged, record);
  merge_into(merged, values);
  const _SafeFormatValues template_values(merged);

  // A missing "confirm" key gives an empty prompt text.
  if (!force) cli::confirm(ctx, template_values.format(optional_text(operation, "confirm")), true);

  try {
    // No fields are requested and the answer is not used.
    executor::execute_operation(operation, node_id, {});
  } catch (const TrellanRequestError& error) {
    _write_api_error(ctx, error);
  }

  const json& tmpl = get_or_null(operation, "success_message");
  // The message uses the same values as the prompt, i.e. the target as read before it was deleted.
  if (is_nonempty_text(tmpl)) output::echo_success(ctx, template_values.format(tmpl.get<std::string>()));
}

// A missing or empty params_resolver name gives a null resolver. A name that is unregistered, or
// registered as empty, throws ResolverLookupError worded with the operation_id, or BuildError when
// operation_id is not text.
ParamsResolver _params_resolver(const json& operation, const Resolvers& resolvers) {
  const json& name = get_or_null(operation, "params_resolver");
  if (!is_nonempty_text(name)) return nullptr;
  const std::string key = name.get<std::string>();
  auto it = resolvers.find(key);
  if (it == resolvers.end() || !it->second) {
    const json& id = get_or_null(operation, "operation_id");
    if (!id.is_string()) throw BuildError(label_of(operation) + ": missing key 'operation_id'");
    throw ResolverLookupError(id.get<std::string>() + ": no params resolver registered for '" + key + "'");
  }
  return it->second;
}

// With must_exist false, an absent or null key yields one shared static empty array. A present key
// must otherwise hold a list.
const json& parameter_list(const json& operation, const std::string& key, bool must_exist) {
  static const json empty = json::array();
  const std::string label = label_of(operation);
  if (!must_exist && (!operation.contains(key) || operation.at(key).is_null())) return empty;
  const json& list = required_key(operation, key, label);
  if (!list.is_array()) throw BuildError(label + ": '" + key + "' is not a list");
  return list;
}

// What every builder does first: the record must name the command and its help.
ParamList open_command(const json& operation, const std::string& label) {
  required_text(operation, "command", label);
  help_text(operation, label);
  return ParamList(label);
}

}  // namespace

// Parameters are added in this order: --fields, the id argument, the parent positional,
// -l/--limit, then the record's parameters. On a clash, the earlier of these is the one named
// second in the error.
cli::CommandPtr build_read_command(const json& operation, const LegacyHandler& legacy_handler) {
  const std::string label = label_of(operation);
  ParamList params = open_command(operation, label);
  params.add(fields_option(), "--fields");
  _add_node_id_parameter(params, operation);

  const json& parent = get_or_null(operation, "parent_argument");
  if (is_set_map(parent)) {
    cli::Param p;
    p.kind = cli::ParamKind::Positional;
    const std::string name = required_text(parent, "name", label + " parent_argument");
    p.dest = name;
    p.type = cli::text_type();
    params.add(std::move(p), "the parent argument '" + name + "'");
  }

  // return_cardinality must be present; any value other than "many" makes a single-record read.
  const bool many = required_key(operation, "return_cardinality", label) == "many";
  if (many) {
    // limit_help must be present even though a null value gives empty help text.
    required_key(operation, "limit_help", label);
    params.add(commands::limit_option(optional_text(operation, "limit_help"), DEFAULT_LIMIT),
               "-l/--limit");
  }

  _add_parameter_options(params, parameter_list(operation, "parameters", true), label, many);
  return finish(operation, params, legacy_handler, nullptr, read_body);
}

namespace {

// Extras are added as options, so their names and destinations are claimed and handler-checked
// like any other parameter. Only "parameters" reach the request; extras go to the resolver.
cli::CommandPtr build_write(const json& operation, const LegacyHandler& legacy_handler, ParamsResolver resolver) {
  const std::string label = label_of(operation);
  ParamList params = open_command(operation, label);
  params.add(fields_option(), "--fields");
  _add_node_id_parameter(params, operation);

  // This is a copy, so appending extras leaves the record's own list unchanged.
  json records = parameter_list(operation, "parameters", true);
  for (const auto& extra : parameter_list(operation, "extra_parameters", false)) records.push_back(extra);
  _add_parameter_options(params, records, label, false);
  return finish(operation, params, legacy_handler, std::move(resolver), write_body);
}

// A command named now and built whole when first used (see Command::load).
cli::CommandPtr deferred(const quillon::OperationRef& operation,
                         std::function<cli::CommandPtr(const json&)> build) {
  // With no command name, or a ref that is not packed, the command is built at once, so every
  // build error surfaces here.
  const std::optional<std::string> name = operation.command();
  // A manifest given whole (tests, tools) is built whole: every build failure at load. The
  // packaged one is checked whole by a test of every group's commands.
  if (!name || !operation.packed()) return build(operation.record());
  // The placeholder carries only the name: empty help, no params and a null body. The loader later
  // copies help, params and body from a full build, so build errors then surface on first use.
  auto command = cli::make_command(*name, "", {}, nullptr);
  command->loader = [operation, build = std::move(build)](cli::Command& self) {
    cli::CommandPtr built = build(operation.record());
    self.help = std::move(built->help);
    self.params = std::move(built->params);
    self.body = std::move(built->body);
  };
  return command;
}

}  // namespace

cli::CommandPtr build_write_command(const json& operation, const LegacyHandler& legacy_handler,
                                    const Resolvers& resolvers) {
  // The resolver is looked up before the record is checked, so a missing resolver fails first.
  ParamsResolver resolver = _params_resolver(operation, resolvers);
  return build_write(operation, legacy_handler, std::move(resolver));
}

cli::CommandPtr build_read_command(const quillon::OperationRef& operation, const LegacyHandler& legacy_handler) {
  return deferred(operation, [legacy_handler](const json& record) {
    return build_read_command(record, legacy_handler);
  });
}

cli::CommandPtr build_write_command(const quillon::OperationRef& operation, const LegacyHandler& legacy_handler,
                                    const Resolvers& resolvers) {
  // The resolver is looked up before anything else, as for a whole build.
  ParamsResolver resolver;
  // A registered non-empty resolver is taken straight from the ref's name. Otherwise
  // _params_resolver runs on the full record and throws.
  if (const auto name = operation.params_resolver(); name && !name->empty()) {
    auto it = resolvers.find(*name);
    // A missing one fails with the record's own words.
    resolver = it != resolvers.end() && it->second ? it->second : _params_resolver(operation.record(), resolvers);
  }
  return deferred(operation, [legacy_handler, resolver](const json& record) {
    return build_write(record, legacy_handler, resolver);
  });
}

// The record is built only when the ref is unpacked or the command is first used.
cli::CommandPtr build_delete_command(const quillon::OperationRef& operation, const LegacyHandler& legacy_handler) {
  return deferred(operation, [legacy_handler](const json& record) {
    return build_delete_command(record, legacy_handler);
  });
}

// A delete gets -f/--force instead of --fields, never a resolver, and no extra_parameters.
cli::CommandPtr build_delete_command(const json& operation, const LegacyHandler& legacy_handler) {
  const std::string label = label_of(operation);
  ParamList params = open_command(operation, label);
  params.add(commands::force_option(), "-f/--force");
  _add_node_id_parameter(params, operation);
  _add_parameter_options(params, parameter_list(operation, "parameters", true), label, false);
  return finish(operation, params, legacy_handler, nullptr, delete_body);
}

// --- template values --------------------------------------------------------------

_SafeFormatValues::_SafeFormatValues(const json& values)
    : values_(values.is_object() ? values : json::object()) {}

// A missing key gives "" rather than an error; present values go through text_form.
std::string _SafeFormatValues::lookup(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return "";
  return text_form(*it);
}

// "{{" gives "{" and "}}" gives "}"; a lone "}" is kept. "{name}", "{name!r}" and "{name:>5}" all
// give the value of name. For example, "Deleted {name} {{x}}" with name "a" gives "Deleted a {x}".
std::string _SafeFormatValues::format(const std::string& tmpl) const {
  std::string out;
  const size_t n = tmpl.size();
  size_t i = 0;
  while (i < n) {
    const char c = tmpl[i];
    if (c == '{') {
      if (i + 1 < n && tmpl[i + 1] == '{') {
        out += '{';
        i += 2;
        continue;
      }
      // The first "}" closes the field, so "{a{b}" looks up "a{b", which gives "" unless such a
      // key exists.
      const size_t close = tmpl.find('}', i + 1);
      if (close == std::string::npos) {  // an unclosed brace stays as written
        out.append(tmpl, i, std::string::npos);
        break;
      }
      std::string name = tmpl.substr(i + 1, close - i - 1);
      // Plain names only: a conversion or format suffix after the name is ignored.
      const size_t spec = name.find_first_of("!:");
      if (spec != std::string::npos) name.resize(spec);
      out += lookup(name);
      i = close + 1;
    } else if (c == '}') {
      out += '}';
      // A doubled "}}" is consumed as a pair; a single "}" advances one character.
      i += (i + 1 < n && tmpl[i + 1] == '}') ? 2 : 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace orvex::brenlow
