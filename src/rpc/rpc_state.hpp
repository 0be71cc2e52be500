#pragma once
// The state the rich-presence threads share: the activity store and the count of connections
// being served. Held by reference counting by the accept thread, every worker and the
// broadcaster; it is not registered with the shell.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/json_read.hpp"

namespace rpc {

using Clock = std::chrono::steady_clock;

// Most application ids the store holds; a new one beyond that is refused.
inline constexpr std::size_t kMaxApplications = 32;
// Most connections served at the same time; a connection beyond that is closed unanswered.
inline constexpr unsigned kMaxLiveConnections = 16;

// One application's current activity.
struct Activity {
  // When present the activity lasts as long as that process; when absent it expires 120 s after
  // `updated_at`.
  std::optional<std::uint32_t> pid;
  // When the last accepted activity request for this application was stored.
  Clock::time_point updated_at;
  // The activity as posted; always a JSON object.
  core::Json activity;
};

// Application id (1 to 19 ASCII digits, as the client wrote them) to its activity.
using ActivityMap = std::unordered_map<std::string, Activity>;

struct ActivityStore {
  // Held only for one store step of a request, or for one broadcaster tick's pruning and pick;
  // never while receiving, sending or sleeping, and never while taking another lock.
  std::mutex mutex;
  ActivityMap map;
};

struct RpcState {
  ActivityStore activities;
  // Only the accept thread adds (after testing the limit); workers only subtract.
  std::atomic<unsigned> live_connections{0};
};

}  // namespace rpc
