/*
 * Turns parsed JSON values into typed results, or into an error that names the offending value.
 * The readers test the stored kind first and build their message through invalid_type or
 * invalid_value, both of which call describe_json. That in turn uses quote for strings and
 * format_float for floats, so a change to either alters the message text callers receive.
 */
#include "core/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>

namespace core {
namespace {

// Debug-style quoting of a string, as the deserialiser prints it.
std::string quote(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that bytes of 0x80 and above are not taken for control characters; UTF-8 passes
  // through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero is handled apart to keep its sign and to give it a decimal point.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same value; the
  // code below only rearranges them.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string sci(buf, end);  // e.g. "-1.2345e+07"
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  int exp10 = std::stoi(sci.substr(e + 1));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
  // k is the number of zeros needed after the digits. For 1.2345e+07 the digits are "12345", kk is
  // 8 and k is 3, giving "12345000.0".
  int k = kk - length;
  std::string out = negative ? "-" : "";
  // Whole numbers of up to 16 digits are written out: 30 has kk 2 and k 1. 1e20 has kk 21 and
  // falls through to the exponent form.
  if (0 <= k && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 1.5 has kk 1 and splits after the first digit.
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions get -kk zeros after the point: 1.2e-04 has kk -3 and becomes "0.00012",
    // while 1.2345e-07 has kk -6 and keeps its exponent.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    // Kept apart from the signed case so that values above the int64 maximum print correctly.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "byte array";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}
Error invalid_value(const Json& found, std::string_view expected) {
  return make_error("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view name) {
  return make_error("missing field `" + std::string(name) + "`");
}
Error invalid_length(std::size_t n, std::string_view expected) {
  return make_error("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

namespace {
template <class U>
Result<U> read_unsigned(const Json& v, std::string_view what) {
  // The parser stores non-negative integers as unsigned, but values built from signed C++ integers
  // take the second branch. Out of range is an invalid value: 4294967296 fails for u32.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return invalid_value(v, what);
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64 and let it
    // pass for u64.
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
      return invalid_value(v, what);
    return static_cast<U>(n);
  }
  // Floats end here even when whole, so 30.0 is an invalid type.
  return invalid_type(v, what);
}
}  // namespace

Result<std::uint32_t> read_u32(const Json& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Json& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

Result<std::vector<std::string>> read_string_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = read_string(item);
    // The first bad element ends the read, and its error describes that element, not the list.
    if (!s) return s.error();
    out.push_back(std::move(s).value());
  }
  return out;
}

}  // namespace core
