#pragma once
// Typed readers for JSON that comes from outside (page arguments, manifests, local clients).
// Their messages follow the forms a mature JSON deserialiser gives, byte for byte:
//   "invalid type: {found}, expected {what}"    "invalid value: {found}, expected {what}"
//   "missing field `{name}`"                    "invalid length {n}, expected {what}"
// where {found} describes the offending value: string "abc", integer `-1`,
// floating point `30.0`, boolean `true`, null, sequence, map.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core {

using Json = nlohmann::json;

// How the reader names a value in its messages ("string \"abc\"", "integer `5`", "null" …).
std::string describe_json(const Json& value);
// A float as the shortest text that reads back to it, in the deserialiser's notation
// (30.0, 1.5, 1e20, 1.2345e-7).
std::string format_float(double value);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error missing_field(std::string_view name);
Error invalid_length(std::size_t n, std::string_view expected);

// Readers of single values. Each gives the reader's message on a value of another kind.
Result<bool> read_bool(const Json& v);                // expected "a boolean"
Result<std::string> read_string(const Json& v);       // expected "a string"
Result<std::uint32_t> read_u32(const Json& v);        // expected "u32"
Result<std::uint64_t> read_u64(const Json& v);        // expected "u64"
Result<std::vector<std::string>> read_string_list(const Json& v);  // expected "a sequence"

// An optional field: absent (nullptr) or JSON null reads as none, anything else through `read`.
template <class Read>
auto read_optional(const Json* v, Read read)
    -> Result<std::optional<typename std::decay_t<decltype(read(*v).value())>>> {
  using T = std::decay_t<decltype(read(*v).value())>;
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return r.error();
  return std::optional<T>{std::move(r).value()};
}

// The value under `key` of an object, or nullptr when the key is absent.
inline const Json* find_key(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace core
