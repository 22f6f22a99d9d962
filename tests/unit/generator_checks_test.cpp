// The manifest builder and its operation, parameter and template checks, as tables of
// policies and the exact message each one fails with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvex/autogen/generator.h"
#include "orvex/autogen/model.h"

namespace {

using namespace orvex::autogen;
using orvex::json;

// A small schema built so each check has something to hit. AdAccount carries edges: campaigns for
// list and create, ads, and adsets returning a bare Object. Campaign carries the node get, update
// and delete, Ad has a node get, and Targeting exists only as a named type with no fields or
// operations.
ApiSchema test_schema() {
  // Holds one parameter of each type shape the builder tells apart: scalar, enum, list, list of
  // enum, list of list, map forms, named type and Object. It also holds a bool the schema marks
  // required, to reach the tri-state rule, and two parameters named dup that differ in type and
  // required flag.
  std::vector<ParameterSpec> create_params = {
      ParameterSpec("name", "string", true),
      ParameterSpec("status", "Campaign_status", false),
      ParameterSpec("daily_budget", "int", false),
      ParameterSpec("special_ad_categories", "list<string>", false),
      ParameterSpec("is_on", "bool", false),
      ParameterSpec("must_flag", "bool", true),
      ParameterSpec("tags", "list<bool>", false),
      ParameterSpec("targeting", "Targeting", false),
      ParameterSpec("targets", "list<Targeting>", false),
      ParameterSpec("spec", "Object", false),
      ParameterSpec("m", "map", false),
      ParameterSpec("opts", "map<string, int>", false),
      ParameterSpec("mapping", "mapping", false),
      ParameterSpec("nested", "list<list<string>>", false),
      ParameterSpec("statuses", "list<Campaign_status>", false),
      ParameterSpec("dup", "string", false),
      ParameterSpec("dup", "int", true),
  };
  std::vector<ResourceSpec> resources = {
      ResourceSpec("Ad", {FieldSpec("id", "string"), FieldSpec("name", "string")},
                   {OperationSpec("Ad:GET:#get", "Ad", "GET", std::nullopt, "Ad", {})}),
      ResourceSpec("AdAccount", {FieldSpec("id", "string"), FieldSpec("name", "string"), FieldSpec("account_status", "int")},
                   {OperationSpec("AdAccount:GET:campaigns", "AdAccount", "GET", std::string("campaigns"), "Campaign",
                                  {ParameterSpec("effective_status", "list<string>", false)}),
                    OperationSpec("AdAccount:POST:campaigns", "AdAccount", "POST", std::string("campaigns"), "Object",
                                  create_params),
                    OperationSpec("AdAccount:GET:ads", "AdAccount", "GET", std::string("ads"), "Ad", {}),
                    OperationSpec("AdAccount:GET:adsets", "AdAccount", "GET", std::string("adsets"), "Object", {})}),
      ResourceSpec("Campaign",
                   {FieldSpec("id", "string"), FieldSpec("name", "string"), FieldSpec("status", "string"),
                    FieldSpec("daily_budget", "int")},
                   {OperationSpec("Campaign:GET:#get", "Campaign", "GET", std::nullopt, "Campaign", {}),
                    OperationSpec("Campaign:POST:#update", "Campaign", "POST", std::nullopt, "Object",
                                  {ParameterSpec("name", "string", false), ParameterSpec("status", "Campaign_status", false)}),
                    OperationSpec("Campaign:DELETE:#delete", "Campaign", "DELETE", std::nullopt, "Object", {})}),
      ResourceSpec("Targeting", {}, {}),
  };
  // Campaign_status is declared as ACTIVE, PAUSED, DELETED. Refusals print the enum sorted, while
  // parameter records keep this declared order.
  return ApiSchema("v24.0", resources, {{"Campaign_status", {"ACTIVE", "PAUSED", "DELETED"}}});
}

// Built once on the first call and then shared by every test; no test changes it.
const ApiSchema& schema() {
  static const ApiSchema s = test_schema();
  return s;
}

// Turns build_manifest into one comparable string: the exception text, or "(passed)" when it
// returns. The third argument only becomes input_sha256 in the manifest.
std::string build_error(const json& policy) {
  try {
    build_manifest(schema(), policy, "digest");
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(passed)";
}

// Policy with one operation; `extra` keys are merged over a minimal valid overlay.
json one(const std::string& id, const json& extra) {
  // resource and command are the two keys every overlay must hold as strings.
  json overlay = {{"resource", "r"}, {"command", "c"}};
  // A DELETE overlay without a confirmation prompt is refused, so one() supplies a prompt for any
  // delete id; this lets rows reach the later delete checks.
  if (id.find(":DELETE:") != std::string::npos) overlay["confirm"] = "Delete?";
  // Extra keys overwrite the defaults. So {"confirm", nullptr} leaves a null prompt rather than
  // removing the key, and {"resource", ""} replaces the default resource.
  for (const auto& item : extra.items()) overlay[item.key()] = item.value();
  return json{{"operations", {{id, overlay}}}};
}

// The resource list exactly as refusals print it: sorted, single-quoted and comma-separated inside
// brackets.
const char* const RESOURCES = "['Ad', 'AdAccount', 'Campaign', 'Targeting']";
// Operation ids from test_schema, named for the role each plays in the tables.
const char* const CREATE = "AdAccount:POST:campaigns";
const char* const LIST = "AdAccount:GET:campaigns";
const char* const GET = "Campaign:GET:#get";
const char* const UPDATE = "Campaign:POST:#update";
const char* const DEL = "Campaign:DELETE:#delete";

// A table row: a policy and the exact text build_error must return for it.
struct Case {
  const char* name;
  json policy;
  std::string message;  // "(passed)" when the policy is valid
};

// Every row runs on a fresh build, so rows stay independent; a mismatch reports the row name.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(build_error(c.policy), c.message) << c.name;
}

// Top-level overlay checks. An absent operations key is valid and builds nothing, but a null or
// array value is refused. Ids are visited in code-point order, so with GET's bad overlay 5 and an
// unknown AdAccount id both present, the unknown id is reported, because "A" sorts before "C".
// Within an overlay, resource is checked before command, and default_columns before
// default_fields.
TEST(GeneratorBuilder, OverlayAsAWholeTable) {
  // Unknown field names are reported sorted and once each: zz, budget, zz and id checked against
  // Campaign give ['budget', 'zz'], because id is a Campaign field.
  std::string g = "policy.operations.Campaign:GET:#get";
  // Duplicates are detected on the pair of resource and command, so list under resources a and b
  // passes. With refetch_as Campaign, id and name pass as default fields, yet an unknown name is
  // still reported "for Object", the return type. An empty string in default_columns counts as an
  // unknown field.
  run_cases({
      {"no operations", json::object(), "(passed)"},
      {"operations null", json{{"operations", nullptr}}, "policy.operations: expected an object"},
      {"operations array", json{{"operations", json::array()}}, "policy.operations: expected an object"},
      {"unknown id", one("AdAccount:GET:foo", {}), "policy.operations: unknown operation 'AdAccount:GET:foo'"},
      {"first failing id in code-point order",
       json{{"operations", {{GET, 5}, {"AdAccount:GET:zzz", json::object()}}}},
       "policy.operations: unknown operation 'AdAccount:GET:zzz'"},
      {"overlay not an object", json{{"operations", {{GET, 5}}}}, g + ": expected an object"},
      {"empty resource", one(GET, {{"resource", ""}}), g + ".resource: expected a string"},
      {"resource before command", json{{"operations", {{GET, json::object()}}}}, g + ".resource: expected a string"},
      {"command missing", json{{"operations", {{GET, {{"resource", "r"}}}}}}, g + ".command: expected a string"},
      {"command number", one(GET, {{"command", 3}}), g + ".command: expected a string"},
      {"duplicate command on the later id",
       json{{"operations", {{UPDATE, {{"resource", "campaign"}, {"command", "list"}}},
                            {GET, {{"resource", "campaign"}, {"command", "list"}}}}}},
       "policy.operations: duplicate command campaign list"},
      {"same command in two resources",
       json{{"operations", {{UPDATE, {{"resource", "a"}, {"command", "list"}}}, {GET, {{"resource", "b"}, {"command", "list"}}}}}},
       "(passed)"},
      {"columns reported before fields", one(GET, {{"default_columns", 5}, {"default_fields", 5}}),
       g + ".default_columns: expected an array of strings"},
      {"fields null", one(GET, {{"default_fields", nullptr}}), g + ".default_fields: expected an array of strings"},
      {"fields holding a number", one(GET, {{"default_fields", {"id", 1}}}), g + ".default_fields: expected an array of strings"},
      {"unknown fields sorted and distinct", one(GET, {{"default_fields", {"zz", "budget", "zz", "id"}}}),
       g + ".default_fields: unknown fields ['budget', 'zz'] for Campaign"},
      {"refetched type named by return type", one(UPDATE, {{"refetch_as", "Campaign"}, {"default_fields", {"nope"}}}),
       "policy.operations.Campaign:POST:#update.default_fields: unknown fields ['nope'] for Object"},
      {"Object has no fields", one(UPDATE, {{"default_columns", {"id"}}}),
       "policy.operations.Campaign:POST:#update.default_columns: unknown fields ['id'] for Object"},
      {"repeated known field", one(GET, {{"default_fields", {"id", "id"}}, {"default_columns", {""}}}),
       g + ".default_columns: unknown fields [''] for Campaign"},
  });
}

// Rules for refetch_as, id_help and confirm_fields. A null refetch_as counts as absent; any other
// value must name a resource, printed bare when it is not a string (5) and quoted when it is
// ('Nope'). refetch_as is refused unless the return type is a bare Object. A bare Object with
// non-empty default_fields needs refetch_as, for reads as well as writes, while an empty list
// needs nothing.
TEST(GeneratorChecks, ReadBackIdHelpAndConfirmFieldsTable) {
  std::string u = "policy.operations.Campaign:POST:#update";
  // A non-empty id_help needs an id_argument, while an empty one passes without it. confirm_fields
  // are checked against the owning resource, which is AdAccount for LIST: id passes, while status
  // and daily_budget, fields only of the returned Campaign, are reported sorted.
  run_cases({
      {"refetch null is absent", one(UPDATE, {{"refetch_as", nullptr}}), "(passed)"},
      {"refetch number", one(UPDATE, {{"refetch_as", 5}}),
       u + ".refetch_as: unknown resource 5, expected one of " + RESOURCES},
      {"refetch unknown", one(UPDATE, {{"refetch_as", "Nope"}}),
       u + ".refetch_as: unknown resource 'Nope', expected one of " + RESOURCES},
      {"refetch on a named return type", one(GET, {{"refetch_as", "Ad"}}),
       "policy.operations.Campaign:GET:#get.refetch_as: only needed when the operation returns a bare Object, but "
       "Campaign:GET:#get returns Campaign"},
      {"bare Object with default fields", one(UPDATE, {{"default_fields", {"id"}}}),
       u + ".refetch_as: this operation returns a bare Object, so default_fields can only be read back from the "
           "written node \u2014 name its type here"},
      {"bare Object read with default fields", one("AdAccount:GET:adsets", {{"default_fields", {"id"}}}),
       "policy.operations.AdAccount:GET:adsets.refetch_as: this operation returns a bare Object, so default_fields "
       "can only be read back from the written node \u2014 name its type here"},
      {"bare Object with empty default fields", one(UPDATE, {{"default_fields", json::array()}}), "(passed)"},
      {"valid refetch", one(UPDATE, {{"refetch_as", "Campaign"}, {"default_fields", {"id", "name"}}}), "(passed)"},
      {"empty id_help without id_argument", one(GET, {{"id_help", ""}}), "(passed)"},
      {"id_help without id_argument", one(LIST, {{"id_help", "The account."}}),
       "policy.operations.AdAccount:GET:campaigns.id_help: there is no id_argument to describe"},
      {"id_help on an edge", one(LIST, {{"id_help", "The account."}, {"id_argument", "account_id"}}), "(passed)"},
      {"confirm_fields null", one(DEL, {{"confirm_fields", nullptr}}),
       "policy.operations.Campaign:DELETE:#delete.confirm_fields: expected an array of strings"},
      {"confirm_fields number", one(DEL, {{"confirm_fields", {1}}}),
       "policy.operations.Campaign:DELETE:#delete.confirm_fields: expected an array of strings"},
      {"confirm field of the return type only", one(LIST, {{"confirm_fields", {"status", "id", "daily_budget"}}}),
       "policy.operations.AdAccount:GET:campaigns.confirm_fields: unknown fields ['daily_budget', 'status'] for AdAccount"},
  });
  // On the node read GET, id_help is refused even beside an id_argument, unlike on the edge read
  // LIST. Only the location prefix is pinned, so the reason that follows it can change.
  EXPECT_EQ(build_error(one(GET, {{"id_help", "x"}, {"id_argument", "campaign_id"}})).rfind(
                "policy.operations.Campaign:GET:#get.id_help: ", 0),
            0u);
}

TEST(GeneratorChecks, ResolversConfirmationAndTemplatesTable) {
  // In success_message templates, doubled braces are literal. A conversion (!r) and a format spec
  // after ':' are dropped, along with any field nested in the spec. An empty or digit name is
  // unknown, and dotted or indexed names are kept whole. Available names are the id_argument, id,
  // success, exposed parameters and the fields of refetch_as, but not the owner's fields or extra
  // flags.
  std::string g = "policy.operations.Campaign:GET:#get";
  std::string d = "policy.operations.Campaign:DELETE:#delete";
  // The nine params resolvers across all command modules, sorted. Any of them is accepted on any
  // operation, as the campaign_create row on a Campaign read shows. A non-string value such as
  // false prints as False.
  std::string params = "['ad_create', 'ad_update', 'adset_create', 'adset_update', 'campaign_create', "
                       "'campaign_update', 'catalog_update', 'product_item_update', 'product_set_update']";
  // Built by hand because one() would add a real confirm key. The misspelt key is not rejected, so
  // the prompt counts as missing.
  json del_no_confirm = {{"operations", {{DEL, {{"resource", "r"}, {"command", "c"}, {"confrim", "Delete?"}}}}}};
  // parent_resolver is checked before params_resolver. confirm is refused on any non-DELETE
  // operation, even as an empty string, because its presence is what counts. On a DELETE, a
  // missing or null prompt gets one refusal and an empty prompt another. Unknown placeholders are
  // listed sorted, and confirm may name confirm_fields and the id_argument.
  run_cases({
      {"parent resolver unknown", one(GET, {{"parent_resolver", "page_id"}}),
       g + ".parent_resolver: unknown parent_resolver 'page_id', expected one of ['ad_account_id', 'business_id']"},
      {"parent before params resolver", one(GET, {{"parent_resolver", 1}, {"params_resolver", 1}}),
       g + ".parent_resolver: unknown parent_resolver 1, expected one of ['ad_account_id', 'business_id']"},
      {"params resolver false", one(GET, {{"params_resolver", false}}),
       g + ".params_resolver: unknown params_resolver False, expected one of " + params},
      {"params resolver null passes", one(GET, {{"params_resolver", nullptr}, {"parent_resolver", nullptr}}), "(passed)"},
      {"any module's resolver passes", one(GET, {{"params_resolver", "campaign_create"}, {"parent_resolver", "business_id"}}), "(passed)"},
      {"confirm on a read", one(GET, {{"confirm", ""}}),
       g + ".confirm: only valid on a DELETE operation, but Campaign:GET:#get is GET"},
      {"confirm on a write", one(UPDATE, {{"confirm", "Sure?"}}),
       "policy.operations.Campaign:POST:#update.confirm: only valid on a DELETE operation, but Campaign:POST:#update is POST"},
      {"delete with misspelt confirm", del_no_confirm, d + ".confirm: a DELETE operation must define a confirmation prompt"},
      {"delete with null confirm", one(DEL, {{"confirm", nullptr}}), d + ".confirm: a DELETE operation must define a confirmation prompt"},
      {"delete with empty confirm", one(DEL, {{"confirm", ""}}), d + ".confirm: expected a non-empty string"},
      {"confirm placeholder unknown", one(DEL, {{"confirm", "Delete {nope} {name} {aa}?"}}),
       d + ".confirm: unknown placeholders ['aa', 'name', 'nope']"},
      {"confirm fields are available", one(DEL, {{"confirm", "Delete {name} ({campaign_id})?"}, {"confirm_fields", {"name"}},
                                                 {"id_argument", "campaign_id"}}), "(passed)"},
      {"success message empty", one(GET, {{"success_message", ""}}), g + ".success_message: expected a non-empty string"},
      {"success message number", one(GET, {{"success_message", 5}}), g + ".success_message: expected a non-empty string"},
      {"doubled braces make no placeholder", one(GET, {{"success_message", "{{nope}} }}"}}), "(passed)"},
      {"conversion and spec count the name only", one(GET, {{"success_message", "{id!r:>10} {success:{nope}}"}}), "(passed)"},
      {"empty placeholder", one(GET, {{"success_message", "x {} y"}}), g + ".success_message: unknown placeholders ['']"},
      {"digit placeholder", one(GET, {{"success_message", "{0}"}}), g + ".success_message: unknown placeholders ['0']"},
      {"dotted placeholder", one(GET, {{"success_message", "{id.x} {id[a:b}]}"}}),
       g + ".success_message: unknown placeholders ['id.x', 'id[a:b}]']"},
      {"available names", one(CREATE, {{"success_message", "{campaign_id} {id} {success} {status} {daily_budget}"},
                                        {"id_argument", "campaign_id"}, {"exposed_parameters", {"status"}},
                                        {"refetch_as", "Campaign"}}), "(passed)"},
      {"owner fields are not available", one(CREATE, {{"success_message", "{account_status}"}}),
       "policy.operations.AdAccount:POST:campaigns.success_message: unknown placeholders ['account_status']"},
      {"extra flag is not available",
       one(CREATE, {{"success_message", "{flag}"}, {"params_resolver", "campaign_create"}, {"extra_parameters", {{"flag", json::object()}}}}),
       "policy.operations.AdAccount:POST:campaigns.success_message: unknown placeholders ['flag']"},
      {"rendered type fields are available", one(UPDATE, {{"success_message", "{daily_budget}"}, {"refetch_as", "Campaign"}}), "(passed)"},
  });
}

// A malformed template fails inside _template_field_names with a TemplateError. build_manifest
// passes that text on unchanged, with no policy.operations location in front of it.
TEST(GeneratorChecks, MalformedTemplatesFailInTheParserWithoutLocation) {
  const std::pair<const char*, const char*> cases[] = {
      {"a } b", "Single '}' encountered in format string"},
      {"a {", "Single '{' encountered in format string"},
      {"{id", "expected '}' before end of string"},
      {"{a{b}", "unexpected '{' in field name"},
      {"{id[x}", "expected '}' before end of string"},
      {"{id!}", "unmatched '{' in format spec"},
      {"{id!rx}", "expected ':' after conversion specifier"},
      {"{id!", "end of string while looking for conversion specifier"},
      {"{id:{x}", "unmatched '{' in format spec"},
  };
  // Each template is checked twice: directly against the parser, where acceptance is itself a
  // failure, and through a success_message overlay on GET.
  for (const auto& [tmpl, message] : cases) {
    try {
      _template_field_names(tmpl);
      ADD_FAILURE() << tmpl << " was accepted";
    } catch (const TemplateError& e) {
      EXPECT_EQ(std::string(e.what()), message) << tmpl;
    }
    EXPECT_EQ(build_error(one(GET, {{"success_message", tmpl}})), message) << tmpl;
  }
  // Names come back in order of appearance. {{b}} is literal, !s and the spec :{e} are stripped
  // without e being listed, the index in f[g] stays, and the empty name is kept.
  EXPECT_EQ(_template_field_names("{a} {{b}} {c!s} {d:{e}} {f[g]} {}"),
            (std::vector<std::string>{"a", "c", "d", "f[g]", ""}));
}

// Exposed parameters and overrides. exposed_parameters must be an array of strings, and its
// unknown names come back sorted and distinct, ['aa', 'nope']. An override is allowed only for an
// exposed parameter.
TEST(GeneratorParams, ExposedParametersAndOverridesTable) {
  std::string c = "policy.operations.AdAccount:POST:campaigns";
  std::string o = c + ".parameter_overrides";
  // A bool cannot be required, whether an override sets required to true or a truthy string, or
  // the schema marks it required and no override sets false. A list of bool may be required.
  // choices must be a non-empty array of non-empty strings, compared case-sensitively to the enum.
  // Each bad value is reported as often as it appears ('X', 'X'), the enum is listed sorted, and a
  // list of enum is checked against its element enum.
  run_cases({
      {"exposed null", one(CREATE, {{"exposed_parameters", nullptr}}), c + ".exposed_parameters: expected an array of strings"},
      {"exposed text", one(CREATE, {{"exposed_parameters", "name"}}), c + ".exposed_parameters: expected an array of strings"},
      {"exposed number", one(CREATE, {{"exposed_parameters", {"name", 1}}}), c + ".exposed_parameters: expected an array of strings"},
      {"exposed unknown", one(CREATE, {{"exposed_parameters", {"nope", "name", "nope", "aa"}}}),
       c + ".exposed_parameters: unknown parameters ['aa', 'nope']"},
      {"overrides without exposure", one(CREATE, {{"parameter_overrides", {{"name", json::object()}}}}),
       o + ": parameters are not exposed ['name']"},
      {"overrides null", one(CREATE, {{"parameter_overrides", nullptr}}), o + ": expected an object"},
      {"override entry text", one(CREATE, {{"exposed_parameters", {"name"}}, {"parameter_overrides", {{"name", "x"}}}}),
       o + ".name: expected an object"},
      {"bool required by override", one(CREATE, {{"exposed_parameters", {"is_on"}}, {"parameter_overrides", {{"is_on", {{"required", true}}}}}}),
       o + ".is_on.required: boolean parameters are tri-state and cannot be required"},
      {"bool required truthy text", one(CREATE, {{"exposed_parameters", {"is_on"}}, {"parameter_overrides", {{"is_on", {{"required", "yes"}}}}}}),
       o + ".is_on.required: boolean parameters are tri-state and cannot be required"},
      {"bool required by schema", one(CREATE, {{"exposed_parameters", {"must_flag"}}}),
       o + ".must_flag.required: boolean parameters are tri-state and cannot be required"},
      {"bool made optional", one(CREATE, {{"exposed_parameters", {"must_flag"}}, {"parameter_overrides", {{"must_flag", {{"required", false}}}}}}),
       "(passed)"},
      {"list of bool may be required", one(CREATE, {{"exposed_parameters", {"tags"}}, {"parameter_overrides", {{"tags", {{"required", true}}}}}}),
       "(passed)"},
      {"choices empty", one(CREATE, {{"exposed_parameters", {"status"}}, {"parameter_overrides", {{"status", {{"choices", json::array()}}}}}}),
       o + ".status.choices: expected a non-empty array of strings"},
      {"choices empty text", one(CREATE, {{"exposed_parameters", {"name"}}, {"parameter_overrides", {{"name", {{"choices", {""}}}}}}}),
       o + ".name.choices: expected a non-empty array of strings"},
      {"choices text", one(CREATE, {{"exposed_parameters", {"name"}}, {"parameter_overrides", {{"name", {{"choices", "A"}}}}}}),
       o + ".name.choices: expected a non-empty array of strings"},
      {"choices null", one(CREATE, {{"exposed_parameters", {"name"}}, {"parameter_overrides", {{"name", {{"choices", nullptr}}}}}}),
       o + ".name.choices: expected a non-empty array of strings"},
      {"choices outside the enum", one(CREATE, {{"exposed_parameters", {"status"}},
                                                {"parameter_overrides", {{"status", {{"choices", {"X", "ACTIVE", "X"}}}}}}}),
       o + ".status.choices: values ['X', 'X'] are not in the API enum ['ACTIVE', 'DELETED', 'PAUSED']"},
      {"choices differ in case", one(CREATE, {{"exposed_parameters", {"status"}}, {"parameter_overrides", {{"status", {{"choices", {"active"}}}}}}}),
       o + ".status.choices: values ['active'] are not in the API enum ['ACTIVE', 'DELETED', 'PAUSED']"},
      {"choices of a list of enum", one(CREATE, {{"exposed_parameters", {"statuses"}}, {"parameter_overrides", {{"statuses", {{"choices", {"Z"}}}}}}}),
       o + ".statuses.choices: values ['Z'] are not in the API enum ['ACTIVE', 'DELETED', 'PAUSED']"},
  });
}

// An empty extra_parameters object needs no resolver, but any flag needs a non-empty
// params_resolver, since extras reach the API only through one. Names already among the
// operation's API parameters are refused, listed sorted. Flags are checked in code-point order, so
// aa is reported before zz. A required bool extra passes, unlike an exposed bool.
TEST(GeneratorParams, ExtraParametersAndParentArgumentTable) {
  std::string c = "policy.operations.AdAccount:POST:campaigns.extra_parameters";
  std::string l = "policy.operations.AdAccount:GET:campaigns.parent_argument";
  json resolver = "campaign_create";
  // parent_argument needs return_cardinality "many". one(LIST) alone leaves the default "one", so
  // many() sets it for rows that must get past that check.
  auto many = [](json extra) {
    extra["return_cardinality"] = "many";
    return one(LIST, extra);
  };
  // The supported extra types as refusals print them. Matching is case-sensitive, so 'object' is
  // refused, and a number or null type prints as 5 or None.
  std::string types = "['Object', 'bool', 'float', 'int', 'list<string>', 'string', 'unsigned int']";
  // A null parent_argument counts as absent. Otherwise it needs an edge read returning exactly
  // "many" ("all" is refused). It cannot stand beside an id_argument unless that is an empty
  // string, must not reuse limit, fields or an exposed parameter name, and needs an owner naming a
  // resource. An unexposed API parameter name is allowed.
  run_cases({
      {"extras null", one(CREATE, {{"extra_parameters", nullptr}}), c + ": expected an object"},
      {"empty extras need no resolver", one(CREATE, {{"extra_parameters", json::object()}}), "(passed)"},
      {"extras without resolver", one(CREATE, {{"extra_parameters", {{"flag", json::object()}}}}),
       c + ": these flags reach the API only through a params_resolver, and none is declared"},
      {"extras with empty resolver", one(CREATE, {{"extra_parameters", {{"flag", json::object()}}}, {"params_resolver", ""}}),
       c + ": these flags reach the API only through a params_resolver, and none is declared"},
      {"extras named like API parameters",
       one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"name", json::object()}, {"daily_budget", json::object()}, {"x", json::object()}}}}),
       c + ": ['daily_budget', 'name'] are already API parameters \u2014 expose them through exposed_parameters instead"},
      {"extra entry number", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", 5}}}}), c + ".flag: expected an object"},
      {"extra type unknown", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"type", "text"}}}}}}),
       c + ".flag.type: unsupported type 'text', expected one of " + types},
      {"extra type number", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"type", 5}}}}}}),
       c + ".flag.type: unsupported type 5, expected one of " + types},
      {"extra type null", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"type", nullptr}}}}}}),
       c + ".flag.type: unsupported type None, expected one of " + types},
      {"extra type case", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"type", "object"}}}}}}),
       c + ".flag.type: unsupported type 'object', expected one of " + types},
      {"extra flags in code-point order", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"zz", 1}, {"aa", 2}}}}),
       c + ".aa: expected an object"},
      {"extra choices empty", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"choices", json::array()}}}}}}),
       c + ".flag.choices: expected a non-empty array of strings"},
      {"required bool extra is fine", one(CREATE, {{"params_resolver", resolver}, {"extra_parameters", {{"flag", {{"type", "bool"}, {"required", true}}}}}}),
       "(passed)"},
      {"parent null", one(LIST, {{"parent_argument", nullptr}}), "(passed)"},
      {"parent number", many({{"parent_argument", 5}}), l + ": expected an object"},
      {"parent on a node", one(GET, {{"parent_argument", json::object()}}),
       "policy.operations.Campaign:GET:#get.parent_argument: expected an operation that reads an edge, but Campaign:GET:#get "
       "reads a node and has no edge name"},
      {"parent on one record", one(LIST, {{"parent_argument", json::object()}}),
       l + ": expected an operation that returns many records, but AdAccount:GET:campaigns returns one"},
      {"parent with other cardinality", one(LIST, {{"parent_argument", json::object()}, {"return_cardinality", "all"}}),
       l + ": expected an operation that returns many records, but AdAccount:GET:campaigns returns one"},
      {"parent beside id_argument", many({{"parent_argument", json::object()}, {"id_argument", "campaign_id"}}),
       l + ": cannot be combined with id_argument. A command takes either a required node ID or an optional parent ID, not both."},
      {"parent name taken: limit", many({{"parent_argument", {{"name", "limit"}, {"owner", "Campaign"}}}, {"id_argument", ""}}),
       l + ".name: 'limit' is already a parameter on this command"},
      {"parent name taken: fields", many({{"parent_argument", {{"name", "fields"}, {"owner", "Campaign"}}}}),
       l + ".name: 'fields' is already a parameter on this command"},
      {"parent name taken: exposed", many({{"parent_argument", {{"name", "effective_status"}}}, {"exposed_parameters", {"effective_status"}}}),
       l + ".name: 'effective_status' is already a parameter on this command"},
      {"parent owner missing", many({{"parent_argument", {{"name", "campaign_id"}}}}),
       l + ".owner: unknown resource None, expected one of " + std::string(RESOURCES)},
      {"parent owner unknown", many({{"parent_argument", {{"name", "campaign_id"}, {"owner", "campaign"}}}}),
       l + ".owner: unknown resource 'campaign', expected one of " + std::string(RESOURCES)},
      {"parent valid", many({{"parent_argument", {{"name", "campaign_id"}, {"owner", "Campaign"}}}}), "(passed)"},
      {"parent name unexposed parameter", many({{"parent_argument", {{"name", "effective_status"}, {"owner", "Campaign"}}}}), "(passed)"},
  });
  // Invalid names, whether empty, numeric, null or containing a hyphen or space, fail with a .name
  // message other than the already-taken one, so identifier validity is a separate check.
  for (json bad : {json("a-b"), json("1a"), json(""), json(5), json(nullptr), json("a b")}) {
    json policy = many({{"parent_argument", {{"name", bad}, {"owner", "Campaign"}}}});
    EXPECT_EQ(build_error(policy).rfind(l + ".name: ", 0), 0u) << bad.dump() << ": " << build_error(policy);
    EXPECT_EQ(build_error(policy).find("already"), std::string::npos);
  }
  // An empty parent_argument object is refused on its missing name before owner is looked at.
  EXPECT_EQ(build_error(many({{"parent_argument", json::object()}})).rfind(l + ".name: ", 0), 0u);
}

