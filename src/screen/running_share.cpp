/*
 * Ends a share, whichever side asks for it: a command, the room watcher or the capture thread. All
 * of them go through stop_share, which takes the share out of ScreenState under the lock, so of
 * several simultaneous stops only one gets it and runs end_share.
 */
#include "screen/running_share.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "core/json_read.hpp"
#include "core/page_event.hpp"

namespace screen {
namespace {

// Compares pointers, not contents. A late stop from a share that has since been replaced therefore
// matches nothing and leaves the new share running.
bool is_meant(const ActiveShare& share, const ShareMeant& meant) {
  if (std::holds_alternative<std::monostate>(meant)) return true;
  if (auto* room = std::get_if<std::shared_ptr<MediaRoom>>(&meant)) {
    return share.media_room == *room;
  }
  return share.stop_flag == std::get<std::shared_ptr<std::atomic<bool>>>(meant);
}

}  // namespace

void emit_screen_event(const core::ApplicationHandle& app, bool live, std::string_view reason) {
  core::Json detail = {{"live", live}, {"reason", std::string(reason)}};
  core::send_page_event(app, kScreenEventPrefix, detail.dump());
}

core::Task<void> end_share(core::ApplicationHandle app, ActiveShare share, std::string reason) {
  // Raised before the wait below, so the capture thread can see the stop while the room is still
  // closing.
  share.stop_flag->exchange(true);
  if (share.media_room) co_await share.media_room->close();
  emit_screen_event(app, false, reason);
}

core::Task<void> stop_share(core::ApplicationHandle app, std::string reason, ShareMeant meant) {
  std::optional<ActiveShare> taken;
  {
    auto& state = app.state<ScreenState>();
    std::lock_guard lock(state.mutex);
    if (state.current_share && is_meant(*state.current_share, meant)) {
      taken = std::move(state.current_share);
      // A moved-from optional still counts as filled. Without the reset the next stop would take a
      // share whose pointers are null.
      state.current_share.reset();
    }
  }
  if (!taken) co_return;
  co_await end_share(std::move(app), std::move(*taken), std::move(reason));
}

core::Task<void> watch_room_events(core::ApplicationHandle app, std::shared_ptr<MediaRoom> room) {
  for (;;) {
    auto event = co_await room->next_event();
    // Closing the room in end_share also ends this loop; the share is gone from the state by then,
    // so stop_share sends no second event.
    if (!event || event->kind == RoomEvent::Kind::Disconnected) break;
  }
  co_await stop_share(std::move(app), std::string(kReasonDisconnected), room);
}

core::Task<void> on_source_closed(core::ApplicationHandle app,
                                  std::shared_ptr<std::atomic<bool>> stop_flag) {
  co_await stop_share(std::move(app), std::string(kReasonSourceClosed), std::move(stop_flag));
}

}  // namespace screen
