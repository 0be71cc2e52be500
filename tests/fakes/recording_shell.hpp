#pragma once
// A core::ShellPort that records what the subsystems ask of the shell, for tests of module
// logic. Thread-safe; `wait_for` waits (with a deadline) until a predicate over the record holds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/application_handle.hpp"

namespace fakes {

class RecordingShell : public core::ShellPort {
 public:
  struct Record {
    std::vector<std::string> scripts;
    std::vector<std::string> tooltips;
    std::vector<std::string> update_items;
    std::vector<std::string> opened;
    std::optional<int> exit_code;
  };

  void post_main_script(std::string script) override {
    change([&](Record& r) { r.scripts.push_back(std::move(script)); });
  }
  void set_tray_tooltip(std::string text) override {
    change([&](Record& r) { r.tooltips.push_back(std::move(text)); });
  }
  void refresh_update_item(std::string version) override {
    change([&](Record& r) { r.update_items.push_back(std::move(version)); });
  }
  void open_in_browser(std::string address) override {
    change([&](Record& r) { r.opened.push_back(std::move(address)); });
  }
  void exit_application(int code) override {
    change([&](Record& r) { r.exit_code = code; });
  }

  Record snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_record;
  }
  void clear() {
    change([](Record& r) { r = Record{}; });
  }
  // True when `done` held within `timeout`.
  bool wait_for(const std::function<bool(const Record&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_record); });
  }

 private:
  template <class F>
  void change(F f) {
    {
      std::lock_guard lock(m_mutex);
      f(m_record);
    }
    m_changed.notify_all();
  }
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Record m_record;
};

}  // namespace fakes
