/*
 * Turns parsed JSON into Entry values and stops at the first error. read_entry_list passes each
 * item to read_entry, which picks the object or the array form; both forms fill the entry through
 * read_field, where a field is known by its position in kFieldNames. That table, the switch in
 * read_field and the two counts must therefore change together.
 */
#include "games/entry.hpp"

#include <array>
#include <string_view>

namespace games {
namespace {

using core::Json;
using core::Result;

constexpr std::string_view kStructEntry = "struct Entry";
constexpr std::string_view kArrayTooShort = "struct Entry with 7 elements";
constexpr std::string_view kArrayTooLong = "fewer elements in array";
// The leading id, name and kind are required in both forms; the fields after them may be left out.
constexpr std::size_t kMinElements = 3;
constexpr std::size_t kFields = 7;

// The fields in declaration order; the array form holds them in this order.
constexpr std::array<std::string_view, kFields> kFieldNames = {"id",   "name",   "kind", "exe",
                                                               "path", "prefix", "steam"};

// Reads one field's value into `entry`. `index` is the field's position in kFieldNames.
Result<void> read_field(std::size_t index, const Json& v, Entry& entry) {
  // The target is assigned only after a successful read; a failure passes the reader's error on
  // unchanged.
  auto text = [&](std::string& out) -> Result<void> {
    auto s = core::read_string(v);
    if (!s) return s.error();
    out = std::move(s).value();
    return {};
  };
  auto optional_list = [&](std::optional<std::vector<std::string>>& out) -> Result<void> {
    auto l = core::read_optional(&v, core::read_string_list);
    if (!l) return l.error();
    out = std::move(l).value();
    return {};
  };
  switch (index) {
    case 0:
      return text(entry.id);
    case 1:
      return text(entry.name);
    case 2:
      return text(entry.kind);
    case 3: {
      auto l = core::read_string_list(v);
      if (!l) return l.error();
      entry.exe = std::move(l).value();
      return {};
    }
    case 4:
      return optional_list(entry.path);
    case 5:
      return optional_list(entry.prefix);
    // Takes index 6, steam; both callers keep the index below kFields.
    default: {
      auto n = core::read_optional(&v, core::read_u32);
      if (!n) return n.error();
      entry.steam = n.value();
      return {};
    }
  }
}

Result<Entry> read_object(const Json& object) {
  Entry entry;
  std::array<bool, kFields> seen{};
  // The parsed object yields its keys in byte order; the first failing value in that order
  // decides the message.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < kFields; ++i) {
      // A key that matches no name falls out of the loop and is ignored.
      if (key != kFieldNames[i]) continue;
      if (auto r = read_field(i, it.value(), entry); !r) return r.error();
      seen[i] = true;
      break;
    }
  }
  // Runs after all values are read, so a bad value is reported before a missing field. Without
  // "exe" the list simply stays empty.
  for (std::size_t i = 0; i < kMinElements; ++i)
    if (!seen[i]) return core::missing_field(kFieldNames[i]);
  return entry;
}

Result<Entry> read_array(const Json& array) {
  Entry entry;
  const std::size_t n = array.size();
  // Elements are read before the length is judged, so a bad element wins over a wrong count. With
  // 9 elements, the first 7 are read and then the length error is returned.
  for (std::size_t i = 0; i < n && i < kFields; ++i)
    if (auto r = read_field(i, array[i], entry); !r) return r.error();
  if (n < kMinElements) return core::invalid_length(n, kArrayTooShort);
  if (n > kFields) return core::invalid_length(n, kArrayTooLong);
  return entry;
}

}  // namespace

core::Result<Entry> read_entry(const core::Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return core::invalid_type(value, kStructEntry);
}

core::Result<std::vector<Entry>> read_entry_list(const core::Json& value) {
  if (!value.is_array()) return core::invalid_type(value, "a sequence");
  std::vector<Entry> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto e = read_entry(item);
    // One bad item fails the whole list; the entries read so far are discarded.
    if (!e) return e.error();
    out.push_back(std::move(e).value());
  }
  return out;
}

}  // namespace games
