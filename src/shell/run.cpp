#include "shell/run.hpp"

#include <cstdlib>

#include "config/app_context.hpp"
#include "shell/gtk/application.hpp"
#include "shell/startup.hpp"

namespace shell {

void run() {
  // 1. The one command-line rule: "--after-update" waits 1.5 s for the old process to end.
  const auto args = process_arguments();
  wait_after_update(args);
  // 2-5. The builder with its facilities, the shared states and the handlers.
  gtk::AppBuilder builder;
  builder.states = register_shared_states();
  // 6. The built-in configuration, on a thread with an 8 MiB stack.
  auto ctx = run_on_config_thread(
      [] { return config::build_app_context(config::AssetTable(config::embedded_assets())); });
  // 7. Build the application and run its event loop.
  std::exit(gtk::build_and_run(std::move(builder), std::move(ctx), args));
}

}  // namespace shell
