#pragma once
// Addresses of LiveKit's signaling endpoints.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace screen::livekit {

inline constexpr int kProtocolVersion = 17;

enum class Endpoint {
  Single,  // "/rtc/v1": one peer connection, the join in `join_request`
  Classic  // "/rtc": publisher and subscriber connections, the join in query parameters
};

// The WebSocket address of `endpoint` under the server address `url` (ws, wss, http or https;
// http becomes ws and https wss). A base path is kept: "wss://h/base/" → "wss://h/base/rtc".
// Any query or fragment of `url` is dropped.
core::Result<std::string> endpoint_url(std::string_view url, Endpoint endpoint);

// The query (without "?") for `endpoint`: the token, the subscription choice, our client info.
// `join_request` is the single endpoint's wrapped join, already encoded.
std::string endpoint_query(Endpoint endpoint, std::string_view token, bool auto_subscribe,
                           std::string_view join_request);

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace screen::livekit
