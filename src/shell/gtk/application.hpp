#pragma once
// The GTK application: single instance, the main window with its webview, the event loop.

#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"

namespace shell::gtk {

struct AppBuilder {
  std::shared_ptr<core::StateRegistry> states;
};

// Builds the application and runs its event loop on the calling (main) thread; returns the
// exit code. A second start hands its arguments to the running instance and returns 0.
int build_and_run(AppBuilder builder, config::AppContext ctx, const std::vector<std::string>& args);

}  // namespace shell::gtk
