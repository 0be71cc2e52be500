/*
 * Splits an absolute URL into scheme, host, port and path by cutting pieces off a string_view from
 * left to right. A malformed scheme, an unclosed bracket or a bad port gives none. The port stays
 * empty when the text has none, so a caller needing the effective port also asks default_port.
 */
#include "core/url.hpp"

#include <cctype>

namespace core {
namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values, which a plain char may hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80u;
  if (scheme == "https" || scheme == "wss") return 443u;
  return std::nullopt;
}

std::optional<Url> parse_url(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User info goes before the port is sought: "user:pw@host:81" leaves "host:81".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      // The brackets stay in the host, and the colons inside them are not port separators:
      // "[::1]:8080" gives "[::1]" and 8080.
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    url.host = lower(host);
    // An empty port, as in "host:", counts as absent.
    if (!port.empty()) {
      unsigned value = 0;
      for (char ch : port) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
        // Testing after each digit keeps the value from overflowing, however long the digit run.
        if (value > 65535) return std::nullopt;
      }
      url.port = value;
    }
  }
  auto qf = rest.find_first_of("?#");
  url.path = std::string(rest.substr(0, qf));
  return url;
}

}  // namespace core
