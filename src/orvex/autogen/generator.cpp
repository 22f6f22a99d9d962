// The manifest generator program: generation, input digest, write and check modes.
#include "orvex/autogen/generator.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "orvex/autogen/parser.h"
#include "orvex/autogen/tooling.h"
#include "orvex/text_forms.h"

namespace orvex::autogen {

// Uses its own fresh InputFiles, so the files are read again here instead of reusing bytes already
// read for a parse.
std::string _input_digest(const std::string& schema_dir, const std::string& policy_path) {
  InputFiles files;
  return _input_digest(schema_dir, policy_path, files);
}

// Hashes every entry that list_json_entries gives for schema_dir, including the metadata.json,
// enum_types.json and blank files that parse_schema skips, with the policy path added last;
// files.digest receives the paths in that order.
std::string _input_digest(const std::string& schema_dir, const std::string& policy_path, InputFiles& files) {
  std::vector<std::string> paths;
  for (const auto& name : list_json_entries(schema_dir)) paths.push_back(join_path(schema_dir, name));
  paths.push_back(policy_path);
  return files.digest(paths);
}

std::string _canonical_json(const json& value) { return canonical_json_text(value); }

std::string generate_manifest(const std::string& schema_dir, const std::string& policy_path,
                              const std::string& api_version) {
  // Each input is read once: the bytes parsed are the bytes digested.
  InputFiles files;
  ApiSchema schema = parse_schema(schema_dir, api_version, files);
  json policy = _load_policy(policy_path, files);
  std::string digest = _input_digest(schema_dir, policy_path, files);
  // The manifest, which carries the digest, is turned into canonical JSON text, so equal inputs
  // give equal bytes for check mode to compare.
  return _canonical_json(build_manifest(schema, policy, digest));
}

void write_or_check(const std::string& output, const std::string& content, bool check) {
  if (check) {
    struct stat st;
    // stat only tests whether the file exists; a missing output falls through to the out-of-date
    // error below.
    bool exists = ::stat(output.c_str(), &st) == 0;
    if (exists) {
      std::string bytes = read_file_bytes(output);
      require_utf8(bytes, output);
      std::string text;
      text.reserve(bytes.size());
      // Normalizes line endings before comparing: CRLF and a lone CR both become "\n", so
      // "a\r\nb\rc" reads as "a\nb\nc" and a copy with Windows line endings still matches.
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
          text += '\n';
          if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
          text += bytes[i];
        }
      }
      // Only the file's text is normalized, not `content`, and the two must then match exactly.
      if (text == content) return;
    }
    throw SchemaError(output + ": generated manifest is out of date");
  }
  // Finds the parent directory: "out/m.json" gives "out", "m.json" gives ".", and "/m.json" gives
  // an empty string, so no directories are made.
  std::string parent = output.find('/') == std::string::npos ? "." : output.substr(0, output.rfind('/'));
  if (!parent.empty()) make_directories(parent);
  write_file_atomic(output, content);
}

int generator_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  return run_tool(
      [&]() {
        ArgumentParser parser("orvex-generator", "Generate the deterministic Tandro CLI command manifest.");
        parser.add_option("--schema-dir", ArgumentParser::Kind::Path, true);
        parser.add_option("--policy", ArgumentParser::Kind::Path, true);
        parser.add_option("--api-version", ArgumentParser::Kind::Text, true);
        parser.add_option("--output", ArgumentParser::Kind::Path, true);
        parser.add_option("--check", ArgumentParser::Kind::Flag, false);
        // Options are declared with dashes but read back with underscores, as in "schema_dir".
        auto args = parser.parse(argv, out, err);
        std::string content = generate_manifest(args.get("schema_dir"), args.get("policy"), args.get("api_version"));
        // With --check nothing is written; a stale or missing file raises SchemaError.
        write_or_check(args.get("output"), content, args.flag("check"));
        return 0;
      },
      err);
}

}  // namespace orvex::autogen
