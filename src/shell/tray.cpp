#include "shell/tray.hpp"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "core/quitting.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_items.hpp"
#include "updates/commands.hpp"

namespace shell {
namespace {

constexpr const char* kTrayId = "tray";
constexpr const char* kProductName = "Orbel";
constexpr const char* kTooltip = "Orbel";

// The tray as built: the host and what it made. Process-wide, like the notification area it
// stands for; deliberately never destroyed, so that no D-Bus object is torn down while the
// process exits.
struct TrayState {
  std::mutex mutex;
  std::shared_ptr<TrayHost> host;
  std::shared_ptr<TrayMenu> menu;
  std::shared_ptr<TrayIcon> icon;
};

TrayState& tray_state() {
  static auto* state = new TrayState;
  return *state;
}

// The host and the icon "tray", or nulls before the tray exists.
std::pair<std::shared_ptr<TrayHost>, std::shared_ptr<TrayIcon>> current_tray() {
  auto& s = tray_state();
  std::lock_guard lock(s.mutex);
  return {s.host, s.icon};
}

}  // namespace

core::Result<void> build_tray(const core::ApplicationHandle& app, const config::Icon& icon) {
  return build_tray(app, icon, make_session_tray_host());
}

core::Result<void> build_tray(const core::ApplicationHandle& app, const config::Icon& icon,
                              std::shared_ptr<TrayHost> host) {
  {
    // A tray built before goes first: its objects hold the item and menu paths on the bus.
    TrayState old;
    auto& s = tray_state();
    {
      std::lock_guard lock(s.mutex);
      old.icon = std::move(s.icon);
      old.menu = std::move(s.menu);
      old.host = std::move(s.host);
    }
  }

  // 1. The items, then the two separators.
  auto open = host->create_item("open", "Open Orbel", true);
  if (!open) return open.error();
  auto reload = host->create_item("reload", "Reload", true);
  if (!reload) return reload.error();
  auto site = host->create_item("site", "Open in browser", true);
  if (!site) return site.error();
  auto quit = host->create_item("quit", "Quit Orbel", true);
  if (!quit) return quit.error();
  auto update = host->create_item("update", "Check for updates", true);
  if (!update) return update.error();
  auto first_separator = host->create_separator();
  if (!first_separator) return first_separator.error();
  auto second_separator = host->create_separator();
  if (!second_separator) return second_separator.error();

  // 2. The menu, in display order.
  auto menu = host->create_menu(
      {*open, *reload, *site, *first_separator, *update, *second_separator, *quit});
  if (!menu) return menu.error();

  // 3. TrayItems keeps a second reference to "update".
  {
    auto& items = app.state<TrayItems>();
    std::lock_guard lock(items.mutex);
    items.update_item = *update;
  }

  // 4. The icon.
  TrayIconSpec spec;
  spec.id = kTrayId;
  spec.title = kProductName;
  spec.tooltip = kTooltip;
  spec.image = icon;
  spec.menu = *menu;
  spec.menu_on_left_click = false;
  spec.on_menu_event = [app](const std::string& id) { on_tray_menu_event(app, id); };
  spec.on_icon_event = [app](const TrayIconEvent& event) { on_tray_icon_event(app, event); };
  auto tray_icon = host->create_icon(std::move(spec));
  if (!tray_icon) return tray_icon.error();

  auto& s = tray_state();
  std::lock_guard lock(s.mutex);
  s.host = std::move(host);
  s.menu = std::move(menu).value();
  s.icon = std::move(tray_icon).value();
  return {};
}

TrayUpdateActions default_update_actions() {
  return {&updates::update_install, &updates::tray_update_check};
}

void on_tray_menu_event(const core::ApplicationHandle& app, const std::string& id) {
  on_tray_menu_event(app, id, default_update_actions());
}

void on_tray_menu_event(const core::ApplicationHandle& app, const std::string& id,
                        const TrayUpdateActions& actions) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "reload") {
    if (reload_main_window(app)) show_main_window(app);
  } else if (id == "site") {
    open_in_browser(app, std::string(config::service_url()) + "/me");
  } else if (id == "update") {
    if (!updates::pending_version(app)) {
      core::spawn(actions.check(app));
      return;
    }
    // Blocks the main thread while it installs; on success the process ends.
    auto installed = actions.install(app);
    if (!installed) {
      const std::string line = "[orbel] update: " + installed.error().text + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  } else if (id == "quit") {
    core::set_quitting();
    app.shell().exit_application(0);
  }
}

void on_tray_icon_event(const core::ApplicationHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up)
    show_main_window(app);
}

void set_tray_tooltip(const std::string& text) {
  auto [host, icon] = current_tray();
  if (!host || !icon) return;
  host->run_on_main_thread([icon = std::move(icon), &text] { (void)icon->set_tooltip(text); });
}

void refresh_update_item(const core::ApplicationHandle& app, const std::string& version) {
  std::shared_ptr<TrayMenuItem> item;
  {
    auto& items = app.state<TrayItems>();
    std::lock_guard lock(items.mutex);
    item = items.update_item;
  }
  // The change is handed to the main thread after the lock is released: a caller waiting on
  // the main thread while holding it would deadlock against the main thread's own refresh.
  if (!item) return;
  auto [host, icon] = current_tray();
  if (!host) return;
  const std::string text = "Restart to update (" + version + ")";
  host->run_on_main_thread([&item, &text] {
    (void)item->set_text(text);
    (void)item->set_enabled(true);
  });
}

}  // namespace shell
