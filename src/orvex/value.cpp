/*
 * Holds the helpers every module shares over the one json value type: Python-style truthiness, a
 * key lookup that yields null instead of failing, and integers too large for 64 bits, kept as a
 * binary value whose bytes are the decimal digits and whose subtype marks them apart from any
 * other binary. exit_with requests an exit by throwing ExitRequest with the status.
 */
#include "orvex/value.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "orvex/exit.h"

namespace orvex {

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<long long>() != 0;
    case json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
  }
}

const json& get_or_null(const json& obj, const std::string& key) {
  // A function-local static, so the reference returned for a miss stays valid after the call;
  // every miss returns this same null.
  static const json null_value;
  if (!obj.is_object()) return null_value;
  auto it = obj.find(key);
  return it == obj.end() ? null_value : *it;
}

namespace {
// "BIGINT" in ASCII, read as a number: a subtype no other binary value here carries.
constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x424947494e54ULL;
}  // namespace

json big_integer(const std::string& digits) {
  return json::binary(json::binary_t::container_type(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == BIG_INTEGER_SUBTYPE;
}

std::string big_integer_digits(const json& v) {
  if (!is_big_integer(v)) return {};
  const auto& bytes = v.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

void exit_with(int status) { throw ExitRequest{status}; }

}  // namespace orvex
