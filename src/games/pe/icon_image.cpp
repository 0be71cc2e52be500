#include "games/pe/icon_image.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace games::pe {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Bitmap blank_bitmap(std::int32_t width, std::int32_t height) {
  Bitmap b;
  b.width = width;
  b.height = height;
  b.bgra.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return b;
}

void put_mono(Bitmap& b, std::int32_t x, std::int32_t y, bool white) {
  std::uint8_t* p = &b.bgra[(static_cast<std::size_t>(y) * b.width + x) * 4];
  const std::uint8_t v = white ? 255 : 0;
  p[0] = v;
  p[1] = v;
  p[2] = v;
  p[3] = 0;
}

std::optional<Icon> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::nullopt;
  }
  // Refused before the pixel buffer is made: the header's size is the file's word only.
  if (image.width < 1 || image.height < 1 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_BGRA;
  Bitmap color =
      blank_bitmap(static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height));
  if (!png_image_finish_read(&image, nullptr, color.bgra.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  Bitmap mask = blank_bitmap(color.width, color.height);
  for (std::int32_t y = 0; y < color.height; ++y) {
    for (std::int32_t x = 0; x < color.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * color.width + x) * 4;
      put_mono(mask, x, y, color.bgra[i + 3] == 0);
    }
  }
  return Icon{std::move(color), std::move(mask)};
}

std::optional<Icon> decode_dib(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 40) return std::nullopt;
  const std::uint8_t* h = bytes.data();
  const std::uint32_t header_size = le32(h);
  const auto width = static_cast<std::int32_t>(le32(h + 4));
  const auto double_height = static_cast<std::int32_t>(le32(h + 8));
  const std::uint16_t bits = le16(h + 14);
  const std::uint32_t compression = le32(h + 16);
  const std::uint32_t colors_used = le32(h + 32);
  if (header_size < 40 || header_size > bytes.size()) return std::nullopt;
  // The stored height covers the XOR bitmap and the AND mask. Icons are stored bottom-up.
  const std::int32_t height = double_height / 2;
  if (width < 1 || width > kMaxImageSide || height < 1 || height > kMaxImageSide) {
    return std::nullopt;
  }
  if (compression != 0) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;

  // The colour table: 2^bits entries unless the header names fewer; deeper images may carry an
  // optional table of `colors_used` entries, which is skipped.
  const std::uint32_t table_limit = bits <= 8 ? (1u << bits) : 256;
  if (colors_used > table_limit) return std::nullopt;
  const std::uint32_t table_count = bits <= 8 && colors_used == 0 ? (1u << bits) : colors_used;
  const std::uint64_t table_at = header_size;
  const std::uint64_t xor_stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  const std::uint64_t and_stride = ((static_cast<std::uint64_t>(width) + 31) / 32) * 4;
  const std::uint64_t xor_at = table_at + std::uint64_t{table_count} * 4;
  const std::uint64_t and_at = xor_at + xor_stride * static_cast<std::uint64_t>(height);
  const std::uint64_t end = and_at + and_stride * static_cast<std::uint64_t>(height);
  if (and_at > bytes.size()) return std::nullopt;
  const bool has_mask = end <= bytes.size();

  std::array<std::array<std::uint8_t, 3>, 256> table{};  // blue, green, red; missing ones black
  if (bits <= 8) {
    for (std::uint32_t i = 0; i < table_count; ++i) {
      const std::uint8_t* c = h + table_at + i * 4;
      table[i] = {c[0], c[1], c[2]};
    }
  }
  const bool monochrome = bits == 1 && table_count == 2 &&
                          table[0] == std::array<std::uint8_t, 3>{} &&
                          table[1] == std::array<std::uint8_t, 3>{255, 255, 255};

  const auto and_bit = [&](std::int32_t x, std::int32_t row) {
    if (!has_mask) return false;
    const std::uint8_t byte = h[and_at + static_cast<std::uint64_t>(row) * and_stride + x / 8];
    return ((byte >> (7 - x % 8)) & 1) != 0;
  };
  const auto xor_index = [&](std::int32_t x, std::int32_t row) -> std::uint32_t {
    const std::uint8_t* r = h + xor_at + static_cast<std::uint64_t>(row) * xor_stride;
    switch (bits) {
      case 1:
        return (r[x / 8] >> (7 - x % 8)) & 1;
      case 4:
        return (r[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
      default:
        return r[x];
    }
  };

  if (monochrome) {
    // The mask bitmap of a monochrome icon: the AND mask on top, the XOR image below it.
    Bitmap mask = blank_bitmap(width, height * 2);
    for (std::int32_t y = 0; y < height; ++y) {
      const std::int32_t row = height - 1 - y;
      for (std::int32_t x = 0; x < width; ++x) {
        put_mono(mask, x, y, and_bit(x, row));
        put_mono(mask, x, height + y, xor_index(x, row) != 0);
      }
    }
    return Icon{std::nullopt, std::move(mask)};
  }

  Bitmap color = blank_bitmap(width, height);
  std::optional<Bitmap> mask;
  if (has_mask) mask = blank_bitmap(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::int32_t row = height - 1 - y;
    const std::uint8_t* r = h + xor_at + static_cast<std::uint64_t>(row) * xor_stride;
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &color.bgra[(static_cast<std::size_t>(y) * width + x) * 4];
      if (bits == 32) {
        std::memcpy(p, r + static_cast<std::size_t>(x) * 4, 4);
      } else if (bits == 24) {
        std::memcpy(p, r + static_cast<std::size_t>(x) * 3, 3);
      } else {
        const auto& c = table[xor_index(x, row)];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
      }
      if (mask) put_mono(*mask, x, y, and_bit(x, row));
    }
  }
  return Icon{std::move(color), std::move(mask)};
}

