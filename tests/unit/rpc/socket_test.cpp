/*
 * Tests the loopback listener against real sockets. It must refuse a port that another listener
 * holds, whatever reuse option that one set, yet reopen its own port right after serving a
 * connection. Both tests first obtain a port from the system by listening on port 0.
 */
#include "rpc/socket.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Another program's listener on `port`, bound to 127.0.0.1 or to every address.
rpc::Socket foreign_listener(std::uint16_t port, bool wildcard, int option) {
  rpc::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  const int on = 1;
  // Reuse options take effect at bind, so this has to come first; 0 stands for no option.
  if (option != 0) ::setsockopt(s.fd(), SOL_SOCKET, option, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(wildcard ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 1) != 0)
    s.reset();
  return s;
}

// The listener closes on return, which leaves the port free for the caller to bind. Returns 0 if
// listening failed.
std::uint16_t free_port() {
  auto l = rpc::listen_on_loopback(0);
  return l ? l->port : 0;
}

TEST(LoopbackListener, APortAnotherProgramListensOnIsRefused) {
  struct Case {
    const char* name;
    bool wildcard;
    int option;
  } cases[] = {
      {"loopback", false, 0},
      {"every address", true, 0},
      {"loopback with SO_REUSEADDR", false, SO_REUSEADDR},
      {"every address with SO_REUSEADDR", true, SO_REUSEADDR},
      {"loopback with SO_REUSEPORT", false, SO_REUSEPORT},
  };
  for (const auto& c : cases) {
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    rpc::Socket other = foreign_listener(port, c.wildcard, c.option);
    // Without a working foreign listener, the refusal below would prove nothing.
    ASSERT_TRUE(other.valid()) << c.name;
    EXPECT_FALSE(rpc::listen_on_loopback(port).ok()) << c.name;
  }
}

TEST(LoopbackListener, ReopensAPortWhoseServedConnectionsLingerInTimeWait) {
  auto first = rpc::listen_on_loopback(0);
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = first->port;
  rpc::Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto served = rpc::accept_connection(first->socket);
  ASSERT_TRUE(served.ok());
  // The endpoint closes first, as after every response; the client then closes too.
  rpc::finish_connection(served.value());
  char c;
  // 0 means the other side has ended its stream. Waiting for it before closing keeps the endpoint
  // the first to close, and that side is the one left in TIME_WAIT.
  ASSERT_EQ(::recv(client.fd(), &c, 1, 0), 0);
  client.reset();
  first->socket.reset();

  auto again = rpc::listen_on_loopback(port);
  EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error().text);
}

}  // namespace
