/*
 * Turns a server address, a token and a join request into the two halves of a signaling request.
 * endpoint_url normalizes the scheme, cuts the address down to host and base path, then appends
 * the endpoint's own path; endpoint_query builds the parameters separately and percent-encodes the
 * values handed in as text.
 */
#include "screen/livekit/signal_url.hpp"

#include <cctype>

namespace screen::livekit {

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be invalid for isalnum and would index `hex`
  // out of range. Byte 0xC3 gives 12 and 3, so "%C3".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

core::Result<std::string> endpoint_url(std::string_view url, Endpoint endpoint) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return core::make_error("the server address \"" + std::string(url) + "\" is not a URL");
  }
  std::string scheme;
  for (char c : url.substr(0, sep)) scheme += static_cast<char>(std::tolower(c));
  if (scheme == "http") scheme = "ws";
  if (scheme == "https") scheme = "wss";
  if (scheme != "ws" && scheme != "wss") {
    return core::make_error("the server address has the unsupported scheme \"" + scheme + "\"");
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (authority.empty()) return core::make_error("the server address has no host");
  std::string path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += endpoint == Endpoint::Single ? "/rtc/v1" : "/rtc";
  return scheme + "://" + std::string(authority) + path;
}

std::string endpoint_query(Endpoint endpoint, std::string_view token, bool auto_subscribe,
                           std::string_view join_request) {
  std::string q = "access_token=" + percent_encode(token);
  q += auto_subscribe ? "&auto_subscribe=1" : "&auto_subscribe=0";
  q += "&sdk=cpp&version=" ORBEL_VERSION "&protocol=" + std::to_string(kProtocolVersion) +
       "&client_protocol=0&os=linux";
  if (endpoint == Endpoint::Single) q += "&join_request=" + percent_encode(join_request);
  return q;
}

}  // namespace screen::livekit
