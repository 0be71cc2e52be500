#include "core/base64.hpp"
#include "games/commands.hpp"
#include "games/icon_png.hpp"

namespace games {

std::optional<std::string> detect_icon(Shared& state, const std::string& key) {
  // The lock is held for the lookup and the copy only; the extraction works on the copy.
  std::optional<std::string> path = state.icon_path(key);
  if (!path) return std::nullopt;
  auto png = extract_icon_png(*path);
  if (!png) return std::nullopt;
  return core::base64_encode(*png);
}

}  // namespace games
