/*
 * Describes the main window and carries out the one-time start sequence. setup_app passes the spec
 * to the window host, whose webview later asks the attached callbacks about permissions,
 * navigation and new windows. A failed window or tray ends the sequence with its error, while a
 * failed rich-presence endpoint still lets the update task start.
 */
#include "shell/setup.hpp"

#include <cstdio>
#include <cstdlib>

#include "games/commands.hpp"
#include "rpc/rpc_server.hpp"
#include "shell/tray.hpp"
#include "updates/commands.hpp"

namespace shell {
namespace {
// The program's version and operating system as the page sees them; fixed when built.
constexpr std::string_view kPageVersion = "0.4.0";
}  // namespace

std::string page_global_script() {
  // Both values are spliced in unescaped, so neither may contain a quote or a backslash.
  std::string script = "window.__ORBEL_DESKTOP__ = { version: \"";
  script.append(kPageVersion).append("\", platform: \"").append(config::kPlatform).append("\" };");
  return script;
}

WindowSpec main_window_spec(const core::ApplicationHandle& app) {
  WindowSpec spec;
  spec.label = "main";
  spec.url = std::string(kStartPageUrl);
  spec.title = "Orbel";
  spec.init_script = page_global_script();
  spec.on_permission = [](PermissionKind kind, std::string_view url) {
    return trusted_site_policy(kind, url);
  };
  // The callback holds its own copy of app because it is called after this function has returned.
  spec.on_navigation = [app](std::string_view url) { return navigation_policy(app, url); };
  spec.on_new_window = [app](std::string_view url) { return open_new_window_externally(app, url); };
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 400;
  spec.min_height = 500;
  spec.centered = true;
  return spec;
}

core::Result<void> setup_app(const core::ApplicationHandle& app, const config::AppContext& ctx,
                             WindowHost& windows) {
  auto built = windows.build_window(main_window_spec(app));
  if (!built) return built.error();
  if (!ctx.default_window_icon) {
    std::fputs("the application has no default window icon\n", stderr);
    std::abort();
  }
  auto tray = build_tray(app, *ctx.default_window_icon);
  if (!tray) return tray.error();
  games::start_game_watch(app);
  if (!rpc::start_rpc_server(app))
    std::fwrite(kRpcPortsTaken.data(), 1, kRpcPortsTaken.size(), stderr);
  updates::spawn_update_task(app);
  return {};
}

}  // namespace shell
