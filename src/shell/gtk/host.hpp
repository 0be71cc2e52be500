#pragma once
// The GTK + WebKitGTK shell: the window "main" with its webview, the built-in asset scheme, the
// command bridge, the webview policies' signal glue, window-state persistence, and the
// core::ShellPort the subsystems use. Everything here runs on the main thread unless a method
// says otherwise.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/setup.hpp"
#include "shell/window_state.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

// Records the calling thread as the main thread (before the event loop runs).
void mark_main_thread();

struct HostOptions {
  // The application the window belongs to; none for a plain top-level window (tests).
  GtkApplication* application = nullptr;
  // Where window states are kept; empty means they are neither restored nor saved.
  std::string window_state_path;
  // The command dispatcher; dispatch_command unless a test wraps it.
  Dispatch dispatch;
  // Fake microphone and camera devices (for environments without any).
  bool mock_capture_devices = false;
};

class Host final : public core::ShellPort,
                   public WindowHost,
                   public std::enable_shared_from_this<Host> {
 public:
  static std::shared_ptr<Host> create(config::AppContext ctx,
                                      std::shared_ptr<core::StateRegistry> states,
                                      HostOptions options);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  core::ApplicationHandle handle();
  const config::AppContext& context() const { return m_ctx; }

  // core::ShellPort; any thread.
  void post_main_script(std::string script) override;
  void set_tray_tooltip(std::string text) override;
  void refresh_update_item(std::string version) override;
  void open_in_browser(std::string address) override;
  void exit_application(int code) override;

  // WindowHost: builds the window "main" (only one).
  core::Result<void> build_window(WindowSpec spec) override;

  GtkWindow* main_window() const;
  WebKitWebView* main_view() const;

  // Called on the main thread by exit_application, after the window state was saved.
  void set_exit_handler(std::function<void(int)> on_exit) { m_on_exit = std::move(on_exit); }
  std::optional<int> exit_code() const { return m_exit_code; }

  // Writes the window's current state to the state file (when one is configured).
  void save_window_state();
  // Destroys the window and drops its callbacks (tests; the program never closes it).
  void destroy_window();

  struct Window;  // the window's GTK objects and callbacks

 private:
  Host(config::AppContext ctx, std::shared_ptr<core::StateRegistry> states, HostOptions options);

  config::AppContext m_ctx;
  std::shared_ptr<core::StateRegistry> m_states;
  HostOptions m_options;
  std::unique_ptr<Window> m_window;
  std::atomic<bool> m_has_window{false};
  std::function<void(int)> m_on_exit;
  std::optional<int> m_exit_code;
};

// Hands `address` to the system's default handler through GIO (one argument, no shell).
// Returns false when it could not be handed over. Main thread.
bool launch_default_for_uri(const std::string& address);

}  // namespace shell::gtk
