/*
 * Stands in for the shell's window functions, appending requests to one process-wide recorder
 * under its mutex. Show and reload are recorded only while window_exists is true, and reload also
 * returns that flag. Opening an address is recorded either way.
 */
#include "window_recorder.hpp"

#include "shell/main_window.hpp"

namespace tray_test {

WindowRecorder& window_recorder() {
  static WindowRecorder recorder;
  return recorder;
}

}  // namespace tray_test

namespace shell {

void show_main_window(const core::ApplicationHandle&) {
  auto& r = tray_test::window_recorder();
  std::lock_guard lock(r.mutex);
  if (r.window_exists) r.calls.push_back("show");
}

bool reload_main_window(const core::ApplicationHandle&) {
  auto& r = tray_test::window_recorder();
  std::lock_guard lock(r.mutex);
  if (!r.window_exists) return false;
  r.calls.push_back("reload");
  return true;
}

void open_in_browser(const core::ApplicationHandle&, const std::string& address) {
  auto& r = tray_test::window_recorder();
  std::lock_guard lock(r.mutex);
  r.calls.push_back("open " + address);
}

}  // namespace shell
