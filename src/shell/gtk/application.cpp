/*
 * Starts the GTK application, sets the program up on its first command line and runs the loop
 * until it quits. GApplication makes the first process the primary one and forwards later starts
 * to it, so on_command_line serves both the primary's own start and those of other processes.
 * build_and_run creates the host and connects the signal before registering, because setup needs
 * the host when the command line arrives. Startup failures end the process through fail_now.
 */
#include "shell/gtk/application.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "shell/gtk/host.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"

namespace shell::gtk {
namespace {

// Lives on the stack of build_and_run and is passed to the signal handler by address, which holds
// because the loop runs inside that function.
struct Loop {
  std::shared_ptr<Host> host;
  bool set_up = false;
};

[[noreturn]] void fail_now(std::string_view prefix, std::string_view text) {
  // The precision arguments are needed because a string_view need not end in a zero byte.
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  // Ends the process without running destructors or exit handlers, so nothing half built is torn
  // down.
  std::_Exit(1);
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cmdline, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  try {
    // True in the primary process when another process was started; the arguments and folder are
    // then those of that other process.
    if (g_application_command_line_get_is_remote(cmdline)) {
      int argc = 0;
      gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
      std::vector<std::string> args(argv, argv + argc);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(cmdline);
      focus_on_second_instance(loop->host->handle(), args, cwd ? cwd : "");
      return 0;
    }
    if (!loop->set_up) {
      // Set before setup_app runs, so that setup is not entered a second time.
      loop->set_up = true;
      // The program lives in the tray: the loop runs until exit_application, window or not.
      g_application_hold(gapp);
      auto result = setup_app(loop->host->handle(), loop->host->context(), *loop->host);
      if (!result) fail_now(kSetupFailurePrefix, result.error().text);
    }
  } catch (const std::exception& e) {
    fail_now(kSetupFailurePrefix, e.what());
  }
  return 0;
}

}  // namespace

int build_and_run(AppBuilder builder, config::AppContext ctx,
                  const std::vector<std::string>& args) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) fail_now(kRunFailurePrefix, "failed to initialise GTK");
  // Copied now because `ctx` is moved into the host below, while the application id and the state
  // path still need it.
  const std::string identifier = ctx.identifier;
  GtkApplication* gapp =
      gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  HostOptions options;
  options.application = gapp;
  options.window_state_path = window_state_path(g_get_user_config_dir(), identifier);
  Loop loop{Host::create(std::move(ctx), std::move(builder.states), std::move(options))};
  loop.host->set_exit_handler([gapp](int) { g_application_quit(G_APPLICATION(gapp)); });
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), &loop);

  GError* error = nullptr;
  // Registering before the run makes a failure reportable with its own text and settles whether
  // this process is the primary one.
  if (!g_application_register(G_APPLICATION(gapp), nullptr, &error)) {
    const std::string text = error ? error->message : "registration failed";
    if (error) g_error_free(error);
    fail_now(kRunFailurePrefix, text);
  }
  const bool remote = g_application_get_is_remote(G_APPLICATION(gapp));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // The run call expects a null-terminated array whose terminator is not counted: two arguments
  // give three entries and a count of 2.
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(gapp), static_cast<int>(args.size()), argv.data());
  // A remote process ran no setup of its own, so it returns the status that came back from the
  // primary.
  if (remote) return status;
  // g_application_quit carries no code, so the one recorded by the host takes precedence over the
  // loop's status.
  return loop.host->exit_code().value_or(status);
}

}  // namespace shell::gtk
