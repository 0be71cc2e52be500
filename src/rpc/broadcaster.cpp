/*
 * Drops ended activities, picks the latest of the rest and sends it to the page as JSON text.
 * Pruning and rendering happen under the store's lock; comparing and sending come after its
 * release, so a slow send does not block those who update the store. The last text and send time
 * have no lock of their own, so one broadcaster must be ticked from one thread at a time.
 */
#include "rpc/broadcaster.hpp"

#include <thread>

#include "core/page_event.hpp"

namespace rpc {

void prune_activities(ActivityMap& map, games::ProcessTable& processes, Clock::time_point now) {
  for (auto it = map.begin(); it != map.end();) {
    bool keep;
    if (it->second.pid) {
      const std::uint32_t pid = *it->second.pid;
      keep = processes.refresh_pid(pid) && processes.find(pid) != nullptr;
    } else {
      // tick gets its time before it takes the lock, so an entry may carry a later one; it counts
      // as fresh.
      keep = now < it->second.updated_at || now - it->second.updated_at < kActivityLifetime;
    }
    it = keep ? std::next(it) : map.erase(it);
  }
}

std::pair<const std::string*, const Activity*> latest_activity(const ActivityMap& map) {
  const std::string* best_id = nullptr;
  const Activity* best = nullptr;
  for (const auto& [id, activity] : map) {
    if (best == nullptr || activity.updated_at >= best->updated_at) {
      best_id = &id;
      best = &activity;
    }
  }
  return {best_id, best};
}

std::string activity_detail_text(const ActivityMap& map) {
  if (map.empty()) return "null";
  // Both pointers lead into the map, so the text must be finished before the lock is released.
  const auto [id, activity] = latest_activity(map);
  // nlohmann's object keeps its keys in byte order at every depth. Stored values come from the
  // parser, whose strings are valid UTF-8; the replacing handler keeps the writer from throwing
  // whatever happens.
  const core::Json detail{{"activity", activity->activity}, {"appId", *id}};
  return detail.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

Broadcaster::Broadcaster(core::ApplicationHandle app, std::shared_ptr<RpcState> state,
                         std::unique_ptr<games::ProcessTable> processes)
    : m_app(std::move(app)), m_state(std::move(state)), m_processes(std::move(processes)) {}

bool Broadcaster::tick(Clock::time_point now) {
  std::string text;
  {
    std::lock_guard lock(m_state->activities.mutex);
    prune_activities(m_state->activities.map, *m_processes, now);
    text = activity_detail_text(m_state->activities.map);
  }
  // No send has happened before the first tick, so that tick sends even when the text is "null".
  // An age of exactly kResendAfter still counts as recent.
  const bool recent = m_last_send && now - *m_last_send <= kResendAfter;
  if (text == m_last_text && recent) return false;
  core::send_page_event(m_app, kRpcEventPrefix, text);
  m_last_text = std::move(text);
  m_last_send = now;
  return true;
}

void broadcast_activity_loop(core::ApplicationHandle app, std::shared_ptr<RpcState> state) {
  Broadcaster broadcaster(std::move(app), std::move(state), games::make_process_table());
  for (;;) {
    std::this_thread::sleep_for(kTickSleep);
    broadcaster.tick(Clock::now());
  }
}

}  // namespace rpc
