#include "orvex/output.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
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

const json& require_record(const json& record) {
  if (!record.is_object()) throw std::invalid_argument("record is not a map: " + text_form(record));
  return record;
}

// Where each column's cell sits in a record, found in one pass over the record's members
// (linear in its width, whatever the number of columns).
class ColumnIndex {
 public:
  explicit ColumnIndex(const std::vector<std::string>& cols) : first_(cols.size()), found_(cols.size()) {
    for (size_t i = 0; i < cols.size(); ++i) first_[i] = position_.emplace(cols[i], i).first->second;
  }

  // The value of every column in `record` (null: the record lacks the key).
  const std::vector<const json*>& find(const json& record) {
    std::fill(found_.begin(), found_.end(), nullptr);
    size_t left = position_.size();
    for (auto it = record.begin(); it != record.end() && left > 0; ++it) {
      auto hit = position_.find(it.key());
      if (hit == position_.end() || found_[hit->second]) continue;
      found_[hit->second] = &*it;
      --left;
    }
    for (size_t i = 0; i < first_.size(); ++i) found_[i] = found_[first_[i]];
    return found_;
  }

 private:
  std::unordered_map<std::string_view, size_t> position_;  // first column of each name
  std::vector<size_t> first_;
  std::vector<const json*> found_;
};

// The cell of a column: empty when the record lacks the key, else the value's text form;
// `shown` escapes its control characters, as a table shows it to a person.
void append_cell(std::string& out, const json* value, bool shown) {
  if (!value) return;
  std::string form;
  const std::string& text =
      value->is_string() ? value->get_ref<const std::string&>() : (form = text_form(*value));
  if (shown) {
    append_terminal_text(out, text);
  } else {
    out += text;
  }
}

constexpr size_t BLOCK = 1 << 16;

// Writes `text` once it has grown to a block, and empties it.
void put_block(cli::Context& ctx, std::string& text) {
  if (text.size() < BLOCK) return;
  cli::write(ctx, text);
  text.clear();
}

void render_records(cli::Context& ctx, const json& data, const std::string& output_format,
                    const std::optional<std::vector<std::string>>& columns) {
  if (!data.is_array()) throw std::invalid_argument("render expects a list of records");
  if (data.empty()) {
    cli::echo(ctx, "No results.", true);
    return;
  }
  if (output_format == "json") {
    // The same text as json_text(data), written a block at a time.
    std::string text = "[\n";
    for (size_t i = 0; i < data.size(); ++i) {
      text += "  ";
      append_json_text(text, data[i], 1);
      if (i + 1 < data.size()) text += ',';
      text += '\n';
      put_block(ctx, text);
    }
    text += "]\n";
    cli::write(ctx, text);
    return;
  }

  std::vector<std::string> cols;
  if (columns) {
    cols = *columns;
  } else {
    const json& first = require_record(data.front());
    for (auto it = first.begin(); it != first.end(); ++it) cols.push_back(it.key());
  }
  ColumnIndex index(cols);

  if (output_format == "plain") {
    std::string text;
    try {
      for (size_t i = 0; i < data.size(); ++i) {
        const auto& found = index.find(require_record(data[i]));
        for (size_t c = 0; c < cols.size(); ++c) {
          if (c) text += '\t';
          append_cell(text, found[c], false);  // for programs: byte for byte
        }
        text += '\n';
          put_block(ctx, text);
      }
    } catch (const std::invalid_argument&) {
      cli::write(ctx, text);  // the lines before a bad record are shown
      throw;
    }
    cli::write(ctx, text);
    return;
  }

  // Aligned table: widths from every record first, then the lines.
  const size_t ncols = cols.size();
  std::vector<size_t> widths;
  // Column names may be keys of an answer's record: they are shown escaped as the cells are.
  std::vector<std::string> heads;
  for (const auto& c : cols) heads.push_back(terminal_text(upper(c)));
  for (const auto& h : heads) widths.push_back(code_point_count(h));
  std::vector<std::string> cells;  // row by row
  std::vector<size_t> cell_widths;
  cells.reserve(data.size() * ncols);
  cell_widths.reserve(data.size() * ncols);
  for (size_t i = 0; i < data.size(); ++i) {
    const auto& found = index.find(require_record(data[i]));
    for (size_t c = 0; c < ncols; ++c) {
      cells.emplace_back();
      append_cell(cells.back(), found[c], true);
      cell_widths.push_back(code_point_count(cells.back()));
      widths[c] = std::max(widths[c], cell_widths.back());
    }
  }
  std::string text;
  auto padded = [&text](const std::string& value, size_t len, size_t width) {
    text += value;
    if (len < width) text.append(width - len, ' ');
  };
  for (size_t c = 0; c < ncols; ++c) {
    if (c) text += "  ";
    padded(heads[c], code_point_count(heads[c]), widths[c]);
  }
  text += '\n';
  for (size_t c = 0; c < ncols; ++c) {
    if (c) text += "  ";
    text.append(widths[c], '-');
  }
  text += '\n';
  for (size_t r = 0; r < data.size(); ++r) {
    for (size_t c = 0; c < ncols; ++c) {
      if (c) text += "  ";
      const size_t k = r * ncols + c;
      padded(cells[k], cell_widths[k], widths[c]);
      std::string().swap(cells[k]);
    }
    text += '\n';
    put_block(ctx, text);
  }
  cli::write(ctx, text);
}

}  // namespace

void render(cli::Context& ctx, const json& data, const std::string& output_format,
            const std::optional<std::vector<std::string>>& columns) {
  render_records(ctx, data, output_format, columns);
}

void render(cli::Context& ctx, json&& data, const std::string& output_format,
            const std::optional<std::vector<std::string>>& columns) {
  render_records(ctx, data, output_format, columns);
  // What is printed is the command's last use of its records: they are kept to the end of
  // the process rather than freed one value at a time (a quarter of a large list's time).
  static auto* kept = new std::vector<json>;
  kept->push_back(std::move(data));
}

void echo_error(cli::Context& ctx, const std::string& message) {
  cli::secho(ctx, "Error: " + message, cli::Color::Red, true);
}

void echo_success(cli::Context& ctx, const std::string& message) {
  // Success lines carry names and ids from answers; none of ours spans lines.
  cli::secho(ctx, terminal_text(message), cli::Color::Green, true);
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
