/*
 * Reads the access token from ACCESS_TOKEN; a set but empty variable gives an empty string.
 */
#include "orvex/config.h"

#include <cstdlib>

namespace orvex::config {

std::optional<std::string> get_access_token() {
  const char* token = std::getenv("ACCESS_TOKEN");
  if (!token) return std::nullopt;
  return std::string(token);
}

}  // namespace orvex::config
