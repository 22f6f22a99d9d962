// The ad parameter resolvers as tables, and the request parameters of the hand-written writes.
#include "orvex/commands/ad.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_transport.h"

namespace {

using orvex::json;
namespace ad = orvex::commands::ad;
using testing_support::Resolver;

// One row of a resolver table. `name` labels the failure, `params` are the parameters given, and
// `extras` are the extra flag values. In the rows below, `expected` holds the completed parameters
// when `refusal` is empty, and it is null when `refusal` holds the exact message.
struct Case {
  const char* name;
  json params;
  json extras;
  json expected;        // the completed parameters, when the resolver passes
  std::string refusal;  // the message, when it refuses
};

// Both extra flags null. The resolver is still expected to add a `creative` object, with a null
// `creative_id`.
const json NO_EXTRAS = {{"creative_id", nullptr}, {"pixel_id", nullptr}};
// The refusal texts are compared whole, so any change to the wording in the resolvers must be made
// here too.
const std::string BOTH_TRACKING = "Use --pixel-id or --tracking-specs, not both.";
const std::string EMPTY_UPDATE = "No update options provided. Use --name, --creative-id, or --status.";

// Builds the single tracking spec that a pixel id turns into. For example, tracking("777") gives
// [{"action.type": ["offsite_conversion"], "tr_pixel": ["777"]}].
json tracking(const json& pixel) {
  return json::array({{{"action.type", {"offsite_conversion"}}, {"tr_pixel", json::array({pixel})}}});
}

// Hands one row to the shared table checker, with the row name as its label.
void check(Resolver resolver, const Case& c) {
  testing_support::check_resolver(resolver, c.name, c.params, c.extras, c.expected, c.refusal);
}

// Create rows: `creative` is always set to {"creative_id": <extra>}, replacing any given
// `creative`. A non-empty pixel id adds the tracking spec. A pixel id is refused when the
// `tracking_specs` key is present, even when its value is null. An empty pixel id is treated like
// an absent one.
TEST(AdCreateResolver, Table) {
  const json custom_specs = json::array({{{"action.type", {"lead"}}}});
  const Case cases[] = {
      {"creative wrapped, given tracking specs sent unchanged",
       {{"adset_id", "9"}, {"name", "My Ad"}, {"tracking_specs", custom_specs}},
       {{"creative_id", "456789"}, {"pixel_id", nullptr}},
       {{"adset_id", "9"}, {"name", "My Ad"}, {"tracking_specs", custom_specs},
        {"creative", {{"creative_id", "456789"}}}},
       ""},
      {"pixel id becomes one tracking spec",
       {{"adset_id", "9"}},
       {{"creative_id", "1"}, {"pixel_id", "777"}},
       {{"adset_id", "9"}, {"creative", {{"creative_id", "1"}}}, {"tracking_specs", tracking("777")}},
       ""},
      {"empty pixel id: no conflict test, no spec",
       {{"tracking_specs", custom_specs}},
       {{"creative_id", "1"}, {"pixel_id", ""}},
       {{"tracking_specs", custom_specs}, {"creative", {{"creative_id", "1"}}}},
       ""},
      {"no creative id: the reference holds null", {{"adset_id", "9"}}, NO_EXTRAS,
       {{"adset_id", "9"}, {"creative", {{"creative_id", nullptr}}}}, ""},
      {"a creative parameter is replaced",
       {{"creative", {{"object_story_id", "x"}}}},
       {{"creative_id", "2"}, {"pixel_id", nullptr}},
       {{"creative", {{"creative_id", "2"}}}},
       ""},
      {"pixel id with tracking specs refused",
       {{"tracking_specs", custom_specs}},
       {{"creative_id", "1"}, {"pixel_id", "777"}},
       nullptr,
       BOTH_TRACKING},
      {"pixel id with a null tracking_specs key still refused (key present)",
       {{"tracking_specs", nullptr}},
       {{"creative_id", "1"}, {"pixel_id", "777"}},
       nullptr,
       BOTH_TRACKING},
  };
  // Each row is checked on its own, so one failing row does not hide the others.
  for (const auto& c : cases) check(ad::_resolve_ad_create_params, c);
}

// Update rows: a creative reference is added only for a non-empty creative id, and `pixel_id` is
// never read. The call is refused only when no parameter is given and the creative id is empty or
// missing. A `false` value still counts as a given option.
TEST(AdUpdateResolver, Table) {
  const Case cases[] = {
      {"only a creative id passes", json::object(), {{"creative_id", "5"}},
       {{"creative", {{"creative_id", "5"}}}}, ""},
      {"creative id and name", {{"name", "New"}}, {{"creative_id", "5"}, {"pixel_id", nullptr}},
       {{"name", "New"}, {"creative", {{"creative_id", "5"}}}}, ""},
      {"name alone, no creative reference", {{"name", "New"}}, {{"creative_id", nullptr}},
       {{"name", "New"}}, ""},
      {"pixel id is not read", {{"status", "PAUSED"}}, {{"creative_id", nullptr}, {"pixel_id", "7"}},
       {{"status", "PAUSED"}}, ""},
      {"false counts as an option", {{"name", false}}, {{"creative_id", nullptr}},
       {{"name", false}}, ""},
      {"empty creative id and nothing else refused", json::object(), {{"creative_id", ""}}, nullptr,
       EMPTY_UPDATE},
      {"nothing at all refused", json::object(), json::object(), nullptr, EMPTY_UPDATE},
  };
  for (const auto& c : cases) check(ad::_resolve_ad_update_params, c);
}

// The order of these lists matters. AD_FIELDS, joined with commas, is the `fields` text the update
// read-back sends (checked in the last test).
TEST(AdConstants, FieldsColumnsAndExtras) {
  EXPECT_EQ(ad::AD_FIELDS,
            (std::vector<std::string>{"name", "id", "effective_status", "adset_id", "campaign_id",
                                      "creative", "status", "created_time", "updated_time"}));
  EXPECT_EQ(ad::AD_COLUMNS, (std::vector<std::string>{"name", "effective_status", "id", "adset_id",
                                                      "campaign_id", "created_time"}));
  EXPECT_EQ(ad::EXTRA_FLAG_NAMES, (std::set<std::string>{"creative_id", "pixel_id"}));
}

// `commands` is expected to be empty right after group(), so building the group must not build its
// subcommands. The help text is matched from the "\n\b\n" marker onward, so the examples block
// must keep exactly this layout.
TEST(AdGroup, NameAndHelpWithoutBuildingCommands) {
  auto g = ad::group();
  EXPECT_EQ(g->name, "ad");
  EXPECT_EQ(g->short_help(), "Manage ads.");
  EXPECT_NE(g->help.find("\n\b\nExamples:\n    orvex ads ad list\n    orvex ads ad list ADSET_ID\n"
                         "    orvex ads ad get 123456\n    orvex ads ad create --adset-id ADSET_ID "
                         "--name \"My Ad\" --creative-id 456789"),
            std::string::npos);
  EXPECT_TRUE(g->commands.empty());
}

// The hand-written writes driven directly, on a fake connection.
class AdHandlerTest : public testing_support::FakeApiTest {
 protected:
  // Runs one handler the way the command line would. `map` holds every option value, and
  // `repeated` names the keys that are repeatable options. The context uses JSON output, account
  // 123 and no business id. The captured streams are kept in `out` and `err`, and the exit status
  // is returned.
  int call(void (*handler)(cli::Context&, const cli::Values&), json map,
           std::set<std::string> repeated = {}) {
    cli::Values values;
    values.map = std::move(map);
    values.repeated = std::move(repeated);
    auto r = testing_support::run_in_context(
        [&](cli::Context& ctx) { handler(ctx, values); },
        {{"output", "json"}, {"ad_account_id", "123"}, {"business_id", nullptr}});
    out = r.out;
    err = r.err;
    return r.status;
  }

