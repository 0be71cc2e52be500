/*
 * Encodes and decodes base64 through libsodium. Both directions abort the process when the library
 * cannot start, while malformed text merely gives none.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace core {

bool sodium_ready() {
  // sodium_init returns 1 when already initialised, so only negative values mean failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (!sodium_ready()) std::abort();
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Padding padding) {
  if (!sodium_ready()) std::abort();
  int variant = sodium_base64_VARIANT_ORIGINAL;
  if (padding == Padding::Optional) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '=') --n;
    // With optional padding, "QQ" and "QQ==" both decode to one byte, and "QQ=" is refused below.
    if (text.size() - n > 2) return std::nullopt;
    // With the padding stripped the unpadded variant decides; padding that is present must
    // still be the right amount.
    if (n != text.size() && text.size() % 4 != 0) return std::nullopt;
    text = text.substr(0, n);
    variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  }
  // Three bytes for each full group of four characters, plus room for a partial one: six
  // characters reserve 6 and use 4.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t out_len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may succeed with characters left over, hence the second test.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &out_len, &end,
                        variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(out_len);
  return out;
}

}  // namespace core
