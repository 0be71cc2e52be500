// The conversion rules on bitmaps given directly, for cases an executable cannot carry (masks
// of another size than the colour bitmap) and for the bounds of the bitmap read and the answer.

#include <gtest/gtest.h>

#include <random>

#include "games/icon_png.hpp"
#include "games/pe/icon_image.hpp"
#include "games/pe/resources.hpp"
#include "pe_writer.hpp"

namespace {

using games::pe::Bitmap;
using games::pe::Icon;

// Repeats the four bytes, given in blue, green, red, alpha order, once for each pixel, so a 16 by
// 16 call yields 1024 bytes and the stated sides always agree with the buffer.
Bitmap filled(int w, int h, std::array<std::uint8_t, 4> bgra) {
  Bitmap b{w, h, {}};
  for (int i = 0; i < w * h; ++i) b.bgra.insert(b.bgra.end(), bgra.begin(), bgra.end());
  return b;
}

// One row of the mask table. An empty `mask` stands for an icon that has no mask at all, which
// differs from a mask whose bytes are missing.
struct MaskCase {
  std::string name;
  std::optional<Bitmap> mask;
  std::uint8_t alpha;  // expected everywhere
};

TEST(IconRgba, MaskIsUsedOnlyWhenItCoversTheColourBitmap) {
  const Bitmap white_16 = filled(16, 16, {255, 255, 255, 0});
  // White mask pixels mean transparent, so an expected 0 shows that the mask was used and 255 that
  // it was ignored. A mask must match the width of 16 exactly and have at least 16 rows: 32 rows
  // pass, while 15 rows or widths of 15 and 17 do not. The mask of 1025 rows would cover the
  // colours but exceeds the 1024 limit on a bitmap's side.
  const std::vector<MaskCase> cases = {
      {"same_size", white_16, 0},
      {"taller", filled(16, 32, {255, 255, 255, 0}), 0},
      {"black_means_opaque", filled(16, 16, {0, 0, 0, 0}), 255},
      {"narrower", filled(15, 16, {255, 255, 255, 0}), 255},
      {"wider", filled(17, 16, {255, 255, 255, 0}), 255},
      {"shorter", filled(16, 15, {255, 255, 255, 0}), 255},
      {"unreadable", Bitmap{16, 16, {}}, 255},
      {"too_large", filled(16, 1025, {255, 255, 255, 0}), 255},
      {"none", std::nullopt, 255},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every colour alpha is 0 here, so the alpha in the answer has to come from the mask or from
    // the opaque default. The colour 1, 2, 3 must come back as 3, 2, 1, because the input is blue
    // first and the answer red first.
    auto image = games::icon_rgba(Icon{filled(16, 16, {1, 2, 3, 0}), c.mask});
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rgba.size(), 16u * 16 * 4);
    for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
      ASSERT_EQ(image->rgba[i], 3);
      ASSERT_EQ(image->rgba[i + 1], 2);
      ASSERT_EQ(image->rgba[i + 2], 1);
      ASSERT_EQ(image->rgba[i + 3], c.alpha);
    }
  }
}

TEST(IconRgba, OneAlphaByteKeepsEveryAlphaAsItIs) {
  Bitmap color = filled(4, 4, {9, 8, 7, 0});
  // Byte 23 is the alpha of pixel 5. The mask is black throughout and would make all pixels opaque
  // if it were applied, so the zeros expected around pixel 5 prove that a single nonzero alpha
  // switches the mask off.
  color.bgra[5 * 4 + 3] = 1;
  auto image = games::icon_rgba(Icon{color, filled(4, 4, {0, 0, 0, 0})});
  ASSERT_TRUE(image);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(image->rgba[i * 4 + 3], i == 5 ? 1 : 0) << i;
}

TEST(IconRgba, MonochromeGivesNone) {
  EXPECT_FALSE(games::icon_rgba(Icon{std::nullopt, filled(16, 32, {0, 0, 0, 0})}));
}

