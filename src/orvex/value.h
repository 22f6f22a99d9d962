// The one dynamic value type and the helpers every module shares.
#pragma once
// Full header: json values are held by value in shared structs; the precompiled
// header keeps this cheap.
#include <nlohmann/json.hpp>
#include <string>

namespace orvex {

/// Records, parameters and named values keep insertion order.
using json = nlohmann::ordered_json;

/// Python-style truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const json& v);


/// Look up `key` in an object; null when `obj` is not an object or lacks the key.
const json& get_or_null(const json& obj, const std::string& key);

}  // namespace orvex
