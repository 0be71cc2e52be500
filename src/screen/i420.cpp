/*
 * Checks sizes and strides before handing pictures to libyuv, whose calls take bare pointers and
 * cannot tell how long a buffer is.
 */
#include "screen/i420.hpp"

#include <libyuv.h>

namespace screen {

bool convert_argb_to_i420(std::span<const std::uint8_t> pixels, int stride, I420Buffer& dst) {
  if (dst.width == 0 || dst.height == 0 || stride < 0) return false;
  const std::uint64_t row = static_cast<std::uint64_t>(dst.width) * 4;
  if (static_cast<std::uint64_t>(stride) < row) return false;
  // The last row needs only its pixels, not its padding: 4x2 with stride 20 takes 20 * 1 + 16 = 36
  // bytes. The zero check above keeps height - 1 from wrapping.
  const std::uint64_t needed = static_cast<std::uint64_t>(stride) * (dst.height - 1) + row;
  if (pixels.size() < needed) return false;
  return libyuv::ARGBToI420(pixels.data(), stride, dst.y(), dst.stride_y, dst.u(), dst.stride_u,
                            dst.v(), dst.stride_v, static_cast<int>(dst.width),
                            static_cast<int>(dst.height)) == 0;
}

I420Buffer scale_i420(const I420Buffer& src, std::uint32_t width, std::uint32_t height) {
  // Rounded up so that an odd width keeps its last column: 5 gives 3.
  const int chroma = static_cast<int>((width + 1) / 2);
  I420Buffer out = new_i420_buffer(width, height, static_cast<int>(width), chroma, chroma);
  libyuv::I420Scale(src.y(), src.stride_y, src.u(), src.stride_u, src.v(), src.stride_v,
                    static_cast<int>(src.width), static_cast<int>(src.height), out.y(),
                    out.stride_y, out.u(), out.stride_u, out.v(), out.stride_v,
                    static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBilinear);
  return out;
}

}  // namespace screen
