#pragma once
// TCP stream sockets of the local endpoint: an owning file descriptor and the few system calls
// the endpoint makes, each wrapped once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace rpc {

// Owns one socket descriptor and closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}
  Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  int fd() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  void reset();

 private:
  int m_fd = -1;
};

// A listening socket on 127.0.0.1 and the port it is bound to.
struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// Listening queue of the endpoint.
inline constexpr int kListenBacklog = 128;

// Opens a TCP socket bound to 127.0.0.1:`port` (0 lets the system choose) and listening with a
// queue of 128. Fails when any other socket listens on that port (on 127.0.0.1 or on every
// address), but not for connections of an earlier listener still in TIME_WAIT. Any failure gives
// the failing call and errno.
core::Result<Listener> listen_on_loopback(std::uint16_t port);

// The first of `count` ports from `first` upwards that `listen_on_loopback` opens; none when
// every one of them fails.
std::optional<Listener> listen_on_first_free_port(std::uint16_t first, unsigned count);

// Waits for one connection on `listener`.
core::Result<Socket> accept_connection(const Socket& listener);

// Receive and send time-outs of a connected socket.
core::Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout);
core::Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// One receive of at most `size` bytes: the count received (0 when the peer closed its side), or
// the error, the receive time-out included.
core::Result<std::size_t> receive_some(const Socket& socket, char* data, std::size_t size);

// Sends every byte, in order, each send bounded by the send time-out. Never raises SIGPIPE.
core::Result<void> send_all(const Socket& socket, std::string_view bytes);

// Ends the connection after a response: our side is shut for writing and whatever the peer has
// already sent and nobody read is discarded, so that closing does not reset the connection
// and throw away the response before the peer has read it. Then the descriptor is closed.
void finish_connection(Socket& socket);

}  // namespace rpc
