#pragma once
// The detection thread: one pass at once, then one every 10 s, each sent to the page as the
// event "orbel-desktop-game".

#include <chrono>
#include <cstddef>
#include <string_view>

#include "core/application_handle.hpp"
#include "games/scan.hpp"

namespace games {

inline constexpr std::string_view kGameEventPrefix =
    "window.dispatchEvent(new CustomEvent('orbel-desktop-game', { detail: ";
inline constexpr std::chrono::seconds kWatchInterval{10};
// "detect_set_list" keeps lists of up to this many entries.
inline constexpr std::size_t kMaxListEntries = 20000;

// One pass of the loop: scan, then send the result to the page.
void game_watch_pass(const core::ApplicationHandle& app, Detector& detector);

// The detection thread's body; never returns.
[[noreturn]] void game_watch_loop(core::ApplicationHandle app);

}  // namespace games