  // Built with ACCESS_TOKEN and a test value for the fixture's lifetime, so the handlers have a
  // token to use.
  testing_support::EnvVar token{"ACCESS_TOKEN", "test-token-1234567890"};
  std::string out, err;
};

// One queued reply answers the POST. The expected body shows the rules: null values and the empty
// repeated `labels` are dropped, while "", false and an empty structured list are kept. The nested
// `groups` list is not flattened. `creative_id` becomes a `creative` object, and `pixel_id` is not
// sent. The path act_123/ads comes from ad_account_id 123.
TEST_F(AdHandlerTest, CreateSendsGivenValuesUnchangedAndNoExtraFlags) {
  fake->reply({{"id", "42"}});
  int status = call(ad::_legacy_create,
                    {{"fields", nullptr},
                     {"adset_id", "9"},
                     {"name", ""},
                     {"status", nullptr},
                     {"is_flag", false},
                     {"tracking_specs", json::array()},
                     {"labels", json::array()},
                     {"groups", json::array({json::array({"a", "b"})})},
                     {"creative_id", "456789"},
                     {"pixel_id", nullptr}},
                    {"labels", "groups"});
  // ASSERT rather than EXPECT, so that the later indexing into `requests` cannot run past its end.
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(fake->requests.size(), 1u);
  const auto& r = fake->requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.segments, (std::vector<std::string>{"act_123", "ads"}));
  // Unused repeat and nulls left out; "", false and a structured [] kept; groups not flattened.
  EXPECT_EQ(r.params.dump(), json({{"adset_id", "9"},
                                   {"name", ""},
                                   {"is_flag", false},
                                   {"tracking_specs", json::array()},
                                   {"groups", json::array({json::array({"a", "b"})})},
                                   {"creative", {{"creative_id", "456789"}}}})
                                 .dump());
  EXPECT_NE(err.find("Created ad '' (ID: 42)"), std::string::npos);
}

