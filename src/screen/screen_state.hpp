#pragma once
// `ScreenState`: the running share, or none. Changed only by test-and-take or by exchange under
// its lock, which is never held across a wait.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace screen {

class MediaRoom;

// The running share. It is the same share as long as these are the same objects.
struct ActiveShare {
  std::shared_ptr<std::atomic<bool>> stop_flag;  // also held by the capture thread
  std::shared_ptr<MediaRoom> media_room;         // also held by the room watcher
};
using RunningShare = ActiveShare;

struct ScreenState {
  std::mutex mutex;
  std::optional<ActiveShare> current_share;
};

}  // namespace screen