// _is_identifier works on decoded characters: two multi-byte UTF-8 names pass, while one
// multi-byte sequence in the rejected list shows that being non-ASCII is not enough on its own.
// Empty names, a leading digit, a hyphen, a space and a dot are refused.
TEST(GeneratorParams, IdentifiersFollowUnicodeRules) {
  for (const char* ok : {"campaign_id", "_x", "caf\xc3\xa9", "\xce\xb1\xce\xb2", "x1"}) EXPECT_TRUE(_is_identifier(ok)) << ok;
  for (const char* bad : {"", "1a", "a-b", "a b", "\xe2\x82\xac", "a.b"}) EXPECT_FALSE(_is_identifier(bad)) << bad;
}

// ---- records built ----

const json& only_record(const json& manifest) {
  // Returns the manifest's first operation record after expecting there to be exactly one.
  EXPECT_EQ(manifest["operations"].size(), 1u);
  return manifest["operations"][0];
}

// Parameter records are sorted by API name, and naming dup twice in exposed_parameters gives two
// equal records. The CLI name defaults to the API name with hyphens (daily-budget). Overrides
// replace cli_param_name, help and default, and a null required is copied as null.
TEST(GeneratorBuilder, ParameterRecordsFollowSchemaAndOverrides) {
  json policy = one(CREATE, {{"exposed_parameters", {"status", "name", "targeting", "targets", "spec", "m", "opts", "mapping",
                                                      "nested", "special_ad_categories", "daily_budget", "statuses", "dup", "dup"}},
                             {"parameter_overrides",
                              {{"name", {{"cli_param_name", "title"}, {"help", "The name."}, {"default", {{"k", 1}}}, {"required", nullptr}}},
                               {"status", {{"choices", {"PAUSED", "ACTIVE", "PAUSED"}}}}}}});
  json params = only_record(build_manifest(schema(), policy, "d"))["parameters"];
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(p["api_param_name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"daily_budget", "dup", "dup", "m", "mapping", "name", "nested", "opts",
                                             "spec", "special_ad_categories", "status", "statuses", "targeting", "targets"}));
  // Finds a record by API name, or a null json when none matches.
  auto by = [&](const std::string& n) {
    for (const auto& p : params)
      if (p["api_param_name"] == n) return p;
    return json();
  };
  EXPECT_EQ(by("daily_budget"), json::parse(R"({"api_param_name": "daily_budget", "cli_param_name": "daily-budget",
      "default": null, "enum_values": [], "help": "", "required": false, "structured": false, "type": "int"})"));
  EXPECT_EQ(by("name"), json::parse(R"({"api_param_name": "name", "cli_param_name": "title", "default": {"k": 1},
      "enum_values": [], "help": "The name.", "required": null, "structured": false, "type": "string"})"));
  // A choices override becomes enum_values as given, with order and duplicates kept. statuses,
  // with no override, takes the schema enum in declared order.
  EXPECT_EQ(by("status")["enum_values"], json::parse(R"(["PAUSED", "ACTIVE", "PAUSED"])"));
  EXPECT_EQ(by("statuses")["enum_values"], json::parse(R"(["ACTIVE", "PAUSED", "DELETED"])"));
  EXPECT_EQ(by("statuses")["type"], "list<Campaign_status>");
  EXPECT_EQ(by("dup")["type"], "int");  // of two parameters with one name the later counts
  EXPECT_EQ(by("dup")["required"], true);
  EXPECT_EQ(params[1], params[2]);
  // structured is true for named types, lists of them, Object, map and map<...>. It is false for a
  // type merely called mapping, a nested list of strings, a list of strings and an enum.
  for (const char* s : {"targeting", "targets", "spec", "m", "opts"}) EXPECT_EQ(by(s)["structured"], true) << s;
  for (const char* s : {"mapping", "nested", "special_ad_categories", "status"}) EXPECT_EQ(by(s)["structured"], false) << s;
  EXPECT_EQ(by("targets")["type"], "list<Targeting>");
}

