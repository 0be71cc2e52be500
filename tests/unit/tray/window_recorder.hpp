#pragma once
// Records the window requests of the tray (show, reload, open in browser). A test executable that
// links this file in place of the GTK backend gets these definitions of the shell's window
// functions, so the tray's effects can be observed without a window.

#include <mutex>
#include <string>
#include <vector>

namespace tray_test {

struct WindowRecorder {
  std::mutex mutex;
  bool window_exists = true;
  std::vector<std::string> calls;  // "show", "reload", "open <address>"

  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    auto out = std::move(calls);
    calls.clear();
    return out;
  }
};

WindowRecorder& window_recorder();

}  // namespace tray_test
