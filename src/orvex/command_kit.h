// What the factory and every command module share: refusals, the API error report, the
// limit option and the masked token. It sits below both, so no command module needs
// another and the factory needs none.
#pragma once

#include <string>

#include "cli/cli.h"
#include "orvex/value.h"

namespace trellan_business {
class TrellanRequestError;
}  // namespace trellan_business

namespace orvex::commands {

/// Prints `message` through echo_error and ends the process with status 2.
[[noreturn]] void refuse(cli::Context& ctx, const std::string& message);

/// "<prefix><code>): <message>" ("API error (<code>): <message>"), the code and message as shown
/// on a terminal (terminal_text): they come from the answer.
std::string api_error_line(const trellan_business::TrellanRequestError& e,
                           const std::string& prefix = "API error (");

/// api_error_line and, when `user_message` is not empty, that message (shown as the line's
/// values are) on a second line.
std::string api_error_report(const trellan_business::TrellanRequestError& e,
                             const std::string& user_message,
                             const std::string& prefix = "API error (");

/// Prints api_error_report through echo_error; ends the process with status 4.
[[noreturn]] void api_error(cli::Context& ctx, const trellan_business::TrellanRequestError& e,
                            const std::string& user_message = {});

/// The full report of writes: api_error with the error's user_message() (the one routine
/// that reads "error_user_msg", in its text form).
[[noreturn]] void api_error_with_user_message(cli::Context& ctx,
                                              const trellan_business::TrellanRequestError& e);

/// Not null and not the empty text.
bool present(const json& value);

/// The limit of the hand-written list commands when none is given.
inline constexpr long long DEFAULT_LIST_LIMIT = 25;

/// -l/--limit, an integer with a shown default.
cli::Param limit_option(const std::string& help, long long default_value = DEFAULT_LIST_LIMIT);

/// -f/--force, the flag that skips a delete's confirmation prompt.
cli::Param force_option();

/// The only form in which a token is shown: first 8 characters, "...", last 4 when the
/// token is longer than 12 characters, else "****". Counts characters, not bytes; a byte
/// that is not UTF-8 is one character, shown as U+FFFD.
std::string mask_token(const std::string& token);

}  // namespace orvex::commands
