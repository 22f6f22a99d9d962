#include "orvex/output.h"

#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "orvex/text_forms.h"
#include "orvex/unicode.h"

namespace orvex::output {

const char* const FIELDS_HELP =
    "Comma-separated list of API fields to fetch, overriding the default set "
    "(e.g. 'name,status,created_time'). Master escape hatch for requesting any Kestrun API "
    "field the dedicated flags/columns don't cover; names are passed straight to the API, "
    "which errors on unknown fields.";

namespace {

std::string upper(const std::string& text) {
  return unicode::to_upper(text);
}

std::string pad(const std::string& text, size_t width) {
  const size_t len = code_point_count(text);
  return len >= width ? text : text + std::string(width - len, ' ');
}

const json& require_record(const json& record) {
  if (!record.is_object()) throw std::invalid_argument("record is not a map: " + text_form(record));
  return record;
}

// The cell of `column`: empty when the record lacks the key, else the value's text form.
std::string cell(const json& record, const std::string& column) {
  auto it = record.find(column);
  return it == record.end() ? std::string() : text_form(*it);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

void render(cli::Context& ctx, const json& data, const std::string& output_format,
            const std::optional<std::vector<std::string>>& columns) {
  if (!data.is_array()) throw std::invalid_argument("render expects a list of records");
  if (data.empty()) {
    cli::echo(ctx, "No results.", true);
    return;
  }
  if (output_format == "json") {
    cli::echo(ctx, json_text(data));
    return;
  }

  std::vector<std::string> cols;
  if (columns) {
    cols = *columns;
  } else {
    const json& first = require_record(data.front());
    for (auto it = first.begin(); it != first.end(); ++it) cols.push_back(it.key());
  }

  if (output_format == "plain") {
    for (const auto& record : data) {
      require_record(record);
      std::vector<std::string> cells;
      for (const auto& c : cols) cells.push_back(cell(record, c));
      cli::echo(ctx, join(cells, "\t"));
    }
    return;
  }

  // Aligned table: widths from every record first, then one echo per line.
  std::map<std::string, size_t> col_widths;
  for (const auto& c : cols) col_widths[c] = code_point_count(c);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(data.size());
  for (const auto& record : data) {
    require_record(record);
    std::vector<std::string> cells;
    for (const auto& c : cols) {
      cells.push_back(cell(record, c));
      size_t& w = col_widths[c];
      w = std::max(w, code_point_count(cells.back()));
    }
    rows.push_back(std::move(cells));
  }
  std::vector<std::string> header;
  std::vector<std::string> separator;
  for (const auto& c : cols) {
    header.push_back(pad(upper(c), col_widths[c]));
    separator.push_back(std::string(col_widths[c], '-'));
  }
  cli::echo(ctx, join(header, "  "));
  cli::echo(ctx, join(separator, "  "));
  for (const auto& cells : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < cols.size(); ++i) line.push_back(pad(cells[i], col_widths[cols[i]]));
    cli::echo(ctx, join(line, "  "));
  }
}

void echo_error(cli::Context& ctx, const std::string& message) {
  cli::secho(ctx, "Error: " + message, cli::Color::Red, true);
}

void echo_success(cli::Context& ctx, const std::string& message) {
  cli::secho(ctx, message, cli::Color::Green, true);
}

std::optional<std::vector<std::string>> parse_fields(const json& fields) {
  if (!fields.is_string()) return std::nullopt;
  const std::string& text = fields.get_ref<const std::string&>();
  std::vector<std::string> parsed;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = strip_white_space(text.substr(start, comma - start));
    if (!piece.empty()) parsed.push_back(std::move(piece));
    start = comma + 1;
  }
  if (parsed.empty()) return std::nullopt;
  return parsed;
}

bool is_tty() { return ::isatty(STDOUT_FILENO) == 1; }

std::string output_format(const cli::Context& ctx) { return ctx.setting_text("output", "table"); }

}  // namespace orvex::output