// Extra records are sorted by name (pixel_id before targeting_countries), take string as their
// type when none is given, and keep choices in the given order. The parent_argument record gains
// an empty help.
TEST(GeneratorBuilder, ExtraAndParentRecords) {
  json policy = one(CREATE, {{"params_resolver", "campaign_create"},
                             {"extra_parameters", {{"targeting_countries", {{"type", "list<string>"}, {"help", "Countries."}}},
                                                   {"pixel_id", {{"cli_param_name", "pixel"}, {"required", true}, {"choices", {"b", "a"}}, {"default", "a"}}}}}});
  json extras = only_record(build_manifest(schema(), policy, "d"))["extra_parameters"];
  EXPECT_EQ(extras, json::parse(R"([
      {"api_param_name": "pixel_id", "cli_param_name": "pixel", "default": "a", "enum_values": ["b", "a"], "help": "",
       "required": true, "structured": false, "type": "string"},
      {"api_param_name": "targeting_countries", "cli_param_name": "targeting-countries", "default": null, "enum_values": [],
       "help": "Countries.", "required": false, "structured": false, "type": "list<string>"}])"));

  json list = one(LIST, {{"return_cardinality", "many"}, {"parent_argument", {{"name", "campaign_id"}, {"owner", "Campaign"}}}});
  EXPECT_EQ(only_record(build_manifest(schema(), list, "d"))["parent_argument"],
            json::parse(R"({"help": "", "name": "campaign_id", "owner": "Campaign"})"));
}

