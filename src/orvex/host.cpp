#include "orvex/host.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "orvex/command_kit.h"
#include "orvex/commands/auth.h"
#include "orvex/exit.h"
#include "trellan_business/api.h"
#include "trellan_business/nodes.h"
// Command groups under `ads` (one include and one table line per group).
// ADS_GROUP_INCLUDES
#include "orvex/commands/holtby.h"
#include "orvex/commands/page.h"
#include "orvex/commands/campaign.h"
#include "orvex/commands/ferrand.h"
#include "orvex/commands/ad.h"
#include "orvex/commands/creative.h"
#include "orvex/commands/catalog.h"
#include "orvex/commands/corvane.h"
#include "orvex/commands/sardell.h"
#include "orvex/commands/wrenley.h"
#include "orvex/commands/insights.h"
#include "orvex/commands/guidance.h"
#include "orvex/commands/study.h"
#include "orvex/commands/dataset.h"

namespace orvex::host {

namespace {

using GroupFactory = cli::CommandPtr (*)();

// The groups mounted under `ads`, in help order. Each factory is cheap: a group
// builds its commands only when the command line names it.
const GroupFactory ADS_GROUPS[] = {
    // ADS_GROUP_TABLE
    commands::holtby::group,
    commands::page::group,
    commands::campaign::group,
    commands::ferrand::group,
    commands::ad::group,
    commands::creative::group,
    commands::catalog::group,
    commands::corvane::group,
    commands::sardell::group,
    commands::wrenley::group,
    commands::insights::group,
    commands::guidance::group,
    commands::study::group,
    commands::dataset::group,
    nullptr,
};

json env_or_null(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return nullptr;
  return std::string(v);
}

cli::CommandPtr build_ads() {
  auto ads = cli::make_group("ads", "Manage Kestrun ads objects.");
  ads->params = {
      cli::Param{.names = {"--ad-account-id"},
                 .dest = "ad_account_id",
                 .help = "Ad account ID (or set AD_ACCOUNT_ID)."},
      cli::Param{.names = {"--business-id"},
                 .dest = "business_id",
                 .help = "Business ID (or set BUSINESS_ID)."},
  };
  ads->body = [](cli::Context& ctx, const cli::Values& values) {
    json account = values["ad_account_id"];
    if (!truthy(account)) account = env_or_null("AD_ACCOUNT_ID");
    json business = values["business_id"];
    if (!truthy(business)) business = env_or_null("BUSINESS_ID");
    ctx.settings["ad_account_id"] = account;
    ctx.settings["business_id"] = business;
  };
  for (GroupFactory factory : ADS_GROUPS) {
    if (factory) ads->add(factory());
  }
  return ads;
}

}  // namespace

cli::CommandPtr build_root() {
  auto root = cli::make_group("orvex", "Orvex command-line tool for the Kestrun API.");
  root->params = {
      cli::Param{.names = {"--output"},
                 .dest = "output",
                 .type = cli::choice_type({"table", "json", "plain"}),
                 .default_value = "table",
                 .show_default = true,
                 .help = "Output format."},
  };
  root->body = [](cli::Context& ctx, const cli::Values& values) {
    ctx.settings["output"] = values["output"].is_null() ? json("table") : values["output"];
  };
  root->add(commands::auth::group());
  root->add(build_ads());
  return root;
}

namespace {

int run_guarded(const std::vector<std::string>& args, cli::Context& ctx) {
  try {
    // Kept to the end of the process: freeing the command tree at exit is wasted time.
    static auto* kept = new cli::CommandPtr;
    *kept = build_root();
    return cli::run(**kept, args, ctx);
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (const trellan_business::TrellanRequestError& e) {
    // A request error that no command caught (for one, raised outside a guarded block).
    cli::secho(ctx, "Error: " + commands::api_error_line(e), cli::Color::Red, true);
    return 4;
  } catch (const std::exception& e) {
    cli::secho(ctx, std::string("Error: ") + e.what(), cli::Color::Red, true);
    return 1;
  } catch (...) {
    cli::secho(ctx, "Error: unexpected failure", cli::Color::Red, true);
    return 1;
  }
}

}  // namespace

int main_entry(const std::vector<std::string>& args, cli::Context& ctx) {
  // The SDK's warnings go out through this run's output layer, after what standard output
  // holds so far.
  trellan_business::set_warning_handler(
      [&ctx](const std::string& message) { cli::echo(ctx, "Warning: " + message, true); });
  int status = run_guarded(args, ctx);
  trellan_business::set_warning_handler(nullptr);
  // Output still buffered goes out now; losing it is a failure, never a success.
  try {
    cli::flush_output(ctx);
  } catch (const cli::OutputError& e) {
    cli::secho(ctx, std::string("Error: ") + e.what(), cli::Color::Red, true);
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace orvex::host
