#include "shell/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/app_context.hpp"
#include "shell/gtk/application.hpp"
#include "shell/startup.hpp"

namespace shell {

void run() {
  // 1. The one command-line rule: "--after-update" waits 1.5 s for the old process to end.
  const auto args = process_arguments();
  wait_after_update(args);
  // 2-3. The builder. Its facilities are part of the GTK application: the single-instance
  // guard (GtkApplication named after the identifier, handing a second start's arguments and
  // folder to focus_on_second_instance), the opener (GIO's default handlers), window-state
  // persistence (".window-state.json" in the user's config folder) and the updater (the
  // updates module, configured from the built-in settings).
  gtk::AppBuilder builder;
  // 4. The four shared states, empty, in order.
  builder.states = register_shared_states();
  // 5. The dispatcher (dispatch_command), the setup step (setup_app) and the close handler
  // (hide_on_close) are installed by the GTK application when it builds the window.
  // 6. The built-in configuration, on a thread with an 8 MiB stack.
  auto ctx = run_on_config_thread(
      [] { return config::build_app_context(config::AssetTable(config::embedded_assets())); });
  // 7. Build the application and run its event loop. The process ends with the code given to
  // exit_application; worker threads and tasks end with it, without clean-up (running static
  // destructors under live workers would race them).
  const int code = gtk::build_and_run(std::move(builder), std::move(ctx), args);
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace shell
