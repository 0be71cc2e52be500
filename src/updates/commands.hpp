#pragma once
// The update entry points the shell calls (commands, tray, setup).

#include <optional>
#include <string>

#include "core/application_handle.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace updates {

// The staged update's version, or none.
std::optional<std::string> pending_version(const core::ApplicationHandle& app);
// "update_check" (task): {"state":"latest"} or {"state":"ready","version":V}, or the error text.
core::Task<core::Result<core::Json>> update_check(core::ApplicationHandle app);
// "update_install" (main thread): installs the staged update; normally the process ends.
core::Result<void> update_install(core::ApplicationHandle app);
// "update_status" (main thread): the staged version, or none.
std::optional<std::string> update_status(core::ApplicationHandle app);
// The tray's check: progress in the tooltip and in "orbel-desktop-update-check" events. Its
// failure goes to standard error as "[orbel] update check: <text>".
core::Task<void> tray_update_check(core::ApplicationHandle app);
// Starts the background loop (8 s after start, then every four hours).
void spawn_update_task(core::ApplicationHandle app);

}  // namespace updates
