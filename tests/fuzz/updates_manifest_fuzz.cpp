// The release manifest as the service's answer delivers it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updates/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto current = *config::SemVer::parse("0.4.0");
  static const auto targets = updates::target_names();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = updates::parse_release_manifest(text, current, targets);
  // A release that comes through names an https address (the scheme in any case).
  if (r.ok() && *r) {
    const std::string& url = (*r)->url;
    std::string scheme = url.substr(0, 6);
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (scheme != "https:") __builtin_trap();
  }
  return 0;
}
