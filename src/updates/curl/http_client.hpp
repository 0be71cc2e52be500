#pragma once
// A small blocking HTTPS client for the updater, on libcurl. Every call runs to completion on
// the calling thread, so callers on the task runtime run it through core::run_blocking.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace updates::http {

struct ClientOptions {
  // Sent as the User-Agent header.
  std::string user_agent;
  // Extra certificates to trust (a PEM file), for tests that serve a throwaway certificate on
  // loopback. The shipped program leaves this empty and trusts the system store alone.
  std::optional<std::string> ca_file;
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than `low_speed_limit` bytes a second for `low_speed_time` is aborted;
  // there is no limit on a transfer that keeps moving.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{30};
  long max_redirects = 5;
};

struct Response {
  long status = 0;
  // The final response's reason phrase; the standard phrase for the code when the server sent
  // none (HTTP/2 never does).
  std::string reason;
  std::vector<std::uint8_t> body;
};

// One GET of an https address, following redirects to https addresses only. Proxies come from
// the environment as libcurl reads them (https_proxy, all_proxy, no_proxy). The body is
// collected whole; a body longer than `max_body` bytes fails. Any status is a Response; a
// failure to connect, to talk TLS or to read the body is an error with libcurl's description.
core::Result<Response> get(const ClientOptions& options, const std::string& url,
                           const std::vector<std::string>& headers, std::size_t max_body);

// The standard reason phrase of a status code, or "" for an unknown code.
std::string_view standard_reason_phrase(long status);

// The reason phrase of an HTTP status line ("HTTP/1.1 404 Not Found\r\n" -> "Not Found"),
// trimmed, with bytes outside printable ASCII dropped; "" when the line has none.
std::string reason_from_status_line(std::string_view line);

}  // namespace updates::http
