#pragma once
// The screen events a recording shell was asked to post, and a handle with a ScreenState around
// such a shell.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "fakes/recording_shell.hpp"
#include "screen/running_share.hpp"
#include "screen/screen_state.hpp"

namespace screen::testing {

// The screen event details among `scripts` (compact JSON texts), in order.
inline std::vector<std::string> screen_event_details(const std::vector<std::string>& scripts) {
  std::vector<std::string> out;
  const std::string suffix = " }))";
  for (const auto& s : scripts) {
    if (s.rfind(kScreenEventPrefix, 0) != 0) continue;
    out.push_back(
        s.substr(kScreenEventPrefix.size(), s.size() - kScreenEventPrefix.size() - suffix.size()));
  }
  return out;
}

// The screen event details `shell` was asked to post so far.
inline std::vector<std::string> screen_events(const fakes::RecordingShell& shell) {
  return screen_event_details(shell.scripts());
}

// Waits until at least `n` screen events have been posted.
inline bool wait_screen_events(const fakes::RecordingShell& shell, std::size_t n,
                               std::chrono::milliseconds timeout) {
  return shell.wait_for(
      [&](const fakes::RecordingShell::Record& r) {
        return screen_event_details(r.scripts).size() >= n;
      },
      timeout);
}

inline core::ApplicationHandle make_app(std::shared_ptr<fakes::RecordingShell> shell) {
  auto states = std::make_shared<core::StateRegistry>();
  states->manage(std::make_shared<ScreenState>());
  return core::ApplicationHandle(std::move(shell), std::move(states));
}

}  // namespace screen::testing
