// The snapshot builder: cuts a full schema export down to the types, operations,
// fields and enumerations that the command-line policy needs.
#pragma once
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvex/value.h"

namespace orvex::autogen {

/// Summary line of the program, also its help description.
inline constexpr const char* SNAPSHOT_DESCRIPTION =
    "Create a minimal, deterministic schema snapshot from a full Lattis export.";

/// File name -> complete file text, in the order the files are written.
using SnapshotFiles = std::vector<std::pair<std::string, std::string>>;

/// The operation id of one export operation: owner, ":", the text form of "method", ":",
/// then the text form of "endpoint" when the key is present (even null), else of "name".
std::string stable_id(const std::string& owner, const json& operation);

/// Builds the whole snapshot in memory: type files in code-point order of their names,
/// then "enum_types.json", then "metadata.json". Raises SchemaError on every failed check;
/// writes nothing.
SnapshotFiles build_snapshot(const std::string& export_dir, const std::string& policy_path,
                             const std::string& api_version);

/// Refuses (SchemaError) an output directory whose stale-file removal could destroy an
/// input: the export directory itself, or the directory that holds the policy file.
/// Directories are compared by identity, not by spelling. A missing output directory passes.
void check_output_dir(const std::string& output_dir, const std::string& export_dir,
                      const std::string& policy_path);

/// Creates `output_dir` (with parents), deletes every "*.json" entry directly in it that is
/// not a name of `snapshot`, then writes each file through its own temporary file (mode 0644)
/// and one rename.
void write_snapshot(const std::string& output_dir, const SnapshotFiles& snapshot);

/// The program: parses `argv` (without the program name), builds and writes the snapshot.
/// Returns the exit status: 0 written (or help shown), 1 any error (message on `err`),
/// 2 refused command line.
int snapshot_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace orvex::autogen
