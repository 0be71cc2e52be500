#pragma once
// One HTTP/1.1 request on one accepted connection of the local endpoint: who is listening
// ("GET /rpc") and setting or clearing an application's activity ("POST /rpc/activity").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.hpp"
#include "rpc/rpc_state.hpp"
#include "rpc/socket.hpp"

namespace rpc {

inline constexpr std::chrono::milliseconds kIoTimeout{3000};  // per receive and per send
inline constexpr std::size_t kReceiveSize = 2048;             // bytes asked for per receive
inline constexpr std::size_t kHeadLimit = 8192;    // gathered without the head's end: refused
inline constexpr std::size_t kBodyLimit = 16384;   // largest accepted Content-Length
inline constexpr std::size_t kMaxJsonDepth = 128;  // deepest nesting of arrays and objects

// The texts a client reads in error answers.
inline constexpr std::string_view kBadRequest = "Bad request.";
inline constexpr std::string_view kInvalidJson = "Invalid JSON.";
inline constexpr std::string_view kBadAppId = "app_id must be your Orbel application's id.";
inline constexpr std::string_view kBadActivity = "activity must be an object, or null to clear it.";
inline constexpr std::string_view kFromWebPage = "Web pages can't set rich presence.";
inline constexpr std::string_view kWrongHost = "Use http://127.0.0.1:<port>.";
inline constexpr std::string_view kNotFound = "Not found.";
inline constexpr std::string_view kMethodNotAllowed = "Method not allowed.";
inline constexpr std::string_view kNotJson = "Send JSON (Content-Type: application/json).";
inline constexpr std::string_view kTooManyApps = "Too many applications.";

struct Response {
  int status = 200;
  std::string body;  // compact JSON, keys in byte order
};

// The whole response on the wire: status line, the four fixed headers, blank line, body.
std::string render_response(const Response& response);

struct Request {
  std::string method;  // compared byte for byte
  std::string path;    // the target up to its first '?'
  // Names trimmed and ASCII-lower-cased, values trimmed; a repeated name keeps the last value.
  std::unordered_map<std::string, std::string> headers;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Parses a head (the bytes before CR LF CR LF), which must be valid UTF-8.
Request parse_request_head(std::string_view head);

// The announced body length: the "content-length" value read as an optional '+' and decimal
// digits within 64 bits, else 0.
std::uint64_t content_length(const Request& request);

// Steps after the head and body are in: origin and host tests, routing, the activity request.
// Takes the store's lock only for the store step.
Response answer_request(const Request& request, std::string_view body, std::uint16_t port,
                        std::string_view version, ActivityStore& store);

// Serves one request on `socket` and closes it on every path. The error is that of setting a
// time-out (then nothing was answered) or of writing the response.
core::Result<void> handle_rpc_request(Socket socket, std::uint16_t port, std::string_view version,
                                      ActivityStore& store);

}  // namespace rpc
