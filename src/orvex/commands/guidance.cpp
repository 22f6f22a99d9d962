// Ad recommendations (guidance) commands.
#include "orvex/commands/guidance.h"

#include <nlohmann/json.hpp>

#include "orvex/api/client.h"
#include "orvex/commands/common.h"
#include "orvex/exit.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/nodes.h"

namespace orvex::commands::guidance {

namespace tb = trellan_business;

// Column order for table and plain output; flattened records can hold more keys than these, such
// as the fields merged in from "recommendation_content".
const std::vector<std::string> RECOMMENDATION_COLUMNS = {
    "type", "recommendation_stage", "opportunity_score_lift", "lift_estimate", "body",
};

namespace {

const char* const GROUP_HELP =
    "Get ad recommendations and guidance.\n"
    "\n"
    "\b\n"
    "Surfaces HGP (Halvern Guidance Platform) recommendations for the\n"
    "configured ad account. Designed to read pre-flight and mid-flight\n"
    "guidance before or after creating campaigns, ad sets, and ads.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex ads guidance list\n"
    "    orvex --output json ads guidance list";

const char* const LIST_HELP =
    "List account-level ad recommendations.\n"
    "\n"
    "Examples:\n"
    "    orvex ads guidance list\n"
    "    orvex --output json ads guidance list";

// Refuses without a configured ad account, then walks the recommendation wrappers and flattens
// each into records before rendering; a request failure goes to api_error and a malformed answer
// ends with exit 1.
void list(cli::Context& ctx, const cli::Values&) {
  const json& account = ctx.setting("ad_account_id");
  if (!truthy(account)) refuse(ctx, LIST_NO_AD_ACCOUNT);

  json records = json::array();
  try {
    tb::AdAccount ad_account = client::get_ad_account(text_form(account));
    // Only the "recommendations" field is requested; each cursor item is a wrapper whose list
    // holds the recommendations, so one wrapper can yield several records.
    tb::Cursor wrappers = ad_account.get_recommendations({"recommendations"});
    while (auto wrapper = wrappers.next()) _flatten_wrapper(wrapper->data(), records);
  } catch (const tb::TrellanRequestError& e) {
    api_error(ctx, e);
  } catch (const ShapeError& e) {
    // An answer of another shape: say so rather than print half of it.
    output::echo_error(ctx, e.what());
    // Exit 1 marks a malformed answer, apart from the exit 2 that refuse uses for bad input.
    exit_with(1);
  }
  output::render(ctx, records, output::output_format(ctx), RECOMMENDATION_COLUMNS);
}

}  // namespace

void _flatten_wrapper(const json& wrapper, json& records) {
  if (!wrapper.is_object())
    throw ShapeError("Lattis API recommendations answer holds an entry that is not an object");
  const json& items = get_or_null(wrapper, "recommendations");
  // A missing or null "recommendations" adds no records; only a present value that is not a list
  // fails below.
  if (!truthy(items)) return;
  if (!items.is_array())
    throw ShapeError("Lattis API recommendations answer holds \"recommendations\" that "
                             "is not a list");
  for (const auto& item : items) {
    if (!item.is_object())
      throw ShapeError("Lattis API recommendations answer holds a recommendation that "
                               "is not an object");
    // Works on a copy so the wrapper passed in is left untouched.
    json record = item;
    json content = json::object();
    auto it = record.find("recommendation_content");
    if (it != record.end()) {
      // Falsy content such as null is dropped and stays the empty object; truthy content that is
      // not an object is kept and fails the check below.
      if (truthy(*it)) content = std::move(*it);
      // The nested key is erased either way, so a record never holds both the nested object and
      // its flattened keys.
      record.erase(it);
    }
    if (!content.is_object())
      throw ShapeError("Lattis API recommendations answer holds a "
                               "\"recommendation_content\" that is not an object");
    // Content values overwrite same-named top-level keys:
    // {"type":"A","recommendation_content":{"type":"B","body":"x"}} becomes
    // {"type":"B","body":"x"}.
    for (auto& [key, value] : content.items()) record[key] = std::move(value);
    records.push_back(std::move(record));
  }
}

cli::CommandPtr group() {
  auto g = cli::make_group("guidance", GROUP_HELP);
  // The loader runs only when the group is named, so `list` is built on demand.
  g->loader = [](cli::Command& group) {
    group.add(cli::make_command("list", LIST_HELP, {}, list));
  };
  return g;
}

}  // namespace orvex::commands::guidance
