/*
 * Reads the page's share options from JSON given either as an object or as an array. Both forms
 * pass each value to read_field under the same field number, so a field follows the same type
 * rules in either. The object form matches keys to numbers and then checks for missing required
 * fields; the array form uses the position as the number.
 */
#include "screen/share_options.hpp"

#include <array>
#include <string_view>

namespace screen {
namespace {

constexpr std::string_view kRecord = "struct ShareOptions";
constexpr std::string_view kTooShort = "struct ShareOptions with 8 elements";
constexpr std::string_view kTooLong = "fewer elements in array";
constexpr std::size_t kFieldCount = 8;
// The positions here must agree with the cases in read_field, and the first three must stay the
// required ones, as read_object checks them by number.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "sourceId", "url", "token", "width", "height", "fps", "bitrate", "motion"};

// Reads field number `index` from `v` into `out`. Required texts are read as they are; optional
// fields treat null as none.
core::Result<void> read_field(std::size_t index, const core::Json& v, ShareOptions& out,
                              std::array<bool, kFieldCount>& seen) {
  // Set before the value is read: it records that the key was present, not that its value was
  // good.
  seen[index] = true;
  auto text = [&](std::string& dst) -> core::Result<void> {
    auto r = core::read_string(v);
    if (!r) return r.error();
    dst = std::move(r).value();
    return {};
  };
  // `read` handles a value that is present, so one helper serves the 32-bit, 64-bit and boolean
  // fields.
  auto optional = [&](auto& dst, auto read) -> core::Result<void> {
    auto r = core::read_optional(&v, read);
    if (!r) return r.error();
    dst = std::move(r).value();
    return {};
  };
  switch (index) {
    case 0:
      return text(out.source_id);
    case 1:
      return text(out.url);
    case 2:
      return text(out.token);
    case 3:
      return optional(out.width, core::read_u32);
    case 4:
      return optional(out.height, core::read_u32);
    case 5:
      return optional(out.fps, core::read_u32);
    case 6:
      return optional(out.bitrate, core::read_u64);
    // Stands for number 7, `motion`. Callers keep `index` below kFieldCount; a further field needs
    // its own case.
    default:
      return optional(out.motion, core::read_bool);
  }
}

core::Result<ShareOptions> read_object(const core::Json& object) {
  ShareOptions out;
  std::array<bool, kFieldCount> seen{};
  // nlohmann::json holds an object's keys in byte order, which is the order they are read in.
  for (auto it = object.begin(); it != object.end(); ++it) {
    // An unknown key matches no name and falls out of this loop. Because keys come in byte order,
    // an object with faulty `url` and `fps` reports `fps`.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      if (it.key() != kFieldNames[i]) continue;
      if (auto r = read_field(i, it.value(), out, seen); !r) return r.error();
      break;
    }
  }
  // Runs after all keys are read, so a faulty value is reported before a missing field.
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return core::missing_field(kFieldNames[i]);
  }
  return out;
}

core::Result<ShareOptions> read_array(const core::Json& array) {
  ShareOptions out;
  std::array<bool, kFieldCount> seen{};
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Checked per element, so a fault in an early element wins over a short array. Three good
    // texts fail at i = 3 with length 3.
    if (i >= array.size()) return core::invalid_length(array.size(), kTooShort);
    if (auto r = read_field(i, array[i], out, seen); !r) return r.error();
  }
  // Extra elements are noticed only after the 8 fields have been read without a fault.
  if (array.size() > kFieldCount) return core::invalid_length(array.size(), kTooLong);
  return out;
}

}  // namespace

core::Result<ShareOptions> read_share_options(const core::Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return core::invalid_type(value, kRecord);
}

}  // namespace screen
