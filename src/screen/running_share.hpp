#pragma once
// Ending a share: stop_share, the room watcher, on_source_closed and the screen event.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/application_handle.hpp"
#include "core/runtime.hpp"
#include "screen/media_room.hpp"
#include "screen/screen_state.hpp"

namespace screen {

inline constexpr std::string_view kScreenEventPrefix =
    "window.dispatchEvent(new CustomEvent('orbel-desktop-screen', { detail: ";
inline constexpr std::string_view kReasonReplaced = "replaced";
inline constexpr std::string_view kReasonStopped = "stopped";
inline constexpr std::string_view kReasonDisconnected = "disconnected";
inline constexpr std::string_view kReasonSourceClosed = "source-closed";

// Which share a stop means: any stored share, or only the one holding this room or stop flag.
using ShareMeant =
    std::variant<std::monostate, std::shared_ptr<MediaRoom>, std::shared_ptr<std::atomic<bool>>>;

// Ends the stored share (only the meant one, when one is meant): takes it out under the lock,
// raises its stop flag, closes its room and waits for that, then sends live false with
// `reason`. Does nothing when there is nothing (or not that share) to stop.
core::Task<void> stop_share(core::ApplicationHandle app, std::string reason, ShareMeant meant = {});

// The second half of stop_share, for a share already taken out of ScreenState.
core::Task<void> end_share(core::ApplicationHandle app, ActiveShare share, std::string reason);

// Sends {"live":<live>,"reason":"<reason>"} as "orbel-desktop-screen" to the window "main".
void emit_screen_event(const core::ApplicationHandle& app, bool live, std::string_view reason);

// The room watcher: waits for the room's disconnected event (or the end of its events) and then
// stops the share holding `room` with "disconnected".
core::Task<void> watch_room_events(core::ApplicationHandle app, std::shared_ptr<MediaRoom> room);

// A task started by the capture thread when the source is lost for good: stops the share that
// holds `stop_flag` with the reason "source-closed".
core::Task<void> on_source_closed(core::ApplicationHandle app,
                                  std::shared_ptr<std::atomic<bool>> stop_flag);

}  // namespace screen
