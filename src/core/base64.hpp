#pragma once
// Base64 with the standard alphabet ("+" and "/"), through libsodium.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

enum class Padding { Required, Optional };
// None when `text` is not base64 of the standard alphabet (white space is not skipped).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text,
                                                       Padding padding = Padding::Required);

// Runs sodium_init once for the process (thread-safe); false when libsodium cannot start.
bool sodium_ready();

}  // namespace core
