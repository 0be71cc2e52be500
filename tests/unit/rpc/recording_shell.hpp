#pragma once
// A shell that records the scripts posted to the page, for tests of page-event senders.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/application_handle.hpp"

namespace rpc_test {

class RecordingShell final : public core::ShellPort {
 public:
  void post_main_script(std::string script) override {
    std::lock_guard lock(m_mutex);
    m_scripts.push_back(std::move(script));
    m_changed.notify_all();
  }
  void set_tray_tooltip(std::string) override {}
  void refresh_update_item(std::string) override {}
  void open_in_browser(std::string) override {}
  void exit_application(int) override {}

  std::vector<std::string> scripts() const {
    std::lock_guard lock(m_mutex);
    return m_scripts;
  }
  // Waits until at least `count` scripts were posted; false when `timeout` passed first.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_scripts.size() >= count; });
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<std::string> m_scripts;
};

inline core::ApplicationHandle make_handle(std::shared_ptr<RecordingShell> shell) {
  return core::ApplicationHandle(std::move(shell), std::make_shared<core::StateRegistry>());
}

inline std::string rpc_event(const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent('orbel-desktop-rpc', { detail: " + detail + " }))";
}

}  // namespace rpc_test
