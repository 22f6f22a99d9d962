// Command-line types for generated Kestrun API parameters.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "cli/cli.h"
#include "orvex/value.h"

namespace orvex::marrick {

bool is_repeated(const json& param);
bool is_boolean(const json& param);
/// Collapses a list of groups into one list of all items, in order.
json flatten_repeated(const json& groups);

/// Accept any case, but always display the casing of KNAPI.
class CanonicalChoice : public cli::Choice {
 public:
  explicit CanonicalChoice(std::vector<std::string> choices);
  json convert(const json& value, cli::Context* ctx) const override;

 private:
  std::unordered_map<std::string, std::string> by_casefold_;
};

/// Split a comma-separated value and convert each token with an inner type.
class DelimitedValues : public cli::ParamType {
 public:
  explicit DelimitedValues(cli::ParamTypePtr inner);
  std::string name() const override { return name_; }
  std::string metavar() const override;
  json convert(const json& value, cli::Context* ctx) const override;
  std::vector<cli::CompletionItem> shell_complete(const std::string& incomplete) const override;
  const cli::ParamTypePtr& inner() const { return inner_; }

 private:
  cli::ParamTypePtr inner_;
  std::string name_;
};

/// Inline JSON text, or "@" and the path of a UTF-8 file, parsed.
class JsonValue : public cli::ParamType {
 public:
  std::string name() const override { return "json"; }
  json convert(const json& value, cli::Context* ctx) const override;
};

/// The one shared JsonValue.
extern const cli::ParamTypePtr JSON_VALUE;

cli::ParamTypePtr _scalar_click_type(const json& param);
cli::ParamTypePtr click_type(const json& param);

/// Full Unicode case folding (ICU), UTF-8 in and out.
std::string casefold(const std::string& text);

}  // namespace orvex::marrick