// The weights of a triangle filter for one output line position: input pixels `first` ..
// `first + weights.size() - 1`, edges clamped (an input outside the bitmap counts as the nearest
// edge pixel), normalised to a sum of 1.
struct Taps {
  std::int32_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> triangle_taps(std::int32_t in, std::int32_t out) {
  const double scale = static_cast<double>(in) / out;
  // Reducing widens the triangle by the scale so that every input pixel contributes.
  const double radius = std::max(1.0, scale);
  std::vector<Taps> taps(static_cast<std::size_t>(out));
  for (std::int32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<std::int32_t>(std::floor(center - radius)) + 1;
    const auto hi = static_cast<std::int32_t>(std::ceil(center + radius)) - 1;
    const std::int32_t first = std::clamp(lo, 0, in - 1);
    const std::int32_t last = std::clamp(hi, 0, in - 1);
    Taps& t = taps[static_cast<std::size_t>(o)];
    t.first = first;
    t.weights.assign(static_cast<std::size_t>(last - first + 1), 0.0f);
    double total = 0;
    for (std::int32_t i = lo; i <= hi; ++i) {
      const double w = 1.0 - std::abs(i - center) / radius;
      if (w <= 0) continue;
      t.weights[static_cast<std::size_t>(std::clamp(i, 0, in - 1) - first)] +=
          static_cast<float>(w);
      total += w;
    }
    // The input pixel nearest the centre lies within half a pixel of it, so total > 0.
    for (float& w : t.weights) w = static_cast<float>(w / total);
  }
  return taps;
}

// A triangle (linear) filter, separable, horizontal pass first. Written here rather than taken
// from stb_image_resize 0.97, whose triangle filter aborts on an assertion for many reduction
// ratios between about 1.2 and 1.6 (a 160-pixel image drawn at 128, for one), which an icon in
// a file can ask for. With `weighted_alpha` the colour
// is weighted by alpha so that transparent pixels do not bleed their colour into visible ones.
std::optional<Bitmap> resize_color(const Bitmap& in, std::int32_t size, bool weighted_alpha) {
  const std::vector<Taps> across = triangle_taps(in.width, size);
  const std::vector<Taps> down = triangle_taps(in.height, size);
  const std::size_t row = static_cast<std::size_t>(size) * 4;
  std::vector<float> mid(static_cast<std::size_t>(in.height) * row, 0.0f);
  for (std::int32_t y = 0; y < in.height; ++y) {
    const std::uint8_t* src = &in.bgra[static_cast<std::size_t>(y) * in.width * 4];
    float* dst = &mid[static_cast<std::size_t>(y) * row];
    for (std::int32_t x = 0; x < size; ++x) {
      const Taps& t = across[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = src + (static_cast<std::size_t>(t.first) + k) * 4;
        const float a = weighted_alpha ? p[3] / 255.0f : 1.0f;
        const float w = t.weights[k];
        acc[0] += w * p[0] * a;
        acc[1] += w * p[1] * a;
        acc[2] += w * p[2] * a;
        acc[3] += w * p[3];
      }
      std::copy(acc, acc + 4, dst + static_cast<std::size_t>(x) * 4);
    }
  }
  Bitmap out = blank_bitmap(size, size);
  const auto to_byte = [](float v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
  };
  for (std::int32_t y = 0; y < size; ++y) {
    const Taps& t = down[static_cast<std::size_t>(y)];
    for (std::int32_t x = 0; x < size; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p =
            &mid[(static_cast<std::size_t>(t.first) + k) * row + static_cast<std::size_t>(x) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      std::uint8_t* p = &out.bgra[(static_cast<std::size_t>(y) * size + x) * 4];
      const float a = weighted_alpha ? acc[3] / 255.0f : 1.0f;
      for (int c = 0; c < 3; ++c) p[c] = a > 0 ? to_byte(acc[c] / a) : 0;
      p[3] = to_byte(acc[3]);
    }
  }
  return out;
}

Bitmap resize_nearest(const Bitmap& in, std::int32_t width, std::int32_t height) {
  Bitmap out = blank_bitmap(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    const auto sy = static_cast<std::int32_t>(static_cast<std::int64_t>(y) * in.height / height);
    for (std::int32_t x = 0; x < width; ++x) {
      const auto sx = static_cast<std::int32_t>(static_cast<std::int64_t>(x) * in.width / width);
      std::memcpy(&out.bgra[(static_cast<std::size_t>(y) * width + x) * 4],
                  &in.bgra[(static_cast<std::size_t>(sy) * in.width + sx) * 4], 4);
    }
  }
  return out;
}

bool well_formed(const Bitmap& b) {
  return b.width >= 1 && b.height >= 1 && b.width <= 2 * kMaxImageSide &&
         b.height <= 2 * kMaxImageSide &&
         b.bgra.size() ==
             static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height) * 4;
}

}  // namespace

