#include "orvex/commands/auth.h"

#include <vector>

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

// Byte offsets of each UTF-8 character start.
std::vector<size_t> char_starts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

void status(cli::Context& ctx, const cli::Values&) {
  auto token = config::get_access_token();
  if (token && !token->empty()) {
    cli::echo(ctx, "Authenticated (token: " + mask_token(*token) + ")");
    return;
  }
  cli::echo(ctx, "Not authenticated. Set the ACCESS_TOKEN environment variable.", true);
  exit_with(3);
}

}  // namespace

std::string mask_token(const std::string& token) {
  auto starts = char_starts(token);
  if (starts.size() <= 12) return "****";
  return token.substr(0, starts[8]) + "..." + token.substr(starts[starts.size() - 4]);
}

cli::CommandPtr group() {
  auto g = cli::make_group("auth", AUTH_HELP);
  g->add(cli::make_command("status", STATUS_HELP, {}, status));
  return g;
}

}  // namespace orvex::commands::auth
