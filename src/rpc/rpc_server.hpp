#pragma once
// The local rich-presence endpoint (HTTP/1.1 on 127.0.0.1, first free port of 6473–6482).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/application_handle.hpp"
#include "rpc/rpc_state.hpp"
#include "rpc/socket.hpp"

namespace rpc {

inline constexpr std::uint16_t kFirstPort = 6473;
inline constexpr unsigned kPortCount = 10;
// The program's version as the identity answer gives it.
inline constexpr std::string_view kVersionText = "0.4.0";

// True when the endpoint listens and its threads run; false when none of the ten ports could be
// bound (then nothing was started).
bool start_rpc_server(core::ApplicationHandle app);

// The accept thread's body: admits at most 16 live connections, each served by one of 16 worker
// threads that it starts first; a connection beyond that is closed unanswered. Never returns.
[[noreturn]] void serve_rpc_connections(Socket listener, std::shared_ptr<RpcState> state,
                                        std::string version, std::uint16_t port);

// A worker's step: serves one connection, then counts it down.
void rpc_connection_worker(Socket socket, std::string version, std::shared_ptr<RpcState> state,
                           std::uint16_t port);

}  // namespace rpc
