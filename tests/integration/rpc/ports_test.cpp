// The program's own ports, 6473 to 6482. Binds the real ports, so it runs alone, and skips when
// another program on this machine already holds one of them.

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "../../unit/rpc/page_events.hpp"
#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;

// Every non-loopback IPv4 address of this machine.
std::vector<in_addr> machine_addresses() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) != 127) out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

bool reachable(in_addr address, std::uint16_t port) {
  rpc::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr = address;
  return ::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

TEST(RpcPorts, AllTakenGivesFalseAndTheLastFreeOneIsUsed) {
  std::vector<rpc::Listener> held;
  for (unsigned i = 0; i < rpc::kPortCount; ++i) {
    auto l = rpc::listen_on_loopback(static_cast<std::uint16_t>(rpc::kFirstPort + i));
    if (!l) GTEST_SKIP() << "port " << rpc::kFirstPort + i << " is in use on this machine";
    held.push_back(std::move(l).value());
  }

  // All ten taken: false, and no broadcaster ever sends, not even null.
  auto quiet = std::make_shared<fakes::RecordingShell>();
  EXPECT_FALSE(rpc::start_rpc_server(rpc_test::make_handle(quiet)));
  EXPECT_FALSE(quiet->wait_for_scripts(1, 3s));

  // Only 6482 free: the endpoint listens there and the host test expects it.
  held.pop_back();
  auto shell = std::make_shared<fakes::RecordingShell>();
  ASSERT_TRUE(rpc::start_rpc_server(rpc_test::make_handle(shell)));
  constexpr std::uint16_t kLast = 6482;
  EXPECT_EQ(*rpc_test::exchange(kLast, "GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:6482\r\n\r\n"),
            rpc_test::response(200, "OK", R"({"name":"Orbel","v":1,"version":"0.4.0"})"));
  EXPECT_EQ(*rpc_test::exchange(kLast, "GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:6473\r\n\r\n"),
            rpc_test::response(403, "Forbidden", R"({"error":"Use http://127.0.0.1:<port>."})"));

  // Only the IPv4 loopback address reaches it.
  EXPECT_FALSE(rpc_test::connect_to(kLast, /*ipv6=*/true).valid());
  for (const in_addr& a : machine_addresses()) EXPECT_FALSE(reachable(a, kLast));

  // The broadcaster's first tick tells the page there is nothing; a posted activity follows.
  ASSERT_TRUE(shell->wait_for_scripts(1, 10s));
  EXPECT_EQ(shell->scripts()[0], rpc_test::rpc_event("null"));
  const std::string body = R"({"app_id":7,"activity":{"state":"Lobby","details":"Ranked"}})";
  EXPECT_EQ(*rpc_test::exchange(kLast,
                                "POST /rpc/activity HTTP/1.1\r\nHost: localhost:6482\r\n"
                                "Content-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body),
            rpc_test::response(200, "OK", R"({"ok":true})"));
  ASSERT_TRUE(shell->wait_for_scripts(2, 10s));
  EXPECT_EQ(
      shell->scripts()[1],
      rpc_test::rpc_event(R"({"activity":{"details":"Ranked","state":"Lobby"},"appId":"7"})"));
}

}  // namespace
