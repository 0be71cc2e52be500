#pragma once
// What the page asks for when it starts a share (the `opts` argument of "screen_start").

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_read.hpp"
#include "core/result.hpp"

namespace screen {

// Fields in their declared order, which is also the order of the array form.
struct ShareOptions {
  std::string source_id;  // `sourceId`: "screen:<n>" or "window:<n>", not checked here
  std::string url;        // the media server's address, handed on unchanged
  std::string token;      // the room access token, handed on unchanged
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint64_t> bitrate;  // bits per second
  std::optional<bool> motion;            // read, but it changes nothing in the share
};

// Reads `opts`: an object by field names (other keys skipped) or an array of exactly the 8
// fields in order. The first fault ends the reading with the JSON reader's message.
core::Result<ShareOptions> read_share_options(const core::Json& value);

}  // namespace screen
