// The one dynamic value type and the helpers every module shares.
#pragma once
// Full header: json values are held by value in shared structs; the precompiled
// header keeps this cheap.
#include <nlohmann/json.hpp>
#include <string>

#include "orvex/json_object.h"

namespace orvex {

/// Records, parameters and named values keep insertion order; large objects find keys
/// through a hash index (json_object.h).
using json = nlohmann::basic_json<IndexedObject>;

/// Python-style truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const json& v);


/// Look up `key` in an object; null when `obj` is not an object or lacks the key.
const json& get_or_null(const json& obj, const std::string& key);

/// An integer beyond 64 bits, as JSON text may hold one: kept as its decimal digits (a
/// binary value of its own subtype), so that it is printed and sent exactly as it came.
json big_integer(const std::string& digits);
/// Whether `v` is such an integer.
bool is_big_integer(const json& v);
/// Its digits (with a leading "-" when negative); "" for any other value.
std::string big_integer_digits(const json& v);

}  // namespace orvex
