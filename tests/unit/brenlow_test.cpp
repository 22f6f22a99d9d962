// The generated command factory, run in-process against a small test manifest and a fake
// transport.
#include "orvex/brenlow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "fake_transport.h"
#include "orvex/api/client.h"
#include "orvex/exit.h"
#include "orvex/host.h"
#include "orvex/output.h"
#include "orvex/quillon.h"
#include "trellan_business/api.h"

namespace {

using orvex::json;
using orvex::brenlow::BuildError;
using orvex::brenlow::LegacyHandler;
using orvex::brenlow::ParamsResolver;
using orvex::brenlow::ResolverLookupError;
using orvex::brenlow::Resolvers;
namespace brenlow = orvex::brenlow;
namespace quillon = orvex::quillon;

// Builds one manifest parameter record with every key the builders read. Keys in `extra` overwrite
// the defaults. `cli_param_name` is then derived from the merged name with underscores turned into
// dashes, so `param("effective_status", ...)` yields the option `--effective-status`.
json param(const std::string& api, const std::string& type, json extra = json::object()) {
  json p = {{"api_param_name", api},
            {"cli_param_name", api},
            {"type", type},
            {"enum_values", nullptr},
            {"structured", false},
            {"required", false},
            {"help", "The " + api + "."}};
  // The merge is shallow: any key in `extra`, including `help` or `required`, replaces the default
  // value whole.
  for (auto& [k, v] : extra.items()) p[k] = v;
  // `get_ref<std::string&>` throws if `cli_param_name` is not a string at this point, so an extra
  // non-string name would fail here, before the next step could restore it.
  for (auto& c : p["cli_param_name"].get_ref<std::string&>()) {
    if (c == '_') c = '-';
  }
  // An explicit `cli_param_name` is kept exactly as given, undoing the dash rewrite. This lets a
  // test name an option `max-items`, or give `title` the colliding name `name`.
  if (extra.contains("cli_param_name")) p["cli_param_name"] = extra["cli_param_name"];
  return p;
}

// Builds a full operation record that defaults to a GET of one Campaign with no id argument,
// parent or resolver. Each key in `fields` replaces the default whole, so passing `parameters`
// swaps out the entire array rather than appending to it.
json operation(const std::string& id, json fields) {
  json op = {{"operation_id", id},
             {"resource", "campaign"},
             {"owner", "Campaign"},
             {"method", "GET"},
             {"endpoint", nullptr},
             {"api_version", "v24.0"},
             {"return_cardinality", "one"},
             {"return_type", "Campaign"},
             {"command", "get"},
             {"help", "Show one thing."},
             {"id_argument", nullptr},
             {"id_help", nullptr},
             {"limit_help", nullptr},
             {"parent_argument", nullptr},
             {"parent_resolver", nullptr},
             {"parent_context_key", nullptr},
             {"params_resolver", nullptr},
             {"parameters", json::array()},
             {"extra_parameters", json::array()},
             {"default_fields", json::array({"id", "name"})},
             {"default_columns", json::array({"id", "name"})},
             {"confirm", nullptr},
             {"confirm_fields", json::array()},
             {"success_message", nullptr},
             {"refetch_as", nullptr}};
  // Top-level overwrite only: a nested object given in `fields` is not merged with the default
  // object.
  for (auto& [k, v] : fields.items()) op[k] = v;
  return op;
}

// The in-process manifest: six operations covering a many-record list, a one-record get, a list
// redirected by a parent argument, a create with a params resolver and read-back, an update and a
// confirmed delete. The fixture serves its text as the manifest source.
json test_manifest() {
  json ops = json::array();
  // The campaign list takes its parent from the `ad_account_id` resolver. `date_preset` has a
  // default, so it is sent even when not given; `effective_status` has none, so it is sent only
  // when given.
  ops.push_back(operation(
      "AdAccount:GET:campaigns",
      {{"owner", "AdAccount"},
       {"endpoint", "campaigns"},
       {"command", "list"},
       {"help", "List campaigns."},
       {"return_cardinality", "many"},
       {"limit_help", "Maximum number of campaigns."},
       {"parent_resolver", "ad_account_id"},
       {"parameters",
        {param("effective_status", "list<string>"), param("date_preset", "string", {{"default", "last_7d"}})}}}));
  // The one-record get takes a positional `campaign_id`. Its empty `default_columns` makes plain
  // output print one empty line per record, while its three `default_fields` still go into the
  // request.
  ops.push_back(operation("Campaign:GET:#get", {{"id_argument", "campaign_id"},
                                                {"default_fields", {"id", "name", "status"}},
                                                {"default_columns", json::array()}}));
  // The ad set list is redirected by a `campaign_id` argument owned by Campaign and falls back to
  // the `ad_account_id` setting when that argument is not given. Its empty `default_fields` means
  // no `fields` parameter is sent.
  ops.push_back(operation("AdAccount:GET:adsets",
                          {{"owner", "AdAccount"},
                           {"endpoint", "adsets"},
                           {"command", "list"},
                           {"return_cardinality", "many"},
                           {"limit_help", "Maximum number of ad sets."},
                           {"parent_argument", {{"name", "campaign_id"}, {"owner", "Campaign"}, {"help", "x"}}},
                           {"parent_context_key", "ad_account_id"},
                           {"default_fields", json::array()}}));
  // The create names a resolver that must be registered when the command is built. Extra
  // parameters reach the resolver, not the request. `refetch_as` triggers a GET of the new id. In
  // the message, `{{ok}}` stays literal braces and `{missing}` renders empty.
  ops.push_back(operation(
      "AdAccount:POST:campaigns",
      {{"owner", "AdAccount"},
       {"method", "POST"},
       {"endpoint", "campaigns"},
       {"command", "create"},
       {"help", "Create a campaign."},
       {"parent_resolver", "ad_account_id"},
       {"params_resolver", "campaign_create"},
       {"parameters",
        {param("name", "string", {{"required", true}}), param("daily_budget", "int"),
         param("is_active", "bool"), param("objective", "string", {{"enum_values", {"OUTCOME_SALES", "OUTCOME_LEADS"}}}),
         param("special_ad_categories", "list<string>")}},
       {"extra_parameters", {param("budget_ok", "bool"), param("labels", "list<string>"), param("note", "string")}},
       {"success_message", "Created campaign '{name}' (ID: {id}) {{ok}}{missing}"},
       {"refetch_as", "Campaign"},
       {"default_columns", json::array()}}));
  // An update with no resolver and no read-back. Its message mixes the positional id with a field
  // that may be absent from the answer.
  ops.push_back(operation("Campaign:POST:#update",
                          {{"method", "POST"},
                           {"command", "update"},
                           {"id_argument", "campaign_id"},
                           {"parameters", {param("name", "string"), param("is_active", "bool")}},
                           {"success_message", "Updated campaign {campaign_id}: {name}"}}));
  // The delete describes the node with only `name` before prompting, and both the prompt and the
  // success message draw on that field.
  ops.push_back(operation("Campaign:DELETE:#delete",
                          {{"method", "DELETE"},
                           {"command", "delete"},
                           {"id_argument", "campaign_id"},
                           {"confirm", "Delete campaign '{name}' ({campaign_id})?"},
                           {"confirm_fields", {"name"}},
                           {"success_message", "Deleted campaign {campaign_id} '{name}'{success}"}}));
  // Schema version 8 is the accepted one; a test rewrites it to 7 to get the unsupported-version
  // refusal.
  return {{"api_version", "v24.0"},
          {"generator_version", 1},
          {"input_sha256", "0"},
          {"manifest_schema_version", 8},
          {"operations", ops}};
}

using Outcome = testing_support::RunResult;

// One recorded handler invocation. `Recorder` leaves `words` empty and copies the parsed values
// map into `values`.
struct Call {
  std::vector<std::string> words;
  json values;
};

// A handler that records what it was given.
struct Recorder {
  // Filled in call order. Tests read the size to tell whether the hand-written path ran instead of
  // the generated one.
  std::vector<Call> calls;
  // `names` are the value names the handler declares; the build compares them with the command's
  // destinations. `any` marks an open handler that may leave some names out. The lambda captures
  // `this`, so the Recorder must outlive every run of a command built with it.
  LegacyHandler handler(std::vector<std::string> names, bool any = false) {
    return LegacyHandler{std::move(names),
                         [this](cli::Context&, const cli::Values& v) { calls.push_back({{}, v.map}); }, any};
  }
};

// Fixture that points the operation registry at the test manifest before the base fake-transport
// setup runs and detaches it afterwards. It also provides helpers to mount and run one command and
// to inspect the requests that the fake records.
class BrenlowTest : public testing_support::FakeApiTest {
 protected:
  void SetUp() override {
    // Kept as a member so that a test can replace the text later and the installed source returns
    // the new text.
    manifest_text = test_manifest().dump();
    // The lambda reads `manifest_text` at each call, not once at install time.
    quillon::set_manifest_source([this] { return manifest_text; });
    FakeApiTest::SetUp();
  }
  void TearDown() override {
    // Resetting the source drops the lambda that captures this fixture before the fixture is
    // destroyed. It also lets the next test start from the packaged manifest.
    quillon::set_manifest_source({});
    FakeApiTest::TearDown();
  }