TEST(ReadBitmap, SidesFromOneTo1024) {
  struct Case {
    int w, h;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{1, 1, true},
                                         {1024, 1024, true},
                                         {1025, 1, false},
                                         {1, 1025, false},
                                         {0, 5, false},
                                         {5, 0, false},
                                         {-1, 5, false}}) {
    Bitmap b{c.w, c.h, {}};
    // The buffer is filled to its full size even for sides of 1025, so those refusals come from
    // the side and not from a short buffer. Cases with a zero or negative side keep an empty
    // buffer, since casting -1 to an unsigned size would ask for an enormous allocation.
    if (c.w > 0 && c.h > 0) b.bgra.assign(static_cast<std::size_t>(c.w) * c.h * 4, 7);
    auto read = games::read_bitmap_bgra(b);
    EXPECT_EQ(read.has_value(), c.ok) << c.w << "x" << c.h;
    if (read) {
      EXPECT_EQ(read->bgra, b.bgra);
    }
  }
  // A 1024-pixel colour bitmap converts; 1025 gives none.
  EXPECT_TRUE(games::icon_rgba(Icon{filled(1024, 1024, {1, 1, 1, 1}), std::nullopt}));
  EXPECT_FALSE(games::icon_rgba(Icon{filled(1025, 4, {1, 1, 1, 1}), std::nullopt}));
}

// Finds an image whose PNG has exactly `target` bytes: random bytes at the start of an image
// that is otherwise flat, as many as it takes.
std::optional<games::RgbaImage> image_with_png_size(std::size_t target) {
  // The fixed seed gives the same bytes on each run. All candidates are prefixes of this one noise
  // buffer, so an image measured during the search can be rebuilt exactly from its count alone.
  std::mt19937 rng(1);
  std::vector<std::uint8_t> noise(128 * 128 * 4);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  const auto make = [&](std::size_t n) {
    games::RgbaImage image{128, 128, std::vector<std::uint8_t>(128 * 128 * 4, 0)};
    std::copy_n(noise.begin(), n, image.rgba.begin());
    return image;
  };
  const auto size_of = [&](std::size_t n) { return games::encode_png(make(n))->size(); };
  // Bisects on the number of random bytes, with `lo` taken as too small and `hi` as large enough.
  // The span starts at 65536 and halves each time, so 16 encodings bring the two next to each
  // other.
  std::size_t lo = 0, hi = noise.size();
  while (lo + 1 < hi) {  // the PNG grows with the count of random bytes
    const std::size_t mid = (lo + hi) / 2;
    (size_of(mid) < target ? lo : hi) = mid;
  }
  // Compression does not add exactly one output byte per random byte, so the wanted size may lie
  // slightly to either side of the bisection point. The scan tries 64 counts below `hi` and 63
  // above it, stopping at the noise length so that `copy_n` never reads past the buffer.
  for (std::size_t n = hi > 64 ? hi - 64 : 0; n < hi + 64 && n <= noise.size(); ++n) {
    if (size_of(n) == target) return make(n);
  }
  return std::nullopt;
}

TEST(BoundedIconPng, ExactlyTheLimitIsKeptOneMoreIsReplaced) {
  auto at_limit = image_with_png_size(games::kIconPngLimit);
  ASSERT_TRUE(at_limit);
  auto answer = games::bounded_icon_png(*at_limit);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), games::kIconPngLimit);
  // Comparing with a direct encoding shows that an image at the limit is passed through at full
  // size, not re-encoded to something that merely has the same length.
  EXPECT_EQ(*answer, *games::encode_png(*at_limit));

  auto over = image_with_png_size(games::kIconPngLimit + 1);
  ASSERT_TRUE(over);
  answer = games::bounded_icon_png(*over);
  ASSERT_TRUE(answer);
  // Decoding proves that the replacement is a complete PNG and not a truncated one; the 128-pixel
  // source has to come back with sides of 64.
  auto decoded = icons_test::decode_png_bytes(*answer);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
  EXPECT_EQ(decoded->height, 64);
}

TEST(EncodePng, RoundTripsAndRefusesAnInconsistentImage) {
  games::RgbaImage image{3, 2, {}};
  // Red runs from 0 to 5 over the six pixels, so a swapped pixel or row would show in the
  // comparison.
  for (int i = 0; i < 6; ++i) image.rgba.insert(image.rgba.end(), {std::uint8_t(i), 2, 3, 200});
  auto png = games::encode_png(image);
  ASSERT_TRUE(png);
  auto decoded = icons_test::decode_png_bytes(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, image.rgba);
  // Three by two pixels need 24 bytes and 3 are given. The next case has a byte count that fits
  // its sides, yet must be refused because the sides are zero.
  EXPECT_FALSE(games::encode_png(games::RgbaImage{3, 2, {1, 2, 3}}));
  EXPECT_FALSE(games::encode_png(games::RgbaImage{0, 0, {}}));
}