// The manifest has exactly five top-level keys, with the third build argument stored as
// input_sha256. Each record holds all 25 keys, unset ones as null, empty arrays, empty help
// strings or return_cardinality "one".
TEST(GeneratorBuilder, RecordHoldsEveryKeyWithItsDefault) {
  json manifest = build_manifest(schema(), one(GET, {}), "abc");
  EXPECT_EQ(manifest["api_version"], "v24.0");
  EXPECT_EQ(manifest["generator_version"], 1);
  EXPECT_EQ(manifest["input_sha256"], "abc");
  EXPECT_EQ(manifest["manifest_schema_version"], 8);
  EXPECT_EQ(manifest.size(), 5u);
  EXPECT_EQ(only_record(manifest), json::parse(R"({
      "api_version": "v24.0", "command": "c", "confirm": null, "confirm_fields": [], "default_columns": [],
      "default_fields": [], "endpoint": null, "extra_parameters": [], "help": "", "id_argument": null, "id_help": "",
      "limit_help": null, "method": "GET", "operation_id": "Campaign:GET:#get", "owner": "Campaign", "parameters": [],
      "params_resolver": null, "parent_argument": null, "parent_context_key": null, "parent_resolver": null,
      "refetch_as": null, "resource": "r", "return_cardinality": "one", "return_type": "Campaign",
      "success_message": null})"));
}

