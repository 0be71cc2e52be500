#pragma once
// The GTK application: single instance, the main window with its webview, the event loop.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"

namespace shell::gtk {

struct AppBuilder {
  std::shared_ptr<core::StateRegistry> states;
};

// "error while running Orbel: "
inline constexpr std::string_view kRunFailurePrefix = "error while running Orbel: ";

// Builds the application and runs its event loop on the calling (main) thread; returns the
// code given to exit_application. A second start hands its arguments and working folder to the
// running instance and returns 0 without building a window. A failure to build the application
// is written to standard error and ends the process.
int build_and_run(AppBuilder builder, config::AppContext ctx, const std::vector<std::string>& args);

}  // namespace shell::gtk
