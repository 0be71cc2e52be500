#pragma once
// What the page asks for when it starts a share (read from the `opts` argument).

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_read.hpp"
#include "core/result.hpp"

namespace screen {

struct ShareOptions {
  std::string source_id;  // "screen:<n>" or "window:<n>"
  std::string url;        // the media server's address
  std::string token;      // the access token
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> bitrate_kbps;
  std::optional<bool> cursor;
};

// Reads `opts`: an object by field names or an array of the 8 fields in order.
core::Result<ShareOptions> read_share_options(const core::Json& value);

}  // namespace screen
