// Output formatting: table, JSON, and plain text; the error and success printers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::output {

extern const char* const FIELDS_HELP;

/// Prints `data` (a JSON array of records) in `output_format` ("json", "plain", else a table)
/// with `columns` (none: keys of the first record). Empty: "No results." on standard error.
/// A table shows control characters escaped (terminal_text); "plain" keeps every byte.
void render(cli::Context& ctx, const json& data, const std::string& output_format,
            const std::optional<std::vector<std::string>>& columns = std::nullopt);
/// The same for records the caller is done with: they are kept, never freed, to the end of
/// the process (freeing a large answer value by value costs more than printing it).
void render(cli::Context& ctx, json&& data, const std::string& output_format,
            const std::optional<std::vector<std::string>>& columns = std::nullopt);

/// "Error: <message>" in red on standard error.
void echo_error(cli::Context& ctx, const std::string& message);
/// `message` in green on standard error, its control characters escaped (terminal_text).
void echo_success(cli::Context& ctx, const std::string& message);

/// Splits a --fields text at ",", trims, drops empties; none when nothing is named.
std::optional<std::vector<std::string>> parse_fields(const json& fields);

/// True when standard output is an interactive terminal.
bool is_tty();

/// The shared settings' "output", "table" when absent.
std::string output_format(const cli::Context& ctx);

}  // namespace orvex::output