  // Returns the registry's record by reference; a later test checks that repeated lookups give the
  // same object.
  const json& op(const std::string& id) { return quillon::get_operation(id); }

  // Mounts `command` under a fresh root named `orvex` and runs it with `args`, `input` as standard
  // input and `settings`. A null `settings`, including an explicit `nullptr`, means table output
  // with ad account 123 and no business. Passing any object replaces all of it, which is how tests
  // drop the ad account.
  Outcome run(const cli::CommandPtr& command, std::vector<std::string> args, json settings = nullptr,
              const std::string& input = "") {
    auto root = cli::make_group("orvex", "Test root.");
    root->add(command);
    if (settings.is_null())
      settings = {{"output", "table"}, {"ad_account_id", "123"}, {"business_id", nullptr}};
    // Tests give only the command's own arguments; the command name is prefixed here so that the
    // root dispatches to it.
    args.insert(args.begin(), command->name);
    return testing_support::run_tree(*root, args, input, settings);
  }

  // `at` throws when fewer than `i + 1` requests were sent, so tests assert the request count
  // first.
  const trellan_business::Request& request(size_t i) { return fake->requests.at(i); }
  // Replies are queued in the order given and consumed by requests in that order. For example, a
  // create queues the POST answer before the read-back answer.
  void answer(long status, json body) { fake->reply(body, status); }

