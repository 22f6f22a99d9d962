// The command-line layer: commands and their parameters are declared as tables
// (plain structs), one parser in cli.cpp turns an argument vector into named values.
//
// Semantics every command relies on:
// - options may stand before or after positionals; "--" ends option parsing;
// - "--name=value", "--name value", "-lVALUE" and "-l VALUE" all work;
// - a single-valued option given twice: the last wins; a repeatable option takes
//   exactly one value per occurrence;
// - a group's own options are accepted only before its command name, and the first
//   positional word of a group always names a command;
// - usage errors exit 2 with a usage hint and one message on standard error;
//   "--help" prints help on standard output and exits 0.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/value.h"

namespace cli {

using orvex::json;

/// The per-invocation context: shared settings and the I/O streams.
struct Context {
  json settings;                 // the host's shared settings (an object)
  std::ostream* out = nullptr;   // standard output (defaults to std::cout)
  std::ostream* err = nullptr;   // standard error (defaults to std::cerr)
  std::istream* in = nullptr;    // standard input (defaults to std::cin)
  bool out_color = false;        // colour allowed on out (terminal and no NO_COLOR)
  bool err_color = false;        // colour allowed on err
  std::vector<std::string> command_path;  // e.g. {"orvex", "ads", "campaign", "get"}

  Context();
  /// A context on the process's own streams, colour decided from the terminal and NO_COLOR.
  static Context for_process();
  /// Text value of a setting, or `fallback` when the key is absent, null or not text.
  std::string setting_text(const std::string& key, const std::string& fallback = "") const;
  const json& setting(const std::string& key) const;
};

/// A command-line mistake: exit status 2 with a usage hint.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A parameter value its type refuses; reported as "Invalid value for '<param>': <message>".
struct BadParameter : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Raised by a parameter type's conversion to refuse a value.
[[noreturn]] void fail(const std::string& message);

struct CompletionItem {
  std::string value;
  std::string help;
};

/// A parameter type: converts a command-line text (or a typed default) to a value.
class ParamType {
 public:
  virtual ~ParamType() = default;
  /// Short lower-case name ("text", "integer", "choice", "json", ...).
  virtual std::string name() const = 0;
  /// Placeholder shown in help and usage ("TEXT", "[A|B]").
  virtual std::string metavar() const;
  /// `value` is the text from the command line or an already typed default.
  virtual json convert(const json& value, Context* ctx) const = 0;
  virtual std::vector<CompletionItem> shell_complete(const std::string& incomplete) const;
};
using ParamTypePtr = std::shared_ptr<const ParamType>;

/// The framework's choice type: values must match one of `choices` (exactly, or ignoring
/// case when `case_sensitive` is false, handing on the canonical spelling).
class Choice : public ParamType {
 public:
  explicit Choice(std::vector<std::string> choices, bool case_sensitive = true);
  std::string name() const override { return "choice"; }
  std::string metavar() const override;
  json convert(const json& value, Context* ctx) const override;
  std::vector<CompletionItem> shell_complete(const std::string& incomplete) const override;
  const std::vector<std::string>& choices() const { return choices_; }

 private:
  std::vector<std::string> choices_;
  bool case_sensitive_;
};

ParamTypePtr text_type();
ParamTypePtr int_type();    // whole numbers; "1.5" and "x" are refused
ParamTypePtr float_type();  // finite numbers only: "inf" and "nan" are refused
ParamTypePtr choice_type(std::vector<std::string> choices, bool case_sensitive = true);
/// An existing regular file; the value is its absolute path with links resolved.
ParamTypePtr existing_file_type();
/// A date-time matching one of the strptime-style `formats` in whole (%Y: four digits, from
/// 0001; %m %d %H %M %S: one or two digits; %%); the value is "YYYY-MM-DD HH:MM:SS" text.
ParamTypePtr datetime_type(std::vector<std::string> formats);

enum class ParamKind {
  Option,      // --name VALUE
  Flag,        // --force: true when given, else false
  FlagPair,    // --x / --no-x: true, false, or the default when neither is given
  Positional,  // a positional argument named `dest`
};

/// One parameter of a command, in declaration order.
struct Param {
  ParamKind kind = ParamKind::Option;
  std::vector<std::string> names;      // "-l", "--limit"; the on-names of a flag pair
  std::vector<std::string> off_names;  // "--no-x" of a flag pair
  std::string dest;                    // destination name in the named values
  ParamTypePtr type;                   // null: text
  json default_value;                  // null: none
  bool show_default = false;           // "[default: ...]" in the help
  bool required = false;
  bool multiple = false;  // repeatable: an array with one entry per occurrence
  std::string help;
  std::string metavar;  // overrides the type's placeholder
};

/// The named values handed to a command body: every destination in declaration order,
/// null when not given and without default; repeatable ones as arrays of occurrences.
struct Values {
  json map;
  std::set<std::string> repeated;