// Any image size scales to the drawn size: a flat colour stays that colour, and a mask stays
// black and white.
TEST(ScaleIcon, EverySourceSizeScalesToTheDrawnSize) {
  // The range covers enlarging, the unchanged size at 128 and shrinking, including ratios that do
  // not divide evenly.
  for (int side = 1; side <= 300; ++side) {
    SCOPED_TRACE(side);
    Bitmap mask = filled(side, side, {0, 0, 0, 0});
    for (int x = 0; x < side; ++x) std::fill_n(&mask.bgra[x * 4], 3, 255);  // top row white
    auto icon = games::pe::scale_icon(Icon{filled(side, side, {10, 20, 30, 77}), mask}, 128);
    ASSERT_TRUE(icon && icon->color && icon->mask);
    ASSERT_EQ(icon->color->width, 128);
    ASSERT_EQ(icon->color->height, 128);
    for (std::size_t i = 0; i < icon->color->bgra.size(); i += 4) {
      ASSERT_EQ(icon->color->bgra[i], 10);
      ASSERT_EQ(icon->color->bgra[i + 1], 20);
      ASSERT_EQ(icon->color->bgra[i + 2], 30);
      ASSERT_EQ(icon->color->bgra[i + 3], 77);
    }
    ASSERT_EQ(icon->mask->height, 128);
    for (std::size_t i = 0; i < icon->mask->bgra.size(); i += 4) {
      // Blending neighbouring rows would produce greys between the white top row and the black
      // rest, so this catches a mask scaled by averaging.
      ASSERT_TRUE(icon->mask->bgra[i] == 0 || icon->mask->bgra[i] == 255);
    }
    EXPECT_EQ(icon->mask->bgra[0], 255);
  }
  // A monochrome icon's mask keeps its two halves.
  auto mono = games::pe::scale_icon(Icon{std::nullopt, filled(32, 64, {255, 255, 255, 0})}, 128);
  ASSERT_TRUE(mono && mono->mask && !mono->color);
  EXPECT_EQ(mono->mask->width, 128);
  // The 64 rows are two halves of 32, each scaled to 128.
  EXPECT_EQ(mono->mask->height, 256);
}

TEST(ChooseIconEntry, SizeThenDepth) {
  using games::pe::GroupEntry;
  const auto e = [](std::uint16_t side, std::uint16_t bits, std::uint8_t colors = 0) {
    GroupEntry g;
    g.width = g.height = side;
    g.bit_count = bits;
    g.color_count = colors;
    return g;
  };
  struct Case {
    std::string name;
    std::vector<GroupEntry> entries;
    std::optional<std::size_t> expected;
  };
  // Each expected value is an index into `entries` for a wanted side of 128 at 32 bits. With sides
  // 256, 48, 32 and 64, the 64 at index 3 is the largest that fits. In the last case the bit
  // counts are 0, so 16 colours stand for 4 bits and beat 2 colours, which stand for 1.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"exact_size", {e(16, 32), e(128, 32), e(256, 32)}, 1},
      {"largest_not_exceeding", {e(256, 32), e(48, 32), e(32, 32), e(64, 32)}, 3},
      {"smallest_when_all_exceed", {e(256, 32), e(200, 32)}, 1},
      {"display_depth", {e(128, 8), e(128, 32), e(128, 24)}, 1},
      {"deepest_below_display", {e(128, 4), e(128, 24), e(128, 8)}, 1},
      {"first_of_equals", {e(128, 32), e(128, 32)}, 0},
      {"depth_from_colour_count", {e(128, 0, 16), e(128, 0, 0), e(128, 0, 2)}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(games::pe::choose_icon_entry(c.entries, 128, 32), c.expected) << c.name;
  }
  // Above the display depth only: the shallowest.
  EXPECT_EQ(games::pe::choose_icon_entry(std::vector{e(128, 32), e(128, 24)}, 128, 16), 1u);
}

}  // namespace
