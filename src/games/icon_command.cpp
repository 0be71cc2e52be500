#include "games/commands.hpp"

// Placeholder until program icons land.
namespace games {

std::optional<std::string> detect_icon(Shared&, const std::string&) { return std::nullopt; }

}  // namespace games