  std::string manifest_text;
  // Supplies an access token for every test so the client does not stop before sending a request.
  testing_support::EnvVar token{"ACCESS_TOKEN", "test-token-1234567890"};
  // Each test starts on the generated paths.
  testing_support::EnvVar reads{"ORVEX_ADS_AUTOGEN_READS", nullptr};
  // Together with the line above, each test starts with both switches unset; individual tests set
  // them with `setenv`.
  testing_support::EnvVar writes{"ORVEX_ADS_AUTOGEN_WRITES", nullptr};
};

using Segments = std::vector<std::string>;

// --- reads -------------------------------------------------------------------------

TEST_F(BrenlowTest, ListResolvesTheAdAccountAndSendsDefaultsAndLimit) {
  // One record in `data`, with a `status` the table must leave out because `default_columns` lists
  // only id and name.
  answer(200, {{"data", {{{"id", "1"}, {"name", "Spring"}, {"status", "ACTIVE"}}}}});
  // No arguments at all: the parent, defaults, limit and fields all come from the manifest and the
  // settings.
  auto r = run(brenlow::build_read_command(op("AdAccount:GET:campaigns")), {});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(request(0).method, "GET");
  // The settings value `123` gains the `act_` prefix because it came from the `ad_account_id`
  // resolver.
  EXPECT_EQ(request(0).segments, (Segments{"act_123", "campaigns"}));
  // `date_preset` is its default, `limit` is the default of 10 for a many-record read, and
  // `fields` is `default_fields` joined by commas. The JSON object comparison ignores key order.
  EXPECT_EQ(request(0).params, (json{{"date_preset", "last_7d"}, {"limit", 10}, {"fields", "id,name"}}));
  // Each column is padded to the wider of its header and its values, with two spaces between
  // columns, so `ID` is padded to the width of `--`.
  EXPECT_EQ(r.out, "ID  NAME  \n--  ------\n1   Spring\n");
  EXPECT_EQ(r.err, "");
}

// Shows that `--fields` is trimmed with empty entries dropped and its order kept, that `-l 0`
// sends 0 rather than the default, that repeated list options are comma-split and flattened, and
// that an empty string overrides a default.
TEST_F(BrenlowTest, ListFieldsChooseRequestAndColumnsAndRepeatsFlatten) {
  answer(200, {{"data", {{{"id", "1"}, {"name", "Spring"}}}}});
  auto r = run(brenlow::build_read_command(op("AdAccount:GET:campaigns")),
               {"--fields", " name , id ,", "-l", "0", "--effective-status", "ACTIVE,PAUSED", "--effective-status",
                "ARCHIVED", "--date-preset", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  // Three values from two `--effective-status` occurrences. `date_preset` is sent as `""`, not
  // dropped and not defaulted.
  EXPECT_EQ(request(0).params, (json{{"effective_status", {"ACTIVE", "PAUSED", "ARCHIVED"}},
                                     {"date_preset", ""},
                                     {"limit", 0},
                                     {"fields", "name,id"}}));
  // Table columns follow the order of the requested fields, here name before id.
  EXPECT_EQ(r.out, "NAME    ID\n------  --\nSpring  1 \n");
}

// Settings without an ad account: the command ends with status 2 and the shared message before any
// request is queued or sent.
TEST_F(BrenlowTest, ListWithoutAdAccountStopsBeforeAnyRequest) {
  auto r = run(brenlow::build_read_command(op("AdAccount:GET:campaigns")), {}, {{"output", "table"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(r.err, "Error: " + orvex::client::NO_AD_ACCOUNT_ERROR + "\n");
  EXPECT_EQ(r.out, "");
}

// A positional id is used exactly as typed, so `act_9` is neither re-prefixed nor stripped. A
// one-record read sends no `limit`.
TEST_F(BrenlowTest, GetTakesThePositionalIdAsTypedAndSendsNoLimit) {
  answer(200, {{"id", "act_9"}, {"name", "N"}});
  auto r = run(brenlow::build_read_command(op("Campaign:GET:#get")), {"act_9"}, {{"output", "json"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(request(0).segments, (Segments{"act_9"}));
  EXPECT_EQ(request(0).params, (json{{"fields", "id,name,status"}}));
  EXPECT_NE(r.out.find("\"name\": \"N\""), std::string::npos) << r.out;
}

// The get's empty `default_columns` reaches the renderer as an empty list, not as "every key".
TEST_F(BrenlowTest, GetHandsAnEmptyDefaultColumnListToRender) {
  answer(200, {{"id", "9"}, {"name", "N"}});
  auto r = run(brenlow::build_read_command(op("Campaign:GET:#get")), {"9"}, {{"output", "plain"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n");  // no columns: one empty line per record
}

// The parent argument's owner is Campaign, so a given id is used as the node without the `act_`
// prefix. An empty or absent argument falls back to the `parent_context_key` setting, which is
// prefixed.
TEST_F(BrenlowTest, ParentArgumentRedirectsTheRequestWithItsOwner) {
  struct Case {
    std::vector<std::string> args;
    Segments segments;
  };
  const Case cases[] = {
      {{"777"}, {"777", "adsets"}},        // a campaign id never gets the prefix
      {{""}, {"act_123", "adsets"}},       // empty counts as not given: the settings key
      {{}, {"act_123", "adsets"}},
  };
  for (const auto& c : cases) {
    // Cleared per case so that `request(0)` is the request of this case.
    fake->requests.clear();
    answer(200, {{"data", json::array()}});
    auto r = run(brenlow::build_read_command(op("AdAccount:GET:adsets")), c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(request(0).segments, c.segments);
    EXPECT_EQ(request(0).params, (json{{"limit", 10}}));  // empty default_fields: no field list
    // An empty `data` list prints the notice on standard error and leaves standard output empty,
    // with status 0.
    EXPECT_EQ(r.err, "No results.\n");
  }
}

// A missing or empty `ad_account_id` setting gives the same refusal, with status 2.
TEST_F(BrenlowTest, ParentContextKeyMissingOrEmptyReportsNoAdAccount) {
  for (json settings : {json{{"output", "table"}}, json{{"ad_account_id", ""}}}) {
    auto r = run(brenlow::build_read_command(op("AdAccount:GET:adsets")), {}, settings);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: " + orvex::client::NO_AD_ACCOUNT_ERROR + "\n");
  }
  // An operation with no id argument, no resolver and no settings key can never find an id.
  json lost = operation("X:GET:#get", {});
  // The record is built directly, not through the registry, so it need not be in the manifest.
  auto r = run(brenlow::build_read_command(lost), {});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(fake->requests.empty());
}

// Read errors print a single line with code and message. The `error_user_msg` is dropped, and the
// status is 4.
TEST_F(BrenlowTest, ReadErrorIsOneLineEvenWithAUserMessage) {
  answer(400, {{"error", {{"code", 100}, {"message", "Bad field"}, {"error_user_msg", "Pick another field."}}}});
  auto r = run(brenlow::build_read_command(op("Campaign:GET:#get")), {"9"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error: API error (100): Bad field\n");
  EXPECT_EQ(r.out, "");
}

// Only the exact value `"0"` of the reads switch, together with a hand-written handler, routes a
// read to the handler. A trailing space, `00`, `false`, empty, unset, or `"0"` without a handler
// all keep the generated path.
TEST_F(BrenlowTest, ReadSwitchOnlyExactZeroHandsOverToTheHandler) {
  struct Case {
    const char* value;  // null: unset
    bool with_handler;
    bool hand_written;
  };
  const Case cases[] = {{"0", true, true},    {"0 ", true, false}, {"00", true, false}, {"false", true, false},
                        {"", true, false},    {nullptr, true, false}, {"0", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    fake->requests.clear();
    if (c.value) {
      // The third argument 1 overwrites any value that an earlier case left set.
      setenv("ORVEX_ADS_AUTOGEN_READS", c.value, 1);
    } else {
      unsetenv("ORVEX_ADS_AUTOGEN_READS");
    }
    // The writes switch never steers a read.
    setenv("ORVEX_ADS_AUTOGEN_WRITES", "0", 1);
    Recorder rec;
    // A default-constructed handler stands for "no hand-written handler".
    LegacyHandler handler;
    if (c.with_handler) handler = rec.handler({"fields", "limit", "effective_status", "date_preset"});
    answer(200, {{"data", json::array()}});
    // Ad account 5 is in the settings, so the generated cases can send their request.
    auto r = run(brenlow::build_read_command(op("AdAccount:GET:campaigns"), handler),
                 {"--fields", "a,,b ", "--effective-status", "X,Y"}, {{"output", "table"}, {"ad_account_id", "5"}});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.hand_written) {
      EXPECT_TRUE(fake->requests.empty());
      ASSERT_EQ(rec.calls.size(), 1u);
      // The handler gets raw parsed values. `fields` is untrimmed, `limit` and `date_preset` are
      // defaulted, and `effective_status` holds one comma-split list per occurrence. Comparing
      // dumps also checks number types, which JSON `==` would treat as equal across integer and
      // float.
      EXPECT_EQ(rec.calls[0].values.dump(),
                json({{"fields", "a,,b "}, {"limit", 10}, {"effective_status", json::array({json::array({"X", "Y"})})}, {"date_preset", "last_7d"}})
                    .dump());
    } else {
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_EQ(fake->requests.size(), 1u);
    }
  }
}

// On the hand-written path the ad account check is skipped, and options that were not given reach
// the handler as null.
TEST_F(BrenlowTest, ReadHandlerRunsWithoutAdAccount) {
  setenv("ORVEX_ADS_AUTOGEN_READS", "0", 1);
  Recorder rec;
  auto command = brenlow::build_read_command(op("AdAccount:GET:campaigns"),
                                             rec.handler({"fields", "limit", "effective_status", "date_preset"}));
  auto r = run(command, {}, {{"output", "table"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].values["fields"], nullptr);
}

// Help for a many-record read lists `-l, --limit` with the manifest's `limit_help` and its
// default, plus each parameter's option and any default.
TEST_F(BrenlowTest, ListHelpShowsTheLimitDefaultAndOptions) {
  auto r = run(brenlow::build_read_command(op("AdAccount:GET:campaigns")), {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("-l, --limit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Maximum number of campaigns."), std::string::npos);
  EXPECT_NE(r.out.find("default: 10"), std::string::npos);
  EXPECT_NE(r.out.find("default: last_7d"), std::string::npos);
  EXPECT_NE(r.out.find("--effective-status"), std::string::npos);
}

// --- writes ------------------------------------------------------------------------

struct ResolverSpy {
  // Counts resolver calls and copies the params and extras it saw.
  int calls = 0;
  // A copy taken before the resolver's own edit, so it shows what the command passed in.
  json seen_params;
  json seen_extras;
  // The returned routine captures `this`, so the spy must outlive the command.
  ParamsResolver routine() {
    return [this](cli::Context&, json& params, const json& extras) {
      ++calls;
      seen_params = params;
      seen_extras = extras;
      // Adds a request parameter only when the `budget_ok` extra is true. This shows that resolver
      // edits to `params` reach the request.
      if (extras["budget_ok"] == true) params["daily_budget_ok"] = true;
    };
  }
};

// Two replies are queued, for the POST and then for the read-back GET. Their `name` values differ
// so that the message and the output can show which one each uses.
TEST_F(BrenlowTest, CreateSendsParamsCallsResolverPrintsMessageAndReadsBack) {
  ResolverSpy spy;
  answer(200, {{"id", "555"}, {"name", "answered"}});
  answer(200, {{"id", "555"}, {"name", "Spring"}, {"status", "PAUSED"}});
  auto command = brenlow::build_write_command(op("AdAccount:POST:campaigns"), {}, {{"campaign_create", spy.routine()}});
  // `--daily-budget 0` must be sent as 0, `--no-is-active` as false, and `outcome_sales` as the
  // enum spelling `OUTCOME_SALES`. An empty `--labels` becomes a null extra.
  auto r = run(command, {"--name", "Spring", "--daily-budget", "0", "--no-is-active", "--objective", "outcome_sales",
                         "--budget-ok", "--labels", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(spy.calls, 1);
  // Every extra appears, with null for those not given, and none of them reaches the request.
  EXPECT_EQ(spy.seen_extras.dump(), json({{"budget_ok", true}, {"labels", nullptr}, {"note", nullptr}}).dump());

  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(request(0).method, "POST");
  EXPECT_EQ(request(0).segments, (Segments{"act_123", "campaigns"}));
  // `special_ad_categories` was not given and is absent. `daily_budget_ok` comes from the
  // resolver, and `fields` comes from `default_fields`.
  EXPECT_EQ(request(0).params.dump(), json({{"name", "Spring"},
                                           {"daily_budget", 0},
                                           {"is_active", false},
                                           {"objective", "OUTCOME_SALES"},
                                           {"daily_budget_ok", true},
                                           {"fields", "id,name"}})
                                         .dump());
  // The read-back reads the new node as its own type: no act_ prefix.
  EXPECT_EQ(request(1).method, "GET");
  // The read-back takes its id from the POST answer, here 555.
  EXPECT_EQ(request(1).segments, (Segments{"555"}));
  // The read-back requests the create's `default_fields`.
  EXPECT_EQ(request(1).params, (json{{"fields", "id,name"}}));

  // The answer beats the parameter of the same name; doubled braces are literal.
  EXPECT_EQ(r.err, "Created campaign 'answered' (ID: 555) {ok}\n");
  // Empty default_columns: every key of the read-back record.
  EXPECT_EQ(r.out, "ID   NAME    STATUS\n---  ------  ------\n555  Spring  PAUSED\n");
}

// An answer without an `id` skips the read-back and renders the answer itself. `{id}` renders
// empty, and `--fields` replaces `default_fields` in the POST.
TEST_F(BrenlowTest, CreateWithoutAnswerIdRendersTheAnswer) {
  answer(200, {{"success", true}});
  auto command =
      brenlow::build_write_command(op("AdAccount:POST:campaigns"), {}, {{"campaign_create", [](auto&, auto&, auto&) {}}});
  auto r = run(command, {"--name", "N", "--fields", "success"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(request(0).params["fields"], "success");
  EXPECT_EQ(r.err, "Created campaign 'N' (ID: ) {ok}\n");
  // A true value in the table renders as `True`.
  EXPECT_EQ(r.out, "SUCCESS\n-------\nTrue   \n");
}

// The resolver runs before the ad account is looked up. Here the settings have no ad account, yet
// the resolver's own error and status 2 are what the user sees, and nothing is sent.
TEST_F(BrenlowTest, ResolverRefusalComesBeforeTheMissingAdAccount) {
  Resolvers resolvers{{"campaign_create", [](cli::Context& ctx, json&, const json&) {
                         orvex::output::echo_error(ctx, "Budget rule broken.");
                         orvex::exit_with(2);
                       }}};
  auto r = run(brenlow::build_write_command(op("AdAccount:POST:campaigns"), {}, resolvers), {"--name", "N"},
               {{"output", "table"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: Budget rule broken.\n");
  EXPECT_TRUE(fake->requests.empty());
}

// Write errors add `error_user_msg` on a second line only when it is present and not empty. The
// status is always 4.
TEST_F(BrenlowTest, WriteErrorAddsTheUserMessageOnlyWhenThereIsOne) {
  struct Case {
    json body;
    std::string err;
  };
  const Case cases[] = {
      {{{"error", {{"code", 100}, {"message", "Invalid"}, {"error_user_msg", "Budget too low."}}}},
       "Error: API error (100): Invalid\nBudget too low.\n"},
      {{{"error", {{"code", 100}, {"message", "Invalid"}, {"error_user_msg", ""}}}}, "Error: API error (100): Invalid\n"},
      {{{"error", {{"code", 17}, {"message", "Slow down"}}}}, "Error: API error (17): Slow down\n"},
  };
  for (const auto& c : cases) {
    fake->requests.clear();
    answer(400, c.body);
    // The update has no `refetch_as`, so its single request is the POST; on failure no success
    // message is printed.
    auto r = run(brenlow::build_write_command(op("Campaign:POST:#update")), {"9", "--name", "x"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fake->requests.size(), 1u);  // no read-back, no message
  }
}

// A failed read-back comes after the success line is already printed. Its error is the one-line
// form, dropping the user message, and the status is 4.
TEST_F(BrenlowTest, ReadBackErrorFollowsTheSuccessLineInOneLine) {
  answer(200, {{"id", "555"}});
  answer(400, {{"error", {{"code", 803}, {"message", "Gone"}, {"error_user_msg", "Hidden."}}}});
  auto r = run(brenlow::build_write_command(op("AdAccount:POST:campaigns"), {}, {{"campaign_create", [](auto&, auto&, auto&) {}}}),
               {"--name", "N"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Created campaign 'N' (ID: 555) {ok}\nError: API error (803): Gone\n");
  EXPECT_EQ(r.out, "");
}

// The positional 42 becomes the node, and only `--is-active` plus the default fields are sent.
TEST_F(BrenlowTest, UpdateFillsTheIdArgumentAndRendersTheAnswer) {
  answer(200, {{"success", true}});
  auto r = run(brenlow::build_write_command(op("Campaign:POST:#update")), {"42", "--is-active"}, {{"output", "plain"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(request(0).segments, (Segments{"42"}));
  EXPECT_EQ(request(0).params.dump(), json({{"is_active", true}, {"fields", "id,name"}}).dump());
  // `{campaign_id}` comes from the positional value, and `{name}` is empty because the answer has
  // no `name`.
  EXPECT_EQ(r.err, "Updated campaign 42: \n");
  // Plain output joins the two column values with a tab, and both values are empty here.
  EXPECT_EQ(r.out, "\t\n");  // columns id and name, both missing in the answer
}

// The writes switch at `"0"` hands every value, including extras, to an open handler and never
// calls the resolver. The second half shows the reads switch does not affect a write.
TEST_F(BrenlowTest, WriteSwitchHandsAllValuesToTheHandlerAndSkipsTheResolver) {
  setenv("ORVEX_ADS_AUTOGEN_WRITES", "0", 1);
  ResolverSpy spy;
  Recorder rec;
  auto command = brenlow::build_write_command(op("AdAccount:POST:campaigns"), rec.handler({"fields"}, true),
                                              {{"campaign_create", spy.routine()}});
  // `--labels` is given twice and reaches the handler as one list per occurrence.
  auto r = run(command, {"--name", "N", "--labels", "a,b", "--labels", "c"}, {{"output", "table"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(spy.calls, 0);
  EXPECT_TRUE(fake->requests.empty());
  ASSERT_EQ(rec.calls.size(), 1u);
  // Unset scalars arrive as null. The unset list parameter arrives as an empty array, while unset
  // extras arrive as null.
  EXPECT_EQ(rec.calls[0].values.dump(), json({{"fields", nullptr},
                                             {"name", "N"},
                                             {"daily_budget", nullptr},
                                             {"is_active", nullptr},
                                             {"objective", nullptr},
                                             {"special_ad_categories", json::array()},
                                             {"budget_ok", nullptr},
                                             {"labels", {{"a", "b"}, {"c"}}},
                                             {"note", nullptr}})
                                           .dump());
  // The reads switch never steers a write.
  unsetenv("ORVEX_ADS_AUTOGEN_WRITES");
  setenv("ORVEX_ADS_AUTOGEN_READS", "0", 1);
  answer(200, {{"id", "1"}});
  // The default settings supply an ad account, and one reply is queued for the generated POST; the
  // create has no read-back here because the answer has no `name` field... rather, the reply holds
  // only an `id`, so one queued answer is consumed first.
  run(command, {"--name", "N"});
  EXPECT_EQ(rec.calls.size(), 1u);
  // The handler count stays at 1 from the first run, and the resolver has now run once on the
  // generated path.
  EXPECT_EQ(spy.calls, 1);
}

// --- deletes -----------------------------------------------------------------------

TEST_F(BrenlowTest, DeleteDescribesConfirmsDeletesAndReports) {
  // First the describe answer for the confirm fields, then the delete answer.
  answer(200, {{"name", "Spring"}, {"id", "42"}});
  answer(200, {{"success", true}});
  // `nullptr` settings give the defaults, and `y` on standard input confirms the prompt.
  auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), {"42"}, nullptr, "y\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(request(0).method, "GET");
  EXPECT_EQ(request(0).segments, (Segments{"42"}));
  // The describe asks only for `confirm_fields`, not `default_fields`.
  EXPECT_EQ(request(0).params, (json{{"fields", "name"}}));
  EXPECT_EQ(request(1).method, "DELETE");
  EXPECT_EQ(request(1).segments, (Segments{"42"}));
  // The delete sends no parameters at all, not even `fields`.
  EXPECT_EQ(request(1).params, json::object());
  EXPECT_NE(r.err.find("Delete campaign 'Spring' (42)?"), std::string::npos) << r.err;
  // The delete's answer is not among the template values.
  EXPECT_NE(r.err.find("Deleted campaign 42 'Spring'\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A declined prompt ends with status 1 and prints the abort text, with only the describe sent.
// Declining covers `n`, end of input with nothing typed, and an empty line.
TEST_F(BrenlowTest, DeclinedConfirmationAbortsWithStatusOne) {
  for (const std::string input : {"n\n", "", "\n"}) {
    fake->requests.clear();
    answer(200, {{"name", "Spring"}});
    auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), {"42"}, nullptr, input);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(request(0).method, "GET");
    EXPECT_NE(r.err.find("Aborted!"), std::string::npos);
    EXPECT_EQ(r.err.find("Deleted"), std::string::npos);
  }
}

// `-f` skips the prompt, so the `n` on input is never read. The describe is still sent because the
// success message uses `name`.
TEST_F(BrenlowTest, ForceSkipsThePromptButStillDescribes) {
  answer(200, {{"name", "Spring"}});
  answer(200, {{"success", true}});
  auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), {"-f", "42"}, nullptr, "n\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(request(0).method, "GET");
  EXPECT_EQ(request(1).method, "DELETE");
  EXPECT_EQ(r.err, "Deleted campaign 42 'Spring'\n");
}

// A failed describe ends the run before the DELETE, with or without `--force`. Its error is one
// line, as for reads.
TEST_F(BrenlowTest, DescribeFailureEndsBeforeTheDeleteEvenWithForce) {
  for (std::vector<std::string> args : {std::vector<std::string>{"42"}, std::vector<std::string>{"--force", "42"}}) {
    fake->requests.clear();
    answer(404, {{"error", {{"code", 100}, {"message", "No such node"}, {"error_user_msg", "Check the id."}}}});
    auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), args, nullptr, "y\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Error: API error (100): No such node\n");
    EXPECT_EQ(fake->requests.size(), 1u);
  }
}

// A failed DELETE prints the two-line report with the user message, as writes do.
TEST_F(BrenlowTest, DeleteErrorIsTheTwoLineReport) {
  answer(200, {{"name", "Spring"}});
  answer(400, {{"error", {{"code", 200}, {"message", "Denied"}, {"error_user_msg", "Ask an admin."}}}});
  auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), {"--force", "42"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Error: API error (200): Denied\nAsk an admin.\n");
}

// With no `confirm_fields`, nothing is described. `{name}` is then empty in the prompt, and `yes`
// also confirms.
TEST_F(BrenlowTest, DeleteWithoutConfirmFieldsReadsNothingAndOptionsBeatFields) {
  json record = op("Campaign:DELETE:#delete");
  record["confirm_fields"] = json::array();
  record["confirm"] = "Delete {campaign_id}{name}?";
  auto r = run(brenlow::build_delete_command(record), {"7"}, nullptr, "yes\n");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(request(0).method, "DELETE");
  EXPECT_NE(r.err.find("Delete 7?"), std::string::npos) << r.err;

  // A described field named like an option shows the option's value.
  fake->requests.clear();
  // The described record's `campaign_id` differs from the positional value.
  answer(200, {{"name", "Spring"}, {"campaign_id", "from-api"}});
  r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete")), {"-f", "42"});
  // The positional value wins over the described field of the same name in the template.
  EXPECT_EQ(r.err, "Deleted campaign 42 'Spring'\n");
}

// The writes switch also steers deletes. The handler gets `force` and the id, and nothing is sent.
TEST_F(BrenlowTest, DeleteSwitchHandsForceToTheHandler) {
  setenv("ORVEX_ADS_AUTOGEN_WRITES", "0", 1);
  Recorder rec;
  auto r = run(brenlow::build_delete_command(op("Campaign:DELETE:#delete"), rec.handler({"force", "campaign_id"})),
               {"--force", "42"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fake->requests.empty());
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].values.dump(), json({{"force", true}, {"campaign_id", "42"}}).dump());
}

// --- load failures -----------------------------------------------------------------

TEST_F(BrenlowTest, MissingResolverFailsTheBuild) {
  // The build looks up the named resolver immediately. A registry without the name, with only
  // another name, or with the name mapped to an empty function all throw the same lookup error,
  // prefixed with the operation id.
  const json& create = op("AdAccount:POST:campaigns");
  const std::string message = "AdAccount:POST:campaigns: no params resolver registered for 'campaign_create'";
  for (const Resolvers& resolvers : {Resolvers{}, Resolvers{{"campaign_update", [](auto&, auto&, auto&) {}}},
                                     Resolvers{{"campaign_create", nullptr}}}) {
    try {
      brenlow::build_write_command(create, {}, resolvers);
      ADD_FAILURE() << "built without its resolver";
    } catch (const ResolverLookupError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // No resolver named: none needed.
  EXPECT_NO_THROW(brenlow::build_write_command(op("Campaign:POST:#update")));
}

// A build error raised in a group's loader escapes `cli::run` as an exception. A manifest with
// another schema version is refused. Through the host the same error becomes a one-line message
// with status 1.
TEST_F(BrenlowTest, LoadFailuresPropagateOutOfTheGroupLoader) {
  auto group = cli::make_group("campaign", "Campaigns.");
  group->loader = [](cli::Command& g) {
    g.add(brenlow::build_read_command(quillon::get_operation("Campaign:GET:#nope")));
  };
  auto root = cli::make_group("orvex", "Root.");
  root->add(group);
  std::ostringstream out, err;
  // A bare context with captured streams, so nothing here goes through `run_tree`.
  cli::Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  try {
    cli::run(*root, {"campaign", "list"}, ctx);
    ADD_FAILURE() << "loaded without its operation";
  } catch (const std::exception& e) {
    // Looking up an unknown id names that id in the error.
    EXPECT_EQ(std::string(e.what()), "Generated operation not found: Campaign:GET:#nope");
  }

  json old = test_manifest();
  old["manifest_schema_version"] = 7;
  manifest_text = old.dump();
  // Setting the source again makes the registry read the changed text rather than the manifest it
  // has already decoded.
  quillon::set_manifest_source([this] { return manifest_text; });
  try {
    brenlow::build_read_command(quillon::get_operation("Campaign:GET:#get"));
    ADD_FAILURE() << "loaded a manifest of another version";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Unsupported generated Tandro CLI manifest version");
  }

  // Through the host: a message and status 1, never a crash.
  const auto host_run = testing_support::run_host({"ads", "campaign", "list"});
  EXPECT_EQ(host_run.status, 1);
  EXPECT_EQ(host_run.err, "Error: Unsupported generated Tandro CLI manifest version\n");
  EXPECT_TRUE(fake->requests.empty());
}

// A non-open handler must declare exactly the command's destinations. A missing one, one the
// command lacks, and an unknown one are each refused with a message that starts with the operation
// id.
TEST_F(BrenlowTest, HandlerNamesMustMatchTheCommand) {
  Recorder rec;
  const json& del = op("Campaign:DELETE:#delete");
  // The order of the names does not matter, only the set.
  EXPECT_NO_THROW(brenlow::build_delete_command(del, rec.handler({"campaign_id", "force"})));
  struct Case {
    std::vector<std::string> names;
    std::string needle;
  };
  const Case cases[] = {
      {{"force"}, "does not take 'campaign_id'"},
      {{"force", "campaign_id", "fields"}, "takes 'fields', which the command does not have"},
      {{"force", "adset_id"}, "takes 'adset_id'"},
  };
  for (const auto& c : cases) {
    try {
      brenlow::build_delete_command(del, rec.handler(c.names));
      ADD_FAILURE() << "accepted a mismatched handler";
    } catch (const BuildError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("Campaign:DELETE:#delete: ", 0), 0u) << what;
      EXPECT_NE(what.find(c.needle), std::string::npos) << what;
    }
  }
  // Open handlers accept further names, but still not unknown ones.
  EXPECT_NO_THROW(brenlow::build_write_command(op("Campaign:POST:#update"), rec.handler({"fields", "campaign_id"}, true)));
  EXPECT_THROW(brenlow::build_write_command(op("Campaign:POST:#update"), rec.handler({"fields", "budget"}, true)),
               BuildError);
}

// Each case builds a record whose options collide, and the build must fail with the collision
// named and the operation id as prefix. The cases cover a duplicated destination, a renamed option
// onto an existing name, a bool's `--no-` form, the id argument, and the reserved `fields` and
// `--help` names.
TEST_F(BrenlowTest, CollidingOptionsAreRefusedAtBuild) {
  struct Case {
    const char* what;
    json record;
    std::string needle;
  };
  const std::vector<Case> cases = {
      {"a name listed twice",
       operation("A:POST:#update", {{"method", "POST"}, {"parameters", {param("name", "string"), param("name", "string")}}}),
       "share the destination 'name'"},
      {"colliding cli names",
       operation("B:POST:#update", {{"method", "POST"},
                                    {"parameters",
                                     {param("name", "string"), param("title", "string", {{"cli_param_name", "name"}})}}}),
       "share the option name '--name'"},
      {"--no-x against no-x",
       operation("C:POST:#update",
                 {{"method", "POST"}, {"parameters", {param("paused", "bool"), param("no_paused", "string")}}}),
       "share the option name '--no-paused'"},
      {"id argument named like a parameter",
       operation("D:POST:#update",
                 {{"method", "POST"}, {"id_argument", "campaign_id"}, {"parameters", {param("campaign_id", "string")}}}),
       "share the destination 'campaign_id'"},
      {"a parameter named fields",
       operation("E:GET:#get", {{"parameters", {param("fields", "list<string>")}}}), "share the destination 'fields'"},
      {"a parameter that hides --help", operation("F:GET:#get", {{"parameters", {param("help", "string")}}}),
       "share the option name '--help'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // POST records go to the write builder and all others to the read builder.
      if (c.record["method"] == "POST") {
        brenlow::build_write_command(c.record);
      } else {
        brenlow::build_read_command(c.record);
      }
      ADD_FAILURE() << "built with colliding options";
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
      // `rfind(prefix, 0) == 0` tests that the message starts with the operation id.
      EXPECT_EQ(std::string(e.what()).rfind(c.record["operation_id"].get<std::string>() + ": ", 0), 0u);
    }
  }
}

// A `limit` parameter of a many-record read is served by `-l/--limit`. The given 3 replaces the
// parameter's default of 50 instead of colliding with it.
TEST_F(BrenlowTest, LimitOptionServesALimitParameterOfAList) {
  json record = op("AdAccount:GET:campaigns");
  record["parameters"].push_back(param("limit", "int", {{"default", 50}}));
  answer(200, {{"data", json::array()}});
  auto r = run(brenlow::build_read_command(record), {"--limit", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(request(0).params["limit"], 3);
  // A write has no -l/--limit, so there the parameter is an ordinary option.
  json write = operation("G:POST:#update", {{"method", "POST"}, {"parameters", {param("limit", "int")}}});
  EXPECT_NO_THROW(brenlow::build_write_command(write));
}

// A default is converted to the parameter's type before sending: a number given for a string is
// sent as its text, and an int default is truncated toward zero, so 2.5 and -2.5 become 2 and -2.
// Help shows the default as written in the manifest.
TEST_F(BrenlowTest, TypedDefaultsAreSentAndShownInTheirTextForm) {
  const struct {
    const char* type;
    json default_value;
    json sent;
    const char* shown;
  } cases[] = {
      {"string", 1234.5678, "1234.5678", "[default: 1234.5678]"},
      {"string", 2.0, "2.0", "[default: 2.0]"},
      {"string", 1e16, "1e+16", "[default: 1e+16]"},
      {"int", 2.0, 2, "[default: 2.0]"},
      {"int", 2.5, 2, "[default: 2.5]"},
      {"int", -2.5, -2, "[default: -2.5]"},
      {"float", 1234.5678, 1234.5678, "[default: 1234.5678]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.default_value.dump());
    fake->requests.clear();
    json record = op("Campaign:GET:#get");
    record["parameters"] = json::array({param("x", c.type, {{"default", c.default_value}})});
    answer(200, {{"id", "1"}});
    auto r = run(brenlow::build_read_command(record), {"7"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json& sent = request(0).params["x"];
    EXPECT_EQ(sent, c.sent);
    // JSON `==` compares numbers by value across integer and float, so the type is checked
    // separately.
    EXPECT_EQ(sent.type(), c.sent.type());
    // Help is run on a second build of the same record.
    auto help = run(brenlow::build_read_command(record), {"--help"});
    EXPECT_NE(help.out.find(c.shown), std::string::npos) << help.out;
  }
}

// Renaming the `limit` parameter of a many-record read would hide it behind `-l/--limit`, so the
// build is refused with the full message.
TEST_F(BrenlowTest, RenamedLimitOfAManyReadIsRefusedNamingTheOperation) {
  json record = op("AdAccount:GET:campaigns");
  record["parameters"].push_back(param("limit", "int", {{"cli_param_name", "max-items"}, {"default", 50}}));
  try {
    brenlow::build_read_command(record);
    ADD_FAILURE() << "a renamed limit was built";
  } catch (const BuildError& e) {
    EXPECT_EQ(std::string(e.what()),
              "AdAccount:GET:campaigns: the 'limit' parameter of a many-record read is served by "
              "-l/--limit and cannot be named '--max-items'");
  }
  // On a read of one record it is an ordinary option under its new name.
  json get = op("Campaign:GET:#get");
  get["parameters"].push_back(param("limit", "int", {{"cli_param_name", "max-items"}}));
  EXPECT_NO_THROW(brenlow::build_read_command(get));
}

// A null `help` builds a command with empty help for all three builders. A missing key or a
// non-string value is refused.
TEST_F(BrenlowTest, NullHelpIsNoHelp) {
  json record = op("Campaign:GET:#get");
  record["help"] = nullptr;
  cli::CommandPtr command;
  ASSERT_NO_THROW(command = brenlow::build_read_command(record));
  EXPECT_EQ(command->help, "");
  json write = op("Campaign:POST:#update");
  write["help"] = nullptr;
  EXPECT_NO_THROW(brenlow::build_write_command(write));
  json del = op("Campaign:DELETE:#delete");
  del["help"] = nullptr;
  EXPECT_NO_THROW(brenlow::build_delete_command(del));
  // Still missing or not text: refused.
  record.erase("help");
  EXPECT_THROW(brenlow::build_read_command(record), BuildError);
  record["help"] = 5;
  EXPECT_THROW(brenlow::build_read_command(record), BuildError);
}

// Checks the option lists the builders make. For example, a POST built from the ad set list keeps
// only `--fields`, and a delete puts `-f/--force` first.
TEST_F(BrenlowTest, BuildersShapeTheParameterLists) {
  // A "many" read gets -l only for exactly "many"; writes never get a parent or a limit.
  json get = op("Campaign:GET:#get");
  // The cardinality match is case-sensitive: `Many` gives no limit option even though `limit_help`
  // is set.
  get["return_cardinality"] = "Many";
  get["limit_help"] = "ignored";
  auto read = brenlow::build_read_command(get);
  for (const auto& p : read->params) EXPECT_NE(p.dest, "limit");

  json write = op("AdAccount:GET:adsets");
  write["method"] = "POST";
  auto built = brenlow::build_write_command(write);
  std::vector<std::string> dests;
  for (const auto& p : built->params) dests.push_back(p.dest);
  // The write drops the parent argument and has no limit, leaving only `fields`.
  EXPECT_EQ(dests, (std::vector<std::string>{"fields"}));

  // Edge id option: "--" and the id argument with dashes, help from id_help.
  json edge = op("AdAccount:GET:adsets");
  edge["id_argument"] = "catalog_id";
  edge["id_help"] = "Catalog ID.";
  // An empty parent argument object, so the edge id option is the only source of the node.
  edge["parent_argument"] = json::object();
  auto list = brenlow::build_read_command(edge);
  ASSERT_EQ(list->params.size(), 3u);
  EXPECT_EQ(list->params[1].names, (std::vector<std::string>{"--catalog-id"}));
  EXPECT_EQ(list->params[1].dest, "catalog_id");
  EXPECT_TRUE(list->params[1].required);
  EXPECT_EQ(list->params[1].help, "Catalog ID.");
  // Run with no arguments, so the required `--catalog-id` is missing and parsing stops before any
  // request.
  auto r = run(list, {});
  EXPECT_EQ(r.status, 2);  // the required id option is missing
  EXPECT_TRUE(fake->requests.empty());

  // Deletes: -f/--force first, no --fields, no options for extra parameters.
  json del = op("Campaign:DELETE:#delete");
  del["extra_parameters"] = json::array({param("note", "string")});
  auto d = brenlow::build_delete_command(del);
  dests.clear();
  for (const auto& p : d->params) dests.push_back(p.dest);
  // The delete's extra parameter produces no option.
  EXPECT_EQ(dests, (std::vector<std::string>{"force", "campaign_id"}));
  EXPECT_EQ(d->params[0].help, "Skip confirmation prompt.");

  // Typed defaults are shown, even when false-like; flag pairs never show theirs.
  json typed = operation("H:POST:#update", {{"method", "POST"},
                                            {"parameters",
                                             {param("count", "int", {{"default", 0}}), param("x", "bool", {{"default", false}}),
                                              param("y", "string")}}});
  auto t = brenlow::build_write_command(typed);
  // An int default of 0 is still shown.
  EXPECT_TRUE(t->params[1].show_default);
  EXPECT_EQ(t->params[2].kind, cli::ParamKind::FlagPair);
  EXPECT_EQ(t->params[2].off_names, (std::vector<std::string>{"--no-x"}));
  // The bool flag pair never shows its default, even when that default is false.
  EXPECT_FALSE(t->params[2].show_default);
  EXPECT_FALSE(t->params[3].show_default);
}

// Builds every operation of the packaged manifest with its builder, chosen by method. A stub is
// registered for any named resolver, and each command name must match the record.
TEST_F(BrenlowTest, EveryPackagedOperationBuilds) {
  // The empty source switches the registry to the packaged manifest.
  quillon::set_manifest_source({});
  const json& manifest = quillon::load_manifest();
  ASSERT_FALSE(manifest.at("operations").empty());
  for (const auto& record : manifest.at("operations")) {
    SCOPED_TRACE(record.at("operation_id").get<std::string>());
    const std::string method = record.at("method").get<std::string>();
    Resolvers resolvers;
    if (record.at("params_resolver").is_string()) {
      resolvers[record.at("params_resolver").get<std::string>()] = [](auto&, auto&, auto&) {};
    }
    cli::CommandPtr command;
    if (method == "GET") {
      EXPECT_NO_THROW(command = brenlow::build_read_command(record));
    } else if (method == "POST") {
      EXPECT_NO_THROW(command = brenlow::build_write_command(record, {}, resolvers));
    } else {
      EXPECT_NO_THROW(command = brenlow::build_delete_command(record));
    }
    ASSERT_TRUE(command);
    EXPECT_EQ(command->name, record.at("command"));
  }
}

// A command built from a registry operation is named at once and built whole when first
// used: it must then be the command a whole build makes.
TEST_F(BrenlowTest, DeferredCommandsMatchWholeBuilds) {
  // The first pass uses the test manifest, which is given whole and built at once. The second pass
  // uses the packaged manifest, whose commands stay empty until `load()`.
  for (const bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged manifest" : "test manifest");
    if (packaged) quillon::set_manifest_source({});
    // A copy, not a reference, because the next step drops the decoded manifest that a reference
    // would point into.
    const json manifest = quillon::load_manifest();
    if (packaged) quillon::set_manifest_source({});  // forget what load_manifest decoded
    for (const auto& record : manifest.at("operations")) {
      const std::string id = record.at("operation_id").get<std::string>();
      SCOPED_TRACE(id);
      Resolvers resolvers;
      const json& resolver = orvex::get_or_null(record, "params_resolver");
      if (resolver.is_string()) resolvers[resolver.get<std::string>()] = [](auto&, auto&, auto&) {};
      const std::string method = record.at("method").get<std::string>();
      // The registry reference used to build the deferred command.
      const auto ref = quillon::get_operation(id);
      cli::CommandPtr whole, deferred;
      if (method == "GET") {
        whole = brenlow::build_read_command(record);
        deferred = brenlow::build_read_command(ref);
      } else if (method == "POST") {
        whole = brenlow::build_write_command(record, {}, resolvers);
        deferred = brenlow::build_write_command(ref, {}, resolvers);
      } else {
        whole = brenlow::build_delete_command(record);
        deferred = brenlow::build_delete_command(ref);
      }
      EXPECT_EQ(deferred->name, whole->name);
      EXPECT_EQ(deferred->params.empty(), packaged);  // a manifest given whole is built at once
      // Forces the deferred build so that its help, parameters and body can be compared with the
      // whole build.
      deferred->load();
      EXPECT_EQ(deferred->help, whole->help);
      ASSERT_EQ(deferred->params.size(), whole->params.size());
      for (size_t i = 0; i < whole->params.size(); ++i) {
        EXPECT_EQ(deferred->params[i].names, whole->params[i].names);
        EXPECT_EQ(deferred->params[i].dest, whole->params[i].dest);
        EXPECT_EQ(deferred->params[i].default_value, whole->params[i].default_value);
      }
      EXPECT_TRUE(deferred->body);
      // The full help text must match, covering option order, defaults and help strings in one
      // check.
      EXPECT_EQ(cli::format_help(*deferred, {"orvex", deferred->name}), cli::format_help(*whole, {"orvex", whole->name}));
    }
  }
}

// Even a deferred write looks its resolver up when built, not when first loaded, in both
// manifests.
TEST_F(BrenlowTest, DeferredWriteLooksItsResolverUpAtOnce) {
  for (const bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged manifest" : "test manifest");
    if (packaged) quillon::set_manifest_source({});
    try {
      brenlow::build_write_command(quillon::get_operation("AdAccount:POST:campaigns"), {}, Resolvers{});
      ADD_FAILURE() << "built without its resolver";
    } catch (const ResolverLookupError& e) {
      EXPECT_EQ(std::string(e.what()),
                "AdAccount:POST:campaigns: no params resolver registered for 'campaign_create'");
    }
  }
}

// Every command of every group, as the host mounts it, builds from the packaged manifest:
// a handler that no longer matches its operation fails here, not when a user names it.
TEST_F(BrenlowTest, EveryGroupCommandBuildsFromThePackagedManifest) {
  // Every group under `ads` as the host mounts it, built from the packaged manifest.
  quillon::set_manifest_source({});
  auto root = orvex::host::build_root();
  cli::Command* ads = root->find("ads");
  ASSERT_TRUE(ads);
  size_t built = 0;
  for (const auto& group : ads->commands) {
    SCOPED_TRACE(group->name);
    // Loads the group so that its commands exist before they are checked.
    group->load();
    for (const auto& command : group->commands) {
      SCOPED_TRACE(command->name);
      EXPECT_NO_THROW(ads->find(group->name)->find(command->name));
      EXPECT_TRUE(command->body);
      EXPECT_FALSE(command->help.empty());
      ++built;
    }
  }
  // Fewer than 20 built commands fails the test.
  EXPECT_GE(built, 20u);
}

// Two builds from one record give distinct command objects and leave the registry record
// unchanged.
TEST_F(BrenlowTest, BuildingTwiceGivesIndependentCommands) {
  const json& get = op("Campaign:GET:#get");
  auto a = brenlow::build_read_command(get);
  auto b = brenlow::build_read_command(get);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(&get, &op("Campaign:GET:#get"));  // the registry record is left as it was
  EXPECT_EQ(get["owner"], "Campaign");
}

// --- templates ---------------------------------------------------------------------

TEST(SafeFormatValues, FillsNamesAndKeepsDoubledBraces) {
  // `_SafeFormatValues` fills `{name}` placeholders from the map. `{{` and `}}` give literal
  // braces, and unknown or empty names render empty. True, null and 1.0 print as `True`, `None`
  // and `1.0`. An unclosed brace is kept as text.
  brenlow::_SafeFormatValues values({{"name", "Spring"}, {"id", 42}, {"rate", 1.0}, {"on", true}, {"none", nullptr}});
  struct Case {
    const char* tmpl;
    const char* text;
  };
  const Case cases[] = {
      {"{name} ({id})", "Spring (42)"},
      {"{{name}}", "{name}"},
      {"{{{name}}}", "{Spring}"},
      {"{missing}|{}", "|"},
      {"{rate} {on} {none}", "1.0 True None"},
      {"no placeholders", "no placeholders"},
      {"open {brace", "open {brace"},
  };
  for (const auto& c : cases) EXPECT_EQ(values.format(c.tmpl), c.text) << c.tmpl;
  // `lookup` of a name not in the map returns an empty string rather than throwing.
  EXPECT_EQ(values.lookup("absent"), "");
}

}  // namespace
