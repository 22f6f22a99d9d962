/*
 * Implements the helpers shared by the command factory and the command modules: refusal and
 * API-error exits, the presence test, the limit and force option builders, and token masking. The
 * error routines build on each other. api_error_line makes the first line, api_error_report adds
 * the optional user message, and api_error prints the report and exits with status 4. refuse
 * prints a plain message and exits with status 2.
 */
#include "orvex/command_kit.h"

#include <nlohmann/json.hpp>

#include "orvex/exit.h"
#include "orvex/output.h"
#include "orvex/text_forms.h"
#include "trellan_business/api.h"

namespace orvex::commands {

using trellan_business::TrellanRequestError;

void refuse(cli::Context& ctx, const std::string& message) {
  output::echo_error(ctx, message);
  exit_with(2);
}

std::string api_error_line(const TrellanRequestError& e, const std::string& prefix) {
  // The prefix carries the opening parenthesis, so a code of 100 with message "Invalid" gives "API
  // error (100): Invalid".
  return prefix + terminal_text(text_form(e.api_error_code())) + "): " +
         terminal_text(e.api_error_message());
}

std::string api_error_report(const TrellanRequestError& e, const std::string& user_message,
                             const std::string& prefix) {
  std::string report = api_error_line(e, prefix);
  if (!user_message.empty()) report += "\n" + terminal_text(user_message);
  return report;
}

void api_error(cli::Context& ctx, const TrellanRequestError& e, const std::string& user_message) {
  output::echo_error(ctx, api_error_report(e, user_message));
  exit_with(4);
}

void api_error_with_user_message(cli::Context& ctx, const TrellanRequestError& e) {
  api_error(ctx, e, e.user_message());
}

bool present(const json& value) {
  // Only null and "" count as absent: 0, false, [] and {} are all present.
  return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty());
}

cli::Param limit_option(const std::string& help, long long default_value) {
  cli::Param p;
  p.kind = cli::ParamKind::Option;
  p.names = {"-l", "--limit"};
  p.dest = "limit";
  p.type = cli::int_type();
  // show_default makes the help text display this value, 25 unless a caller passes another.
  p.default_value = default_value;
  p.show_default = true;
  p.help = help;
  return p;
}

std::string mask_token(const std::string& token) {
  // Works on decoded characters, so a multi-byte character is never split by the cuts below.
  const auto chars = characters_of(token);
  // A 12-character token gives "****"; a 20-character one keeps characters 0–7 and 16–19, giving 8
  // + 3 + 4 = 15 characters.
  if (chars.size() <= 12) return "****";
  std::string out;
  for (size_t i = 0; i < 8; ++i) out += chars[i];
  out += "...";
  // The size is at least 13 here, so the tail starts at index 9 or later and never repeats a head
  // character.
  for (size_t i = chars.size() - 4; i < chars.size(); ++i) out += chars[i];
  return out;
}

cli::Param force_option() {
  cli::Param force;
  force.kind = cli::ParamKind::Flag;
  force.names = {"-f", "--force"};
  force.dest = "force";
  force.default_value = false;
  force.help = "Skip confirmation prompt.";
  return force;
}

}  // namespace orvex::commands
