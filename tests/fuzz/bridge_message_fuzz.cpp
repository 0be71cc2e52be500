// Fuzzes the reader of the page bridge's messages and the caller-origin checks.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = shell::parse_bridge_message(text);
  if (call) {
    (void)shell::caller_origin(call->href);
    (void)shell::same_origin(call->href, "orbel://localhost/index.html");
  }
  return 0;
}
