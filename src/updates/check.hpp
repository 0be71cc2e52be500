#pragma once
// The update check: one at a time, stopping at a staged update, and the background loop.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/application_handle.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace updates {

inline constexpr std::string_view kAlreadyChecking = "Already checking for updates.";

// Set while one check works (from its start to its end); nothing but check_and_download
// touches it.
std::atomic<bool>& checking_updates();

// The staged version at once (no flag, no notice, no network) when an update is staged;
// otherwise one check: release check, "downloading", download and verification, staging and
// the announcement. None when the service offers no newer release. Every way out after the
// flag was set clears it before the result goes back.
core::Task<core::Result<std::optional<std::string>>> check_and_download(
    core::ApplicationHandle app);

// Sleeps `first_delay`, then checks, writing a failure to standard error, and sleeps
// `period` between the end of one check and the start of the next. Never returns.
core::Task<void> background_update_loop(
    core::ApplicationHandle app,
    std::chrono::steady_clock::duration first_delay = std::chrono::seconds(8),
    std::chrono::steady_clock::duration period = std::chrono::seconds(14'400));

}  // namespace updates
