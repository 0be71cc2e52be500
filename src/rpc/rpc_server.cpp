#include "rpc/rpc_server.hpp"

// Placeholder until the rich-presence endpoint lands.
namespace rpc {
bool start_rpc_server(core::ApplicationHandle) { return true; }
}  // namespace rpc