// Once the checks pass, overlay values are copied without reshaping: a null help, a numeric
// cardinality and an id_argument that is no identifier all survive. default_fields keep order and
// duplicates, while confirm_fields come back sorted with duplicates kept. Keys the builder does
// not know are dropped, leaving 25.
TEST(GeneratorBuilder, OverlayValuesAreCopiedUnchanged) {
  json overlay = {{"help", nullptr}, {"id_help", nullptr}, {"return_cardinality", 7}, {"limit_help", 3},
                  {"parent_context_key", {"x"}}, {"id_argument", "1 not an identifier"}, {"default_fields", {"name", "id", "name"}},
                  {"default_columns", {"status"}}, {"refetch_as", "Campaign"}, {"confirm_fields", {"name", "id", "name"}}, {"confirm", "Delete {name}?"},
                  {"success_message", "Deleted {id}."}, {"parent_resolver", "business_id"}, {"unknown_key", 1}};
  json record = only_record(build_manifest(schema(), one(DEL, overlay), "d"));
  EXPECT_EQ(record["help"], nullptr);
  EXPECT_EQ(record["id_help"], nullptr);
  EXPECT_EQ(record["return_cardinality"], 7);
  EXPECT_EQ(record["limit_help"], 3);
  EXPECT_EQ(record["parent_context_key"], json({"x"}));
  EXPECT_EQ(record["id_argument"], "1 not an identifier");
  EXPECT_EQ(record["confirm_fields"], json({"id", "name", "name"}));
  EXPECT_EQ(record["confirm"], "Delete {name}?");
  EXPECT_EQ(record["success_message"], "Deleted {id}.");
  EXPECT_EQ(record["parent_resolver"], "business_id");
  EXPECT_EQ(record["default_fields"], json({"name", "id", "name"}));
  EXPECT_EQ(record.size(), 25u);
  EXPECT_FALSE(record.contains("unknown_key"));
}

