#pragma once
// What the updates module tells the page and the tray: the status event
// "orbel-desktop-update-check", the announcement "orbel-desktop-update" with the page global's
// `update`, the tray tooltip and the tray's "update" item.

#include <optional>
#include <string>
#include <string_view>

#include "core/application_handle.hpp"
#include "core/runtime.hpp"

namespace updates {

inline constexpr std::string_view kUpdateCheckEventPrefix =
    "window.dispatchEvent(new CustomEvent('orbel-desktop-update-check', { detail: ";
inline constexpr std::string_view kGlobalUpdatePrefix =
    "window.__ORBEL_DESKTOP__ && (window.__ORBEL_DESKTOP__.update = ";
inline constexpr std::string_view kUpdateEventPrefix =
    "); window.dispatchEvent(new CustomEvent('orbel-desktop-update', { detail: ";

inline constexpr std::string_view kTooltipChecking = "Orbel \u2014 checking for updates\u2026";
inline constexpr std::string_view kTooltipUpToDate = "Orbel \u2014 up to date";
inline constexpr std::string_view kTooltipPlain = "Orbel";
// "Orbel — update " + version + " ready"
std::string update_ready_tooltip(std::string_view version);

// Sends {"state":S,"version":V or null} as "orbel-desktop-update-check". Any thread.
void emit_update_check(const core::ApplicationHandle& app, std::string_view state,
                       const std::optional<std::string>& version);

// When an update is staged: sets the page global's `update` and dispatches
// "orbel-desktop-update" (one script), sets the tooltip and relabels the tray item. Nothing
// when no update is staged.
void announce_update(const core::ApplicationHandle& app);

}  // namespace updates
