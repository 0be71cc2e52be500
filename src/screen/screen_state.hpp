#pragma once
// `ScreenState`: the running share, or none. Changed only by test-and-take or by exchange under
// its lock.

#include <memory>
#include <mutex>

namespace screen {

struct RunningShare;

struct ScreenState {
  std::mutex mutex;
  std::shared_ptr<RunningShare> current_share;
};

}  // namespace screen
