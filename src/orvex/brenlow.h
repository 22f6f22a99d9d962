// The generated command factory: read, write and delete commands built from manifest
// operations, each with a hand-written handler beside it for the environment switches
// ORVEX_ADS_AUTOGEN_READS (reads) and ORVEX_ADS_AUTOGEN_WRITES (writes and deletes).
#pragma once

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "orvex/quillon.h"
#include "orvex/value.h"

namespace orvex::brenlow {

/// A hand-written handler, called instead of the generated path when the command's switch
/// is exactly "0". It gets the context and the command's named values unchanged: `fields`
/// (reads, writes: the raw --fields text or null) or `force` (deletes: a boolean), then every
/// other destination in declaration order (id argument, parent argument, `limit`, one entry
/// per manifest parameter and extra parameter under its API name; repeated options as
/// arrays of occurrence arrays, named in `Values::repeated`).
///
/// `names` declares every named value the handler accepts, `fields`/`force` included.
/// Building a command checks them against the command's destinations and refuses a name
/// the command does not have, and a destination the handler does not list unless
/// `any_other_names` is set (for handlers that take "any further named values", such as a
/// create handler that sends whatever options it is given). A handler without `run` is
/// "none": the command then always takes the generated path.
///
///   LegacyHandler{{"force", "campaign_id"}, _legacy_delete}
///   LegacyHandler{{"fields"}, _legacy_create, /*any_other_names=*/true}
struct LegacyHandler {
  std::vector<std::string> names;
  std::function<void(cli::Context&, const cli::Values&)> run;
  bool any_other_names = false;

  explicit operator bool() const { return static_cast<bool>(run); }
};

/// Checks and completes the request parameters in place before any request; refuses by
/// printing through echo_error and exit_with(2). `extras` is an object holding every extra
/// parameter of the operation under its API name, null when not given (an empty repeated
/// value counts as not given); repeated extras arrive flattened.
using ParamsResolver = std::function<void(cli::Context& ctx, json& params, const json& extras)>;

/// Resolver name ("campaign_create", ...) to routine; owned by the command module.
using Resolvers = std::map<std::string, ParamsResolver>;

/// A command that cannot be built from its record: a missing key, a handler whose names do
/// not match, or two options of one command with the same name or destination.
struct BuildError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// "<operation_id>: no params resolver registered for '<name>'".
struct ResolverLookupError : std::out_of_range {
  using std::out_of_range::out_of_range;
};

/// A list or get command for a GET operation. Throws BuildError.
cli::CommandPtr build_read_command(const json& operation, const LegacyHandler& legacy_handler = {});

/// A create or update command for a POST operation; looks the operation's parameter
/// resolver up in `resolvers` first. Throws ResolverLookupError or BuildError.
cli::CommandPtr build_write_command(const json& operation, const LegacyHandler& legacy_handler = {},
                                    const Resolvers& resolvers = {});

/// A delete command for a DELETE operation. Throws BuildError.
cli::CommandPtr build_delete_command(const json& operation, const LegacyHandler& legacy_handler = {});

/// The same from a registry operation: the command is named now, and the resolver looked
/// up now (the same failures, in the same order, as building it whole), but its record is
/// decoded and its options built only when the command line names the command or a help
/// lists it.
cli::CommandPtr build_read_command(const quillon::OperationRef& operation,
                                   const LegacyHandler& legacy_handler = {});
cli::CommandPtr build_write_command(const quillon::OperationRef& operation,
                                    const LegacyHandler& legacy_handler = {},
                                    const Resolvers& resolvers = {});
cli::CommandPtr build_delete_command(const quillon::OperationRef& operation,
                                     const LegacyHandler& legacy_handler = {});

/// The template-value map of success messages and confirmation prompts: a copy of an
/// object whose lookup of a missing key gives empty text.
class _SafeFormatValues {
 public:
  explicit _SafeFormatValues(const json& values);
  /// The text form of the value under `key` ("" when missing).
  std::string lookup(const std::string& key) const;
  /// Fills `{name}` placeholders; `{{` and `}}` stand for literal braces.
  std::string format(const std::string& tmpl) const;

 private:
  json values_;
};

}  // namespace orvex::brenlow
