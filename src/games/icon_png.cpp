/*
 * Turns an executable's icon into PNG bytes. The pe layer delivers a colour bitmap and perhaps a
 * mask, which are checked, merged into one RGBA image and encoded by libpng. If that PNG exceeds
 * the byte limit, the same pixels are shrunk to a small square and encoded again. A step that
 * fails returns an empty optional, which its caller passes on, so no partial image gets out.
 */
#include "games/icon_png.hpp"

#include <png.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <utility>

namespace games {

std::optional<PixelBuffer> read_bitmap_bgra(const pe::Bitmap& bitmap) {
  if (bitmap.width < 1 || bitmap.height < 1 ||
      static_cast<std::uint32_t>(bitmap.width) > kMaxBitmapSide ||
      static_cast<std::uint32_t>(bitmap.height) > kMaxBitmapSide) {
    return std::nullopt;
  }
  PixelBuffer out;
  out.width = static_cast<std::uint32_t>(bitmap.width);
  out.height = static_cast<std::uint32_t>(bitmap.height);
  // Widening the first factor makes the whole product a size_t. At the side limit it is 1024 ×
  // 1024 × 4 = 4194304 bytes.
  const std::size_t bytes = std::size_t{out.width} * out.height * 4;
  // A bitmap whose pixels do not cover its stated size reads no lines at all.
  if (bitmap.bgra.size() != bytes) return std::nullopt;
  out.bgra.assign(bitmap.bgra.begin(), bitmap.bgra.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  // libpng receives only a pointer and derives the length from width and height, so a shorter
  // buffer would be read past its end.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  // Large enough for any compressed form of the image, so one pass suffices.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::vector<std::uint8_t> out(size);
  // `size` goes in as the buffer's capacity and comes back as the bytes written, which the resize
  // below relies on. A row stride of 0 means rows without gaps.
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<RgbaImage> icon_rgba(pe::Icon icon) {
  if (!icon.color) return std::nullopt;  // monochrome
  auto color = read_bitmap_bgra(*icon.color);
  if (!color) return std::nullopt;

  bool any_alpha = false;
  // One non-zero alpha byte is enough to make the bitmap's own alpha count for the whole image and
  // the mask be ignored.
  for (std::size_t i = 3; i < color->bgra.size(); i += 4) {
    if (color->bgra[i] != 0) {
      any_alpha = true;
      break;
    }
  }
  std::optional<PixelBuffer> mask;
  if (!any_alpha && icon.mask) {
    mask = read_bitmap_bgra(*icon.mask);
    // A mask that cannot cover each colour pixel is dropped, which makes the icon opaque. Extra
    // rows at the bottom of a taller mask are never read.
    if (mask && (mask->width != color->width || mask->height < color->height)) mask.reset();
  }

  RgbaImage image;
  image.width = color->width;
  image.height = color->height;
  // The buffer is moved, not copied, and still holds blue first until the loop swaps each pixel.
  // `color->bgra` must not be read after this.
  image.rgba = std::move(color->bgra);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
      std::swap(p[0], p[2]);
      if (any_alpha) continue;
      if (!mask) {
        p[3] = 255;
      } else {
        // Black in the mask is opaque, anything else transparent.
        p[3] = mask->bgra[(std::size_t{y} * mask->width + x) * 4] == 0 ? 255 : 0;
      }
    }
  }
  return image;
}

std::optional<std::vector<std::uint8_t>> bounded_icon_png(const RgbaImage& image) {
  auto png = encode_png(image);
  if (!png) return std::nullopt;
  if (png->size() <= kIconPngLimit) return png;

  // The proportions are not kept: the small answer is always square.
  RgbaImage small;
  small.width = kSmallIconSide;
  small.height = kSmallIconSide;
  small.rgba.assign(std::size_t{kSmallIconSide} * kSmallIconSide * 4, 0);
  // Four channels with alpha at index 3 and no flags: stb weights colour by alpha, so transparent
  // pixels do not tint their neighbours.
  if (!stbir_resize_uint8_generic(image.rgba.data(), static_cast<int>(image.width),
                                  static_cast<int>(image.height), 0, small.rgba.data(),
                                  kSmallIconSide, kSmallIconSide, 0, 4, 3, 0, STBIR_EDGE_CLAMP,
                                  STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr)) {
    return std::nullopt;
  }
  // The size is not measured again: 64 × 64 × 4 is 16384 bytes of raw pixels, and PNG's overhead
  // on those stays far below the limit.
  return encode_png(small);
}

std::optional<std::vector<std::uint8_t>> extract_icon_png(const std::string& path) {
  auto icon = pe::extract_icon(path, 0, kIconSize);
  if (!icon) return std::nullopt;
  // The icon and its bitmaps are gone once the pixels are converted, before any PNG work.
  auto image = icon_rgba(std::move(*icon));
  icon.reset();
  if (!image) return std::nullopt;
  return bounded_icon_png(*image);
}

}  // namespace games