  Values();
  const json& operator[](const std::string& name) const;  // null when absent
  bool has(const std::string& name) const;
};

using Body = std::function<void(Context&, const Values&)>;

struct Command;
using CommandPtr = std::shared_ptr<Command>;

/// A command or a group of commands.
struct Command {
  std::string name;
  std::string help;  // first line, then blocks; a block starting with a "\b" line is kept as is
  std::vector<Param> params;
  Body body;  // for a group: runs with the group's own values before its command
  bool is_group = false;
  std::vector<CommandPtr> commands;
  /// Fills `commands` the first time they are needed (a group named on the command line).
  /// A loader may set the next stage's loader, run only when a command not yet there is
  /// looked for or the whole list is needed. A command's loader fills its help, parameters
  /// and body (when it is named, or listed in a help).
  std::function<void(Command&)> loader;

  /// The first line of the help text.
  std::string short_help() const;
  Command& add(CommandPtr command);
  /// Runs every stage of the loader, if any.
  void load();
  /// Runs the next stage of the loader; false when there is none.
  bool load_stage();
  /// The named subcommand (loading first; a command found is loaded whole), or null.
  Command* find(const std::string& name);
};

CommandPtr make_group(std::string name, std::string help);
CommandPtr make_command(std::string name, std::string help, std::vector<Param> params, Body body);

/// Parses `args` (without the program name) against `root` and runs the command.
/// Returns the exit status; usage errors and help are handled here, ExitRequest is
/// turned into its status. Any other exception propagates to the caller.
int run(Command& root, const std::vector<std::string>& args, Context& ctx);

/// The width help text is wrapped to, in characters.
inline constexpr size_t HELP_WIDTH = 80;

/// Help text of the command at `path` (names after the root), as "--help" prints it.
std::string format_help(Command& command, const std::vector<std::string>& path);

// --- output helpers ---------------------------------------------------------

/// A write to standard output that failed; what() is the system's reason.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Flushes standard output. A write that failed, now or at an earlier flush, throws
/// OutputError once; later calls stay silent (the failure is reported once).
void flush_output(Context& ctx);

enum class Color { None, Red, Green, Yellow, Blue, Cyan };

/// Writes `text` and one newline to standard output, or standard error when `to_err`.
/// Standard output of the process is written in large blocks: it is flushed before
/// anything goes to standard error and before standard input is read. Throws OutputError
/// once a write to standard output has failed.
void echo(Context& ctx, const std::string& text, bool to_err = false);
/// Writes `text` as it is to standard output; throws OutputError as echo does.
void write(Context& ctx, std::string_view text);
/// Like echo, coloured when the stream allows colour.
void secho(Context& ctx, const std::string& text, Color color, bool to_err = false);
/// Wraps `text` in the escape codes of `color` (no check of the stream).
std::string style(const std::string& text, Color color);

/// Asks "<text> [y/N]: " on standard error (control characters of `text` escaped, as
/// orvex::terminal_text does) and reads one line from standard input.
/// "y"/"yes" give true; "n"/"no" and an empty line give `default_yes`; end of input
/// counts as no. With `abort`, a negative answer prints "Aborted!" and exits 1.
bool confirm(Context& ctx, const std::string& text, bool abort = true, bool default_yes = false);

}  // namespace cli
