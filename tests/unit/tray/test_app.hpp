#pragma once
// An application handle with the shell's shared states around a recording shell, for tests of
// what the tray asks of the shell.

#include <memory>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "fakes/recording_shell.hpp"
#include "shell/startup.hpp"

namespace tray_test {

struct TestApp {
  std::shared_ptr<fakes::RecordingShell> port = std::make_shared<fakes::RecordingShell>();
  core::ApplicationHandle app{port, shell::register_shared_states()};
};

// The shell requests so far as "<kind> <text>" ("open <address>", "exit 0" …), in order.
inline std::vector<std::string> recorded_calls(const fakes::RecordingShell& shell) {
  std::vector<std::string> out;
  for (const auto& c : shell.calls()) out.push_back(c.kind + " " + c.text);
  return out;
}

}  // namespace tray_test
