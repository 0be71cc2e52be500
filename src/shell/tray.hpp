#pragma once
// The tray icon "tray" and its menu (StatusNotifierItem + dbusmenu). The handlers and the building
// run on the main thread; `set_tray_tooltip` and `refresh_update_item` may be called from any
// thread.

#include <functional>
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "shell/tray_host.hpp"

namespace shell {

// Setup step 7: builds the menu, stores its "update" item in TrayItems and builds the icon
// (tooltip "Orbel", image `icon`) on the session bus. A creation failure is returned.
core::Result<void> build_tray(const core::ApplicationHandle& app, const config::Icon& icon);
// The same on a given host. The tray lives until the process ends; building again first drops
// the tray built before (its D-Bus objects go away).
core::Result<void> build_tray(const core::ApplicationHandle& app, const config::Icon& icon,
                              std::shared_ptr<TrayHost> host);

// What the "update" entry starts: by default the updates module's install and tray check.
struct TrayUpdateActions {
  std::function<core::Result<void>(core::ApplicationHandle)> install;
  std::function<core::Task<void>(core::ApplicationHandle)> check;
};
TrayUpdateActions default_update_actions();

// The menu handler: "open", "reload", "site", "update", "quit"; any other id does nothing.
void on_tray_menu_event(const core::ApplicationHandle& app, const std::string& id);
void on_tray_menu_event(const core::ApplicationHandle& app, const std::string& id,
                        const TrayUpdateActions& actions);

// The icon handler: a left click reported on the button's release shows the window "main";
// every other event does nothing.
void on_tray_icon_event(const core::ApplicationHandle& app, const TrayIconEvent& event);

// Sets the tooltip of the tray icon "tray"; nothing before it exists; a failure is ignored. Any
// thread: returns once the main thread has applied the change.
void set_tray_tooltip(const std::string& text);

// Relabels "update" to "Restart to update (<version>)" and enables it; nothing before setup
// stored the item. Any thread: returns once the main thread has carried out the change.
void refresh_update_item(const core::ApplicationHandle& app, const std::string& version);

}  // namespace shell
