#pragma once
// Conversion of captured 32-bit pixels to I420 and scaling of I420 pictures (libyuv).

#include <cstdint>
#include <optional>
#include <span>

#include "screen/video_frame.hpp"

namespace screen {

// A new writable I420 buffer (contents undefined).
inline I420Buffer new_i420_buffer(std::uint32_t width, std::uint32_t height, int stride_y,
                                  int stride_u, int stride_v) {
  return I420Buffer::create(width, height, stride_y, stride_u, stride_v);
}

// Converts the top-left dst.width × dst.height region of `pixels` (memory order B, G, R, A,
// `stride` bytes per row) into `dst` (BT.601, limited range). False, with `dst` untouched, when
// `pixels` is too short for that region.
bool convert_argb_to_i420(std::span<const std::uint8_t> pixels, int stride, I420Buffer& dst);

// A new buffer of width × height (Y stride width, chroma strides (width + 1) / 2) holding the
// whole of `src` scaled with bilinear filtering.
I420Buffer scale_i420(const I420Buffer& src, std::uint32_t width, std::uint32_t height);

}  // namespace screen