// The answer has no id, so exactly one request is made and no read-back follows. The message shows
// 'None' for the missing name and for the id. Standard output is the answer wrapped in a
// one-element array.
TEST_F(AdHandlerTest, CreateWithoutIdInAnswerSkipsTheReadBack) {
  fake->reply({{"success", true}});
  int status = call(ad::_legacy_create, {{"fields", "id,name"}, {"adset_id", "9"},
                                         {"creative_id", "1"}, {"pixel_id", nullptr}});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(fake->requests.size(), 1u);
  EXPECT_NE(err.find("Created ad 'None' (ID: None)"), std::string::npos);
  EXPECT_EQ(json::parse(out), json::array({{{"success", true}}}));
}

// A 400 reply yields exit status 4. The code and message go on the first error line, and
// error_user_msg goes on its own second line. Nothing is written to standard output.
TEST_F(AdHandlerTest, CreateRefusedShowsTheUserMessageOnASecondLine) {
  fake->reply({{"error", {{"code", 100}, {"message", "Invalid parameter"},
                               {"error_user_msg", "Pick an active ad set."}}}},
                   400);
  int status = call(ad::_legacy_create, {{"fields", nullptr}, {"adset_id", "9"},
                                         {"creative_id", "1"}, {"pixel_id", nullptr}});
  EXPECT_EQ(status, 4);
  EXPECT_EQ(err, "Error: API error (100): Invalid parameter\nPick an active ad set.\n");
  EXPECT_EQ(out, "");
}

// Two replies are queued in call order: the first answers the POST to the bare ad id, and the
// second answers the read-back GET. Only `status` is sent, because name and creative_id are null.
// The given "id" fields are ignored in favour of the full AD_FIELDS list.
TEST_F(AdHandlerTest, UpdateSendsOnlyGivenValuesAndIgnoresFields) {
  fake->reply({{"success", true}});
  fake->reply({{"id", "77"}, {"name", "N"}, {"effective_status", "ACTIVE"}});
  int status = call(ad::_legacy_update, {{"fields", "id"}, {"ad_id", "77"}, {"name", nullptr},
                                         {"status", "PAUSED"}, {"creative_id", nullptr}});
  ASSERT_EQ(status, 0) << err;
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].segments, (std::vector<std::string>{"77"}));
  EXPECT_EQ(fake->requests[0].params, json({{"status", "PAUSED"}}));
  EXPECT_EQ(fake->requests[1].method, "GET");
  // value() returns null when `fields` is absent, so a read-back without fields fails this
  // comparison.
  EXPECT_EQ(fake->requests[1].params.value("fields", json()).dump(),
            json("name,id,effective_status,adset_id,campaign_id,creative,status,created_time,"
                 "updated_time")
                .dump());
}

}  // namespace