std::optional<Icon> decode_icon_image(std::span<const std::uint8_t> image) {
  if (image.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), image.begin())) {
    return decode_png(image);
  }
  return decode_dib(image);
}

std::optional<Icon> scale_icon(Icon icon, std::int32_t size) {
  if (size < 1 || size > kMaxImageSide) return std::nullopt;
  if (icon.color && !well_formed(*icon.color)) return std::nullopt;
  if (icon.mask && !well_formed(*icon.mask)) return std::nullopt;
  if (!icon.color && !icon.mask) return std::nullopt;
  // The icon's own size: the colour bitmap's, or the upper half of a monochrome mask.
  const std::int32_t width = icon.color ? icon.color->width : icon.mask->width;
  const std::int32_t height = icon.color ? icon.color->height : icon.mask->height / 2;
  if (height < 1) return std::nullopt;
  if (width == size && height == size) return icon;

  Icon out;
  if (icon.color) {
    bool any_alpha = false;
    for (std::size_t i = 3; i < icon.color->bgra.size() && !any_alpha; i += 4) {
      any_alpha = icon.color->bgra[i] != 0;
    }
    // Without alpha the fourth byte is not a weight: the channels are filtered independently.
    out.color = resize_color(*icon.color, size, any_alpha);
    if (!out.color) return std::nullopt;
  }
  if (icon.mask) {
    const std::int32_t mask_height = icon.color ? size : 2 * size;
    out.mask = resize_nearest(*icon.mask, size, mask_height);
  }
  return out;
}

}  // namespace games::pe
