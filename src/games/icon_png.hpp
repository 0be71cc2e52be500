#pragma once
// Program icons for the page: an executable's icon at 128 pixels as PNG bytes, bounded in size.
// All of it runs on the calling thread and blocks on file reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "games/pe/icon.hpp"

namespace games {

// The size the icon is asked for, and the answer's bound: a PNG larger than kIconPngLimit bytes
// is replaced by the PNG of the image resized to kSmallIconSide × kSmallIconSide.
inline constexpr std::int32_t kIconSize = 128;
inline constexpr std::size_t kIconPngLimit = 40000;
inline constexpr std::uint32_t kSmallIconSide = 64;
// A bitmap wider or taller than this is not read.
inline constexpr std::uint32_t kMaxBitmapSide = 1024;

// A bitmap's pixels: `width` × `height` pixels, rows top to bottom, each blue, green, red, alpha.
struct PixelBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// An image of `width` × `height` pixels, rows top to bottom, each red, green, blue, alpha.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The pixels of `bitmap` read back at 32 bits per pixel; none when either side is outside
// 1..kMaxBitmapSide or the bitmap cannot be read.
std::optional<PixelBuffer> read_bitmap_bgra(const pe::Bitmap& bitmap);

// PNG bytes of `image` (libpng, default compression and filters); none when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// The icon's pixels as RGBA: alpha as the colour bitmap carries it, or, when every alpha byte is
// 0, from the mask (black opaque, anything else transparent) when the mask is as wide as the
// colour bitmap and at least as tall, else opaque. None for a monochrome icon or an unreadable
// bitmap. The icon is released before this returns.
std::optional<RgbaImage> icon_rgba(pe::Icon icon);

// The PNG answer for `image`: its PNG when that has at most kIconPngLimit bytes, else the PNG of
// the image resized to kSmallIconSide square with a triangle filter. None when encoding fails.
// The resize is stb_image_resize's, whose triangle filter aborts on an assertion for some
// reduction ratios between about 1.2 and 1.6; the images given here are icons drawn at
// kIconSize, a ratio of 2, which it handles.
std::optional<std::vector<std::uint8_t>> bounded_icon_png(const RgbaImage& image);

// The PNG bytes of the first icon of the executable at `path`, drawn at kIconSize pixels, or
// none when there is no icon to give.
std::optional<std::vector<std::uint8_t>> extract_icon_png(const std::string& path);

}  // namespace games
