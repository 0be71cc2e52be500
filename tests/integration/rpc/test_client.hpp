#pragma once
// Raw loopback clients and an endpoint on a port the system chooses, for tests that talk to a
// real listening socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "rpc/request_handler.hpp"
#include "rpc/rpc_server.hpp"
#include "rpc/rpc_state.hpp"
#include "rpc/socket.hpp"

namespace rpc_test {

using namespace std::chrono_literals;

// Connects to 127.0.0.1:`port` (or the IPv6 loopback address); an invalid socket on failure.
inline rpc::Socket connect_to(std::uint16_t port, bool ipv6 = false) {
  rpc::Socket s(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) s.reset();
  return s;
}

inline bool send_text(const rpc::Socket& s, const std::string& bytes) {
  return rpc::send_all(s, bytes).ok();
}

// Everything the peer sends until it closes; none when `timeout` passes first or the connection
// fails.
inline std::optional<std::string> read_to_end(const rpc::Socket& s,
                                              std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
    if (n == 0) return out;
    if (n < 0) return out.empty() ? std::nullopt : std::optional<std::string>(out);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends `bytes` on a new connection (optionally closing our sending side afterwards) and returns
// all that came back.
inline std::optional<std::string> exchange(std::uint16_t port, const std::string& bytes,
                                           bool half_close = false) {
  rpc::Socket s = connect_to(port);
  if (!s.valid() || !send_text(s, bytes)) return std::nullopt;
  if (half_close) ::shutdown(s.fd(), SHUT_WR);
  return read_to_end(s);
}

inline std::string response(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

// An endpoint like the program's, on a port the system picks, so that tests can run beside a
// running client and each other. Its accept thread runs until the test process ends.
struct TestEndpoint {
  std::shared_ptr<rpc::RpcState> state = std::make_shared<rpc::RpcState>();
  std::uint16_t port = 0;

  TestEndpoint() {
    auto listener = rpc::listen_on_loopback(0);
    if (!listener) return;
    port = listener->port;
    std::thread(rpc::serve_rpc_connections, std::move(listener->socket), state,
                std::string(rpc::kVersionText), port)
        .detach();
  }

  std::size_t stored() {
    std::lock_guard lock(state->activities.mutex);
    return state->activities.map.size();
  }
  std::optional<rpc::Activity> entry(const std::string& id) {
    std::lock_guard lock(state->activities.mutex);
    auto it = state->activities.map.find(id);
    if (it == state->activities.map.end()) return std::nullopt;
    return it->second;
  }
  // Waits until the count of live connections is `n`.
  bool wait_live(unsigned n, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (state->live_connections.load() != n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

}  // namespace rpc_test
