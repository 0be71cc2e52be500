#pragma once
// Requests on the window "main" that the tray and the single-instance guard use. Main thread.

#include <string>
#include <vector>

#include "core/application_handle.hpp"

namespace shell {

// Unminimises, shows and focuses the window "main"; each failure ignored; nothing without it.
void show_main_window(const core::ApplicationHandle& app);

// Runs "location.reload()" in the window's webview; false when the window does not exist.
bool reload_main_window(const core::ApplicationHandle& app);

// Opens `address` with the system's default handler (one argument, no shell); failure ignored.
void open_in_browser(const core::ApplicationHandle& app, const std::string& address);

// The single-instance callback: a second start's arguments and folder are dropped unread.
void focus_on_second_instance(const core::ApplicationHandle& app,
                              const std::vector<std::string>& args, const std::string& cwd);

}  // namespace shell
