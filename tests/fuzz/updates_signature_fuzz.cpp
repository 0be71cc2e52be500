// Signature and key files as a release delivers them: the input is taken both as the outer
// base64 text and, base64-encoded here, as the inner file, so that the fuzzer reaches the file
// layout and the checks behind it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base64.hpp"
#include "updates/curl/http_client.hpp"
#include "updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The key of the seed signatures, so that mutations of them reach the signature checks.
  static const updates::minisign::PublicKey key = [] {
    auto k = updates::minisign::parse_public_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREJGODEyQjg5REFEMzY2RApSV1J0TnEyZHVCTD"
        "QyMUhtemNBNmFvRXJPNUw1aEJFdjF0alhDZ3pLUkRtZjFFckc5QUEzZ01TeQo=");
    if (!k.ok()) __builtin_trap();
    return *k;
  }();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const std::uint8_t> message(data, size / 2);
  (void)updates::minisign::verify(message, text, key);
  const std::string inner = core::base64_encode(std::span(data, size));
  (void)updates::minisign::verify(message, inner, key);
  (void)updates::minisign::parse_public_key(text);
  (void)updates::minisign::parse_public_key(inner);
  (void)updates::http::reason_from_status_line(text);
  return 0;
}
