// The rich-presence endpoint on a loopback port of the system's choice, with its broadcaster,
// for a load generator to drive. Prints the port on the first line, then serves until killed.

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/application_handle.hpp"
#include "rpc/broadcaster.hpp"
#include "rpc/rpc_server.hpp"
#include "rpc/socket.hpp"

namespace {

// No window: page events go nowhere, as before the page has loaded.
class NoWindow final : public core::ShellPort {
 public:
  void post_main_script(std::string) override {}
  void set_tray_tooltip(std::string) override {}
  void refresh_update_item(std::string) override {}
  void open_in_browser(std::string) override {}
  void exit_application(int) override {}
};

}  // namespace

int main() {
  auto listener = rpc::listen_on_loopback(0);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().text.c_str());
    return 1;
  }
  auto state = std::make_shared<rpc::RpcState>();
  const std::uint16_t port = listener->port;
  std::printf("%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  core::ApplicationHandle app(std::make_shared<NoWindow>(),
                              std::make_shared<core::StateRegistry>());
  std::thread(rpc::broadcast_activity_loop, app, state).detach();
  rpc::serve_rpc_connections(std::move(listener->socket), state, std::string(rpc::kVersionText),
                             port);
}