// Records come in code-point order of id. "Ad:GET:#get" precedes "AdAccount:GET:ads" because ':'
// sorts before 'A', and ads precedes adsets as its prefix. An edge operation records its edge name
// as endpoint and the resource it hangs off as owner. refetch_as is kept beside the bare Object
// return type.
TEST(GeneratorBuilder, OperationsInCodePointOrderWithEdgesAndRefetch) {
  json policy = {{"operations",
                  {{"AdAccount:GET:adsets", {{"resource", "adset"}, {"command", "list"}}},
                   {"AdAccount:GET:ads", {{"resource", "ad"}, {"command", "list"}}},
                   {"Ad:GET:#get", {{"resource", "ad"}, {"command", "get"}}},
                   {UPDATE, {{"resource", "campaign"}, {"command", "update"}, {"refetch_as", "Campaign"}, {"default_fields", {"id"}}}}}}};
  json manifest = build_manifest(schema(), policy, "d");
  std::vector<std::string> ids;
  for (const auto& r : manifest["operations"]) ids.push_back(r["operation_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"Ad:GET:#get", "AdAccount:GET:ads", "AdAccount:GET:adsets", UPDATE}));
  EXPECT_EQ(manifest["operations"][1]["endpoint"], "ads");
  EXPECT_EQ(manifest["operations"][1]["owner"], "AdAccount");
  EXPECT_EQ(manifest["operations"][3]["refetch_as"], "Campaign");
  EXPECT_EQ(manifest["operations"][3]["return_type"], "Object");
}

// When a schema holds two operations with the same id, the builder finds the later one, so the
// record's return type is Second.
TEST(GeneratorBuilder, LaterDuplicateOperationIdReplacesTheEarlier) {
  ApiSchema dup("v", {ResourceSpec("T", {}, {OperationSpec("T:GET:#get", "T", "GET", std::nullopt, "First", {}),
                                            OperationSpec("T:GET:#get", "T", "GET", std::nullopt, "Second", {})})},
                {});
  json manifest = build_manifest(dup, one("T:GET:#get", {}), "d");
  EXPECT_EQ(manifest["operations"][0]["return_type"], "Second");
}

}  // namespace
