// The host's configuration module.
#pragma once

#include <optional>
#include <string>

namespace orvex::config {

/// ACCESS_TOKEN, or none when unset.
std::optional<std::string> get_access_token();

}  // namespace orvex::config
