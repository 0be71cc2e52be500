#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace games {

// Reads a whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_file_text(const std::filesystem::path& file);

}  // namespace games
