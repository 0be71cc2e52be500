#pragma once
// A core::ShellPort that records what the subsystems ask of the shell, for tests of module
// logic. Thread-safe; `wait_for` waits (with a deadline) until a predicate over the record holds.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/application_handle.hpp"

namespace fakes {

// One request to the shell, in the order they came.
struct Call {
  std::string kind;  // "script", "tooltip", "item", "open", "exit"
  std::string text;  // the script, tooltip, version, address, or the exit code in decimal
  bool operator==(const Call&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.kind << ": " << c.text;
  }
};

class RecordingShell : public core::ShellPort {
 public:
  struct Record {
    std::vector<std::string> scripts;
    std::vector<std::string> tooltips;
    std::vector<std::string> update_items;
    std::vector<std::string> opened;
    std::optional<int> exit_code;
    std::vector<Call> calls;  // every request above, interleaved in arrival order
  };

  void post_main_script(std::string script) override {
    change([&](Record& r) {
      r.calls.push_back({"script", script});
      r.scripts.push_back(std::move(script));
    });
  }
  void set_tray_tooltip(std::string text) override {
    change([&](Record& r) {
      r.calls.push_back({"tooltip", text});
      r.tooltips.push_back(std::move(text));
    });
  }
  void refresh_update_item(std::string version) override {
    change([&](Record& r) {
      r.calls.push_back({"item", version});
      r.update_items.push_back(std::move(version));
    });
  }
  void open_in_browser(std::string address) override {
    change([&](Record& r) {
      r.calls.push_back({"open", address});
      r.opened.push_back(std::move(address));
    });
  }
  void exit_application(int code) override {
    change([&](Record& r) {
      r.calls.push_back({"exit", std::to_string(code)});
      r.exit_code = code;
    });
  }

  Record snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_record;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(m_mutex);
    return m_record.scripts;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(m_mutex);
    return m_record.calls;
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
  // True when `done` held for the calls so far within `timeout`.
  bool wait_for_calls(const std::function<bool(const std::vector<Call>&)>& done,
                      std::chrono::milliseconds timeout) const {
    return wait_for([&](const Record& r) { return done(r.calls); }, timeout);
  }
  // True when at least `count` scripts were posted within `timeout`.
  bool wait_for_scripts(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_for([&](const Record& r) { return r.scripts.size() >= count; }, timeout);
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
