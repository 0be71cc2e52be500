#pragma once
// A small reader of absolute URLs as the webview reports them (already canonical): enough to
// decide policies by scheme, host and port. Not a general WHATWG parser.

#include <optional>
#include <string>
#include <string_view>

namespace core {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string host;    // lower case; empty when the URL has no authority or an empty host
  std::optional<unsigned> port;  // as written; none when absent
  std::string path;    // from the first '/' after the authority up to '?' or '#'
};

// None when `text` has no scheme ("scheme:" with a letter first) or a malformed port.
std::optional<Url> parse_url(std::string_view text);

// The scheme's default port (80 http, 443 https, 80 ws, 443 wss), or none.
std::optional<unsigned> default_port(std::string_view scheme);

}  // namespace core
