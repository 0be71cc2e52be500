#include "rpc/socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace rpc {
namespace {

core::Error errno_error(const char* call) {
  const int err = errno;
  return core::make_error(std::string(call) + ": " + std::strerror(err), call);
}

core::Result<void> set_timeout(const Socket& socket, int option, const char* call,
                               std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket.fd(), SOL_SOCKET, option, &tv, sizeof tv) != 0) return errno_error(call);
  return {};
}

}  // namespace

void Socket::reset() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

core::Result<Listener> listen_on_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return errno_error("socket");
  // Linux refuses a bind while connections of an earlier listener on the port linger in
  // TIME_WAIT (the endpoint always closes first, so every served connection leaves one), unless
  // SO_REUSEADDR is set; without it a restarted client would move to the next port for a minute.
  // A port that another socket listens on is refused either way, so no program can take the
  // endpoint's port or share it.
  const int on = 1;
  if (::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return errno_error("setsockopt(SO_REUSEADDR)");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return errno_error("bind");
  if (::listen(s.fd(), kListenBacklog) != 0) return errno_error("listen");
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return errno_error("getsockname");
  return Listener{std::move(s), ntohs(bound.sin_port)};
}

std::optional<Listener> listen_on_first_free_port(std::uint16_t first, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    auto listener = listen_on_loopback(static_cast<std::uint16_t>(first + i));
    if (listener) return std::move(listener).value();
  }
  return std::nullopt;
}

core::Result<Socket> accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return errno_error("accept");
  }
}

core::Result<void> set_receive_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_RCVTIMEO, "setsockopt(SO_RCVTIMEO)", timeout);
}

core::Result<void> set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
  return set_timeout(socket, SO_SNDTIMEO, "setsockopt(SO_SNDTIMEO)", timeout);
}

core::Result<std::size_t> receive_some(const Socket& socket, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return errno_error("recv");
  }
}

core::Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error("send");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void finish_connection(Socket& socket) {
  if (!socket.valid()) return;
  ::shutdown(socket.fd(), SHUT_WR);
  char sink[2048];
  // Bounded: a peer that keeps sending cannot keep the worker here.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  socket.reset();
}

}  // namespace rpc
