// Feeds raw bytes to the rich-presence request handler as a client would send them, then
// checks that exactly one well-formed response came back and that the store still writes out
// as one JSON value.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/json_read.hpp"
#include "rpc/broadcaster.hpp"
#include "rpc/request_handler.hpp"

namespace {

constexpr std::uint16_t kPort = 6473;

rpc::RpcState& shared_state() {
  static rpc::RpcState state;
  return state;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The largest meaningful request: a full head area plus the largest body.
  if (size > 32768) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer = 1 << 17;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  rpc::Socket client(fds[1]);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::send(client.fd(), data + written, size - written, MSG_NOSIGNAL);
    if (n <= 0) return 0;
    written += static_cast<std::size_t>(n);
  }
  ::shutdown(client.fd(), SHUT_WR);

  auto& state = shared_state();
  (void)rpc::handle_rpc_request(rpc::Socket(fds[0]), kPort, "0.4.0", state.activities);

  std::string response;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(client.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    response.append(chunk, static_cast<std::size_t>(n));
  }
  check(response.rfind("HTTP/1.1 ", 0) == 0);
  const auto split = response.find("\r\n\r\n");
  check(split != std::string::npos);
  const auto body = core::Json::parse(response.substr(split + 4), nullptr, false);
  check(body.is_object());

  std::lock_guard lock(state.activities.mutex);
  check(state.activities.map.size() <= rpc::kMaxApplications);
  const std::string detail = rpc::activity_detail_text(state.activities.map);
  check(!core::Json::parse(detail, nullptr, false).is_discarded());
  return 0;
}
