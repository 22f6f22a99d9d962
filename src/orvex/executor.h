// Generic Lattis API execution for generated Tandro CLI operations.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "orvex/value.h"

namespace orvex::executor {

/// An answer of the wrong shape.
struct ExecutorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Execute one manifest operation and normalize its result to records (a JSON array).
/// TrellanRequestError passes through.
json execute_operation(const json& operation, const std::string& node_id,
                       const std::vector<std::string>& fields, const json& params = nullptr);

}  // namespace orvex::executor
