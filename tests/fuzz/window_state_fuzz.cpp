// Fuzzes the reader of the saved window-state file: any bytes give a map, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto states =
      shell::parse_window_states(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)shell::parse_window_states(shell::serialize_window_states(states));
  return 0;
}
