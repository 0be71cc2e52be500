/*
 * Carries out requests on the main window by reaching the GTK host behind the application handle,
 * and does nothing when that host or its window is absent; opening an address needs neither and
 * goes straight to the shell port.
 */
#include "shell/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/host.hpp"

namespace shell {
namespace {

// Null when the handle's shell port is not a gtk::Host, so callers test the result before using
// it.
gtk::Host* host_of(const core::ApplicationHandle& app) {
  return dynamic_cast<gtk::Host*>(&app.shell());
}

}  // namespace

void show_main_window(const core::ApplicationHandle& app) {
  auto* host = host_of(app);
  GtkWindow* window = host ? host->main_window() : nullptr;
  if (window == nullptr) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

bool reload_main_window(const core::ApplicationHandle& app) {
  auto* host = host_of(app);
  WebKitWebView* view = host ? host->main_view() : nullptr;
  if (view == nullptr) return false;
  // Nothing waits for the script, so true means it was handed over, not that the page reloaded.
  webkit_web_view_evaluate_javascript(view, "location.reload()", -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return true;
}

void open_in_browser(const core::ApplicationHandle& app, const std::string& address) {
  app.shell().open_in_browser(address);
}

void focus_on_second_instance(const core::ApplicationHandle& app, const std::vector<std::string>&,
                              const std::string&) {
  show_main_window(app);
}

}  // namespace shell
