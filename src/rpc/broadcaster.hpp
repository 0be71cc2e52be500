#pragma once
// The broadcaster: every tick it removes ended activities, picks the most recently updated one
// and tells the page ("orbel-desktop-rpc") when the text changed or the last send is more than
// 15 s old.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/application_handle.hpp"
#include "games/process_table.hpp"
#include "rpc/rpc_state.hpp"

namespace rpc {

inline constexpr std::string_view kRpcEventPrefix =
    "window.dispatchEvent(new CustomEvent('orbel-desktop-rpc', { detail: ";
inline constexpr std::chrono::seconds kTickSleep{2};
inline constexpr std::chrono::seconds kActivityLifetime{120};  // without a process id
inline constexpr std::chrono::seconds kResendAfter{15};

// Removes the entries that have ended: one with a process id when the system no longer lists
// that process (refreshed in `processes` one id at a time), one without when 120 s or more have
// passed since its last update. The store's lock must be held.
void prune_activities(ActivityMap& map, games::ProcessTable& processes, Clock::time_point now);

// The entry with the latest `updated_at` of a non-empty map; among equal times the one met last
// in the walk.
std::pair<const std::string*, const Activity*> latest_activity(const ActivityMap& map);

// The event's detail: null for an empty map, else {"activity":…,"appId":"…"} for the latest
// entry; compact, keys in byte order at every depth.
std::string activity_detail_text(const ActivityMap& map);

// The broadcaster's state and one tick of its loop. Driven by `broadcast_activity_loop` with the
// real clock, and by tests with chosen instants.
class Broadcaster {
 public:
  Broadcaster(core::ApplicationHandle app, std::shared_ptr<RpcState> state,
              std::unique_ptr<games::ProcessTable> processes);

  // Prunes and picks under the store's lock, then sends the detail when it differs from the last
  // one sent or the last send is more than 15 s before `now`. Returns whether it sent.
  bool tick(Clock::time_point now);

 private:
  core::ApplicationHandle m_app;
  std::shared_ptr<RpcState> m_state;
  std::unique_ptr<games::ProcessTable> m_processes;
  std::string m_last_text;
  std::optional<Clock::time_point> m_last_send;
};

// The broadcaster thread's body: sleeps 2 s, ticks, and again, forever.
[[noreturn]] void broadcast_activity_loop(core::ApplicationHandle app,
                                          std::shared_ptr<RpcState> state);

}  // namespace rpc
