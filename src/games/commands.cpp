#include "games/commands.hpp"

// Placeholder bodies until game detection lands.
namespace games {

void detect_set_list(Shared& state, std::vector<Entry> items) {
  if (items.size() >= 20001) return;
  state.replace_custom_list(std::move(items));
}

void start_game_watch(core::ApplicationHandle) {}

}  // namespace games
