/*
 * Turns each request to the shell into one line of text, a verb and its argument, and appends it
 * to a list under a mutex, so requests may come from several threads.
 */
#pragma once
// A ShellPort that records what the tray asks of the shell.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "shell/startup.hpp"

namespace tray_test {

class FakeShellPort : public core::ShellPort {
 public:
  void post_main_script(std::string script) override { record("script " + script); }
  void set_tray_tooltip(std::string text) override { record("tooltip " + text); }
  void refresh_update_item(std::string version) override { record("refresh " + version); }
  void open_in_browser(std::string address) override { record("open " + address); }
  void exit_application(int code) override { record("exit " + std::to_string(code)); }

  // Returns a copy made under the lock, so the caller can compare it while more requests arrive.
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  void record(std::string s) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(s));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

struct TestApp {
  // Must stay above app: members are initialised in declaration order, and app takes this pointer.
  std::shared_ptr<FakeShellPort> port = std::make_shared<FakeShellPort>();
  core::ApplicationHandle app{port, shell::register_shared_states()};
};

}  // namespace tray_test
