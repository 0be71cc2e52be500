#pragma once
// One item of the page's detection list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "core/result.hpp"

namespace games {

struct Entry {
  std::string id;
  std::string name;
  std::string kind;  // exactly "app" for applications; anything else is a game
  std::vector<std::string> exe;
  std::optional<std::vector<std::string>> path;
  std::optional<std::vector<std::string>> prefix;
  std::optional<std::uint32_t> steam;
};

// Reads one Entry (an object by field names, or an array of 3 to 7 fields in order).
core::Result<Entry> read_entry(const core::Json& value);
// Reads the `items` argument: a JSON array of Entry values (expected "a sequence").
core::Result<std::vector<Entry>> read_entry_list(const core::Json& value);

}  // namespace games
