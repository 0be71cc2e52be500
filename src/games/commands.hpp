#pragma once
// The game-detection entry points the shell calls.

#include <optional>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "games/entry.hpp"
#include "games/shared.hpp"

namespace games {

// "detect_set_list": stores the list unless it holds 20,001 or more entries. Main thread.
void detect_set_list(Shared& state, std::vector<Entry> items);

// "detect_icon": Base64 PNG of the program icon behind `key`, or none. Blocking (file reads);
// the dispatcher runs it off the main thread.
std::optional<std::string> detect_icon(Shared& state, const std::string& key);

// Starts the detection thread (first scan at once, then every 10 s) and returns at once.
void start_game_watch(core::ApplicationHandle app);

}  // namespace games
