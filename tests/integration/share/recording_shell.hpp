#pragma once
// A ShellPort that records the page events it is asked to post, for waiting on screen events.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "screen/running_share.hpp"
#include "screen/screen_state.hpp"

namespace screen::testing {

class RecordingShell : public core::ShellPort {
 public:
  void post_main_script(std::string script) override {
    {
      std::lock_guard lock(m_mutex);
      m_scripts.push_back(std::move(script));
    }
    m_cv.notify_all();
  }
  void set_tray_tooltip(std::string) override {}
  void refresh_update_item(std::string) override {}
  void open_in_browser(std::string) override {}
  void exit_application(int) override {}

  // The screen event details posted so far (compact JSON texts), in order.
  std::vector<std::string> screen_events() {
    std::lock_guard lock(m_mutex);
    return details_locked();
  }
  // Waits until at least `n` screen events have been posted.
  bool wait_events(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return details_locked().size() >= n; });
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_scripts.clear();
  }

 private:
  std::vector<std::string> details_locked() const {
    std::vector<std::string> out;
    const std::string suffix = " }))";
    for (const auto& s : m_scripts) {
      if (s.rfind(kScreenEventPrefix, 0) != 0) continue;
      out.push_back(s.substr(kScreenEventPrefix.size(),
                             s.size() - kScreenEventPrefix.size() - suffix.size()));
    }
    return out;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_scripts;
};

inline core::ApplicationHandle make_app(std::shared_ptr<RecordingShell> shell) {
  auto states = std::make_shared<core::StateRegistry>();
  states->manage(std::make_shared<ScreenState>());
  return core::ApplicationHandle(std::move(shell), std::move(states));
}

}  // namespace screen::testing
