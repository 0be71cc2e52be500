#pragma once
// The setup step: the window "main", the tray, then the three services, in this order.

#include <functional>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"
#include "core/result.hpp"
#include "shell/policies.hpp"

namespace shell {

// The page global, set in the main frame of every page before the page's own scripts.
std::string page_global_script();

// "Failed to setup app: error encountered during setup hook: "
inline constexpr std::string_view kSetupFailurePrefix =
    "Failed to setup app: error encountered during setup hook: ";
// Written to standard error when the rich-presence endpoint could not bind any port.
inline constexpr std::string_view kRpcPortsTaken =
    "[orbel] rich presence: ports 6473\u20136482 are all taken\n";

// What the window "main" is built from. The callbacks are called on the main thread.
struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  std::string init_script;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  std::function<PermissionAnswer(PermissionKind, std::string_view requester_url)> on_permission;
  std::function<bool(std::string_view url)> on_navigation;  // true allows
  std::function<bool(std::string_view url)> on_new_window;  // true would open a window
};

// Builds windows in the shell's window system. Main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates the window and its webview and starts loading spec.url; the window stays alive in
  // the host. A failure is returned and nothing is left behind.
  virtual core::Result<void> build_window(WindowSpec spec) = 0;
};

// What the main window is built from, with the three webview callbacks attached.
WindowSpec main_window_spec(const core::ApplicationHandle& app);

// Runs the setup step once, on the main thread: the window, the tray, the game watcher, the
// rich-presence endpoint (its failure to bind is written to standard error and tolerated) and
// the update task. A failure of the window or the tray is returned before any service starts.
core::Result<void> setup_app(const core::ApplicationHandle& app, const config::AppContext& ctx,
                             WindowHost& windows);

}  // namespace shell
