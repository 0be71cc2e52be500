#pragma once
// The tray icon "tray" and its menu (StatusNotifierItem + dbusmenu). All functions here run on
// the main thread unless they say otherwise.

#include <string>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"
#include "core/result.hpp"

namespace shell {

// Setup step 7: builds the menu, stores its "update" item in TrayItems and builds the icon
// (tooltip "Orbel", image `icon`). A creation failure is returned.
core::Result<void> build_tray(const core::ApplicationHandle& app, const config::Icon& icon);

// Sets the tooltip of the tray icon; a failure is ignored. Main thread.
void set_tray_tooltip(const std::string& text);

// Relabels "update" to "Restart to update (<version>)" and enables it; nothing before setup
// stored the item. Any thread: the change itself is carried out on the main thread.
void refresh_update_item(const core::ApplicationHandle& app, const std::string& version);

}  // namespace shell
