#include "games/entry.hpp"

// Placeholder reader until game detection lands.
namespace games {

core::Result<Entry> read_entry(const core::Json& value) {
  return core::invalid_type(value, "struct Entry");
}

core::Result<std::vector<Entry>> read_entry_list(const core::Json& value) {
  if (!value.is_array()) return core::invalid_type(value, "a sequence");
  std::vector<Entry> out;
  for (const auto& item : value) {
    auto e = read_entry(item);
    if (!e) return e.error();
    out.push_back(std::move(e).value());
  }
  return out;
}

}  // namespace games
