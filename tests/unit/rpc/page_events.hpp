#pragma once
// Helpers for tests of page-event senders: a handle around a recording shell and the expected
// script of an RPC event.

#include <memory>
#include <string>

#include "core/application_handle.hpp"
#include "fakes/recording_shell.hpp"

namespace rpc_test {

inline core::ApplicationHandle make_handle(std::shared_ptr<fakes::RecordingShell> shell) {
  return core::ApplicationHandle(std::move(shell), std::make_shared<core::StateRegistry>());
}

inline std::string rpc_event(const std::string& detail) {
  return "window.dispatchEvent(new CustomEvent('orbel-desktop-rpc', { detail: " + detail + " }))";
}

}  // namespace rpc_test
