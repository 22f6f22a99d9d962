/*
 * Provides the `auth` group, whose only command, `status`, reports whether an access token is
 * configured and shows it only in masked form.
 */
#include "orvex/commands/auth.h"

#include "orvex/config.h"
#include "orvex/exit.h"

namespace orvex::commands::auth {

namespace {

const char* const AUTH_HELP =
    "Manage authentication with Orvex.\n"
    "\n"
    "\b\n"
    "Examples:\n"
    "    orvex auth status           Check current auth status";

const char* const STATUS_HELP =
    "Check current authentication status.\n"
    "\n"
    "\b\n"
    "Example:\n"
    "    orvex auth status";

void status(cli::Context& ctx, const cli::Values&) {
  auto token = config::get_access_token();
  // An empty token counts as no token, so it takes the not-authenticated path and ends with exit
  // status 3.
  if (token && !token->empty()) {
    cli::echo(ctx, "Authenticated (token: " + mask_token(*token) + ")");
    return;
  }
  cli::echo(ctx, "Not authenticated. Set the ACCESS_TOKEN environment variable.", true);
  exit_with(3);
}

}  // namespace

cli::CommandPtr group() {
  auto g = cli::make_group("auth", AUTH_HELP);
  g->add(cli::make_command("status", STATUS_HELP, {}, status));
  return g;
}

}  // namespace orvex::commands::auth
