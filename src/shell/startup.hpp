#pragma once
// The steps of start-up that need no window system.

#include <functional>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "core/application_handle.hpp"

namespace shell {

inline constexpr std::string_view kAfterUpdate = "--after-update";

// The process's arguments, the program's own path included, as the kernel holds them.
std::vector<std::string> process_arguments();

// True when an argument equals "--after-update" exactly (14 bytes). An argument that is not
// valid UTF-8 never matches.
bool wants_after_update_wait(const std::vector<std::string>& args);

// Sleeps 1.5 s once when wants_after_update_wait says so.
void wait_after_update(const std::vector<std::string>& args);

// The four shared states, registered empty in order: ScreenState, Pending, Shared, TrayItems.
std::shared_ptr<core::StateRegistry> register_shared_states();

// Runs `build` on a thread with an 8 MiB stack and waits for it. When the thread cannot be
// started the process ends with "unable to create thread with 8MiB stack: <reason>".
config::AppContext run_on_config_thread(const std::function<config::AppContext()>& build);

}  // namespace shell
