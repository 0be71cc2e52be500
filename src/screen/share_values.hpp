#pragma once
// The values a share derives from its options.

#include <cstdint>

#include "screen/share_options.hpp"

namespace screen {

struct ShareValues {
  std::uint32_t fps = 30;               // 5 to 120; 30 when not given
  std::uint32_t declared_width = 1920;  // what the video source announces
  std::uint32_t declared_height = 1080;
  std::uint32_t limit_width = 0;  // what the capture fits frames into; 0: no limit
  std::uint32_t limit_height = 0;
  std::uint64_t max_bitrate = 6'000'000;  // 500 kbit/s to 40 Mbit/s
  double max_framerate = 30.0;
};

ShareValues derive_share_values(const ShareOptions& opts);

}  // namespace screen
