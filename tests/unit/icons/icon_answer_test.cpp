// The icon answer end to end: executables written to disk, read through extract_icon_png and
// "detect_icon", and the answers decoded back to pixels.

#include <gtest/gtest.h>
#include <stb_image_resize.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "core/base64.hpp"
#include "games/commands.hpp"
#include "games/icon_png.hpp"
#include "pe_writer.hpp"

namespace {

using namespace icons_test;
using Rgba = std::array<std::uint8_t, 4>;

// Builds small Windows executables with chosen icon resources, writes them to a temporary folder
// and compares the decoded answer with the expected pixels. The cases cover the ways transparency
// is found, the choice of group and image, scaling, the size bound of the PNG, and files that must
// give no icon. The last test goes through detect_icon, which maps a key to a path and returns
// Base64. Source pixels are written as blue, green, red, alpha, while answers are read as red,
// green, blue, alpha, so expected values appear swapped.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orbel-icons-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  std::string file(const std::string& name, const Bytes& bytes) const {
    const std::string path = (m_path / name).string();
    write_file(path, bytes);
    return path;
  }
  std::filesystem::path path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The answer for `path`, decoded back to pixels.
std::optional<Decoded> answer_for(const std::string& path) {
  // An icon that is missing and a PNG that cannot be decoded both come out empty, so a check that
  // the answer exists covers both steps.
  auto png = games::extract_icon_png(path);
  if (!png) return std::nullopt;
  return decode_png_bytes(*png);
}

// The depth is what the group entry claims; nothing here ties it to the real depth of the image.
GroupItem item(std::uint16_t id, int side, std::uint16_t bits) { return {id, side, side, bits}; }

// A set mask bit means transparent. With with_mask false the image carries no mask at all, which
// is different from a mask whose bits are all clear.
Bytes dib(int side, int bits, std::function<Bgra(int, int)> pixel,
          std::function<bool(int, int)> and_bit = nullptr, bool with_mask = true) {
  DibDesc s;
  s.width = side;
  s.height = side;
  s.bits = bits;
  s.pixel = std::move(pixel);
  s.and_bit = std::move(and_bit);
  s.with_mask = with_mask;
  return dib_image(s);
}

// Squares of 8 pixels: (0,0) is clear and (8,0) is set. A mask that is shifted or read upside down
// therefore gives wrong pixels.
bool checker(int x, int y) { return ((x / 8) + (y / 8)) % 2 == 1; }

// The kinds of icon the conversion tells apart, each as one image of 128 pixels.
struct KindCase {
  std::string name;
  Bytes image;
  // The depth announced in the group entry, which each case keeps equal to that of its image.
  std::uint16_t bits;
  // The expected answer pixel at (x, y), red, green, blue, alpha.
  std::function<Rgba(int, int)> expect;
};

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  // Alpha in the colour bitmap passes through; the mask (all transparent here) is not read.
  cases.push_back({"alpha_passes_through",
                   dib(
                       128, 32,
                       [](int x, int y) {
                         // Each channel depends on the position in its own way, so swapped
                         // channels or rows show up. Pixel (10,5) is stored as 10, 5, 200, 20 and
                         // must come back as 200, 5, 10, 20.
                         return Bgra{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     200, static_cast<std::uint8_t>((x + 2 * y) % 256)};
                       },
                       [](int, int) { return true; }),
                   32, [](int x, int y) {
                     return Rgba{200, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x),
                                 static_cast<std::uint8_t>((x + 2 * y) % 256)};
                   }});
  // Without alpha the mask decides: black opaque, white transparent.
  cases.push_back(
      {"mask_decides_24_bit",
       dib(
           128, 24,
           [](int x, int y) {
             // A 24-bit image stores no alpha, so the 0 given here plays no part. At (8,0) the
             // mask is set: the colour 0, 8, 10 is kept and alpha becomes 0.
             return Bgra{10, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0};
           },
           checker),
       24, [](int x, int y) {
         return Rgba{static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x), 10,
                     static_cast<std::uint8_t>(checker(x, y) ? 0 : 255)};
       }});
  cases.push_back({"mask_decides_32_bit_without_alpha",
                   dib(
                       128, 32,
                       [](int, int) {
                         // The format has room for alpha, but it is 0 in every pixel. That counts
                         // as having none; taken literally, the whole icon would be invisible.
                         return Bgra{1, 2, 3, 0};
                       },
                       checker),
                   32, [](int x, int y) {
                     return Rgba{3, 2, 1, static_cast<std::uint8_t>(checker(x, y) ? 0 : 255)};
                   }});
  // No alpha and no mask at all in the image: every pixel opaque.
  cases.push_back({"no_alpha_no_mask_is_opaque",
                   dib(
                       128, 24,
                       [](int x, int) {
                         return Bgra{static_cast<std::uint8_t>(x), 0, 0, 0};
                       },
                       nullptr, false),
                   24, [](int x, int) {
                     return Rgba{0, 0, static_cast<std::uint8_t>(x), 255};
                   }});
  // Palette images.
  {
    DibDesc s;
    s.width = s.height = 128;
    s.bits = 8;
    // Entry i is blue i, green 255 - i and red 7. Pixel (100,20) has index 120 and must come back
    // as 7, 135, 120, opaque, since the mask hides only columns from 120 on.
    for (int i = 0; i < 256; ++i) {
      s.palette.push_back(
          Bgra{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7, 0});
    }
    s.index = [](int x, int y) { return static_cast<unsigned>((x + y) % 256); };
    s.and_bit = [](int x, int) { return x >= 120; };
    cases.push_back({"eight_bit_palette", dib_image(s), 8, [](int x, int y) {
                       const auto i = static_cast<std::uint8_t>((x + y) % 256);
                       return Rgba{7, static_cast<std::uint8_t>(255 - i), i,
                                   static_cast<std::uint8_t>(x >= 120 ? 0 : 255)};
                     }});
  }
  {
    DibDesc s;
    s.width = s.height = 128;
    s.bits = 4;
    for (int i = 0; i < 16; ++i)
      s.palette.push_back(Bgra{static_cast<std::uint8_t>(i * 16), 0, 50, 0});
    // The 16 entries repeat every 16 columns. Two pixels share a byte at this depth, so taking the
    // halves in the wrong order would swap neighbouring columns.
    s.index = [](int x, int) { return static_cast<unsigned>(x % 16); };
    s.and_bit = [](int, int) { return false; };
    cases.push_back({"four_bit_palette", dib_image(s), 4, [](int x, int) {
                       return Rgba{50, 0, static_cast<std::uint8_t>((x % 16) * 16), 255};
                     }});
  }
  {
    // A one-bit image in two colours other than black and white is a colour icon.
    DibDesc s;
    s.width = s.height = 128;
    s.bits = 1;
    // In blue, green, red order the first entry is red and the second blue, so even columns are
    // red and odd ones blue. The mask hides the top four rows.
    s.palette = {Bgra{0, 0, 255, 0}, Bgra{255, 0, 0, 0}};
    s.index = [](int x, int) { return static_cast<unsigned>(x % 2); };
    s.and_bit = [](int, int y) { return y < 4; };
    cases.push_back({"one_bit_in_colour", dib_image(s), 1, [](int x, int y) {
                       return x % 2 ? Rgba{0, 0, 255, static_cast<std::uint8_t>(y < 4 ? 0 : 255)}
                                    : Rgba{255, 0, 0, static_cast<std::uint8_t>(y < 4 ? 0 : 255)};
                     }});
  }
  return cases;
}

// The parameter selects the PE32+ layout when true and PE32 when false, so every kind of icon is
// read from both header forms.
class IconKinds : public ::testing::TestWithParam<bool> {};

TEST_P(IconKinds, EachKindConvertsAsItsBitmapsSay) {
  TempDir dir;
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.file(c.name + ".exe", single_group_pe({{item(1, 128, c.bits), c.image}}, GetParam()));
    auto answer = answer_for(path);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->width, 128);
    ASSERT_EQ(answer->height, 128);
    int wrong = 0;
    for (int y = 0; y < 128; ++y) {
      for (int x = 0; x < 128; ++x) {
        // At most three pixels per kind are reported one by one, but every wrong one is counted,
        // so a complete mismatch does not flood the output.
        if (answer->at(x, y) != c.expect(x, y) && wrong++ < 3) {
          ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, IconKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pe32_plus" : "pe32"; });

TEST(IconAnswer, MonochromeIconGivesNone) {
  TempDir dir;
  DibDesc s;
  s.width = s.height = 32;
  s.bits = 1;
  // Pure black and white in one bit makes this a monochrome icon, unlike the red and blue one-bit
  // image among the kinds above, which is converted.
  s.palette = {Bgra{0, 0, 0, 0}, Bgra{255, 255, 255, 0}};
  s.index = [](int x, int) { return static_cast<unsigned>(x % 2); };
  s.and_bit = [](int, int) { return false; };
  const std::string path = dir.file("mono.exe", single_group_pe({{item(1, 32, 1), dib_image(s)}}));
  EXPECT_FALSE(games::extract_icon_png(path));
}

// A 256-pixel PNG image is drawn at 128: quadrants of one colour each stay that colour inside.
TEST(IconAnswer, PngImageIsScaledTo128) {
  TempDir dir;
  // The quadrants are numbered 0 and 1 along the top, 2 and 3 along the bottom. The side is a
  // parameter, so the same function draws the source at 256 and gives the expected pixels at 128.
  const auto quadrant = [](int x, int y, int side) {
    const int q = (x >= side / 2) + 2 * (y >= side / 2);
    static const Rgba colours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 60}, {9, 9, 9, 255}};
    return colours[q];
  };
  const Bytes png = png_bytes(256, 256, [&](int x, int y) { return quadrant(x, y, 256); });
  const std::string path = dir.file("png.exe", single_group_pe({{item(1, 256, 32), png}}));
  auto answer = answer_for(path);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->width, 128);
  ASSERT_EQ(answer->height, 128);
  for (int y = 0; y < 128; ++y) {
    for (int x = 0; x < 128; ++x) {
      // Leaves out columns and rows 63 to 65, next to the middle. Elsewhere the match must be
      // exact, also where alpha is 128 or 60, so colours must not come out darkened by their
      // alpha.
      if (std::abs(x - 64) < 2 || std::abs(y - 64) < 2) continue;  // the filter blends the seams
      ASSERT_EQ(answer->at(x, y), quadrant(x, y, 128)) << x << "," << y;
    }
  }
}

// An icon whose PNG exceeds the bound is answered at 64 by 64, resized with a triangle filter.
TEST(IconAnswer, LargePngIsReplacedBySixtyFourSquare) {
  TempDir dir;
  // Noise hardly compresses, which is what pushes the PNG over the bound; the fixed seed makes the
  // same picture on every run.
  std::mt19937 rng(7);
  std::vector<Bgra> noise(128 * 128);
  for (Bgra& p : noise) {
    // Alpha lies between 128 and 255, so the image clearly has alpha of its own and no pixel is
    // fully transparent.
    p = Bgra{static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
             static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(128 + rng() % 128)};
  }
  const Bytes image = dib(128, 32, [&](int x, int y) { return noise[y * 128 + x]; });
  const std::string path = dir.file("noise.exe", single_group_pe({{item(1, 128, 32), image}}));

  // The expected full-size picture, with blue and red swapped into the order of the answer.
  games::RgbaImage full{128, 128, {}};
  for (const Bgra& p : noise) full.rgba.insert(full.rgba.end(), {p[2], p[1], p[0], p[3]});
  auto full_png = games::encode_png(full);
  ASSERT_TRUE(full_png);
  // Proves that the full-size PNG really is over the bound; otherwise the test would not reach the
  // smaller size it is about.
  ASSERT_GT(full_png->size(), games::kIconPngLimit);

  auto answer = answer_for(path);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->width, 64);
  ASSERT_EQ(answer->height, 64);
  Bytes expected(64 * 64 * 4);
  // The same library call is made here, so the bytes can be compared exactly. The 4 is the number
  // of channels and the 3 the position of alpha, by which the colours are weighted; a stride of 0
  // means rows without padding.
  ASSERT_TRUE(stbir_resize_uint8_generic(full.rgba.data(), 128, 128, 0, expected.data(), 64, 64, 0,
                                         4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                         STBIR_COLORSPACE_LINEAR, nullptr));
  EXPECT_EQ(answer->rgba, expected);
  // The small image is close to the average of the 2 × 2 block it replaces.
  const auto block_mean = [&](int x, int y, int c) {
    // For (20,20) this averages the source pixels 40 and 41 in both directions.
    int sum = 0;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) sum += full.rgba[((2 * y + dy) * 128 + 2 * x + dx) * 4 + c];
    }
    return sum / 4;
  };
  // Only alpha is compared, because the colours are weighted by it and differ from a plain mean.
  // The wide tolerance is needed since the triangle filter also reaches pixels outside the block.
  EXPECT_NEAR(answer->at(20, 20)[3], block_mean(20, 20, 3), 40);
}

TEST(IconAnswer, GroupWithSeveralSizesGivesThe128PixelImageOfTheDisplayDepth) {
  TempDir dir;
  // The tag is written into all three colours, so a single pixel tells which image was chosen. At
  // 32 bits alpha is 255; at 24 bits the clear mask makes the image opaque.
  const auto flat = [](int side, int bits, std::uint8_t tag) {
    return dib(
        side, bits,
        [=](int, int) {
          return Bgra{tag, tag, tag, static_cast<std::uint8_t>(bits == 32 ? 255 : 0)};
        },
        [](int, int) { return false; });
  };
  const std::string path =
      dir.file("sizes.exe", single_group_pe({{item(1, 16, 32), flat(16, 32, 1)},
                                             {item(2, 48, 32), flat(48, 32, 2)},
                                             {item(3, 128, 8), flat(128, 24, 3)},
                                             {item(4, 128, 32), flat(128, 32, 4)},
                                             {item(5, 256, 32), png_bytes(256, 256, [](int, int) {
                                                return Rgba{5, 5, 5, 255};
                                              })}}));
  auto answer = answer_for(path);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->width, 128);
  // Images 3 and 4 both measure 128, but the entry of 3 states 8 bits and that of 4 states 32, so
  // tag 4 is expected.
  EXPECT_EQ(answer->at(64, 64), (Rgba{4, 4, 4, 255}));

  // Without a 128-pixel image the largest smaller one is drawn, scaled up.
  const std::string smaller =
      dir.file("smaller.exe", single_group_pe({{item(1, 16, 32), flat(16, 32, 1)},
                                               {item(2, 48, 32), flat(48, 32, 2)},
                                               {item(5, 256, 32), png_bytes(256, 256, [](int, int) {
                                                  return Rgba{5, 5, 5, 255};
                                                })}}));
  answer = answer_for(smaller);
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->width, 128);
  // Tag 2 shows that the 48-pixel image is preferred over the 256-pixel one, although scaling that
  // one down would also have been possible.
  EXPECT_EQ(answer->at(64, 64), (Rgba{2, 2, 2, 255}));
}

TEST(IconAnswer, FirstGroupInDirectoryOrderIsUsed) {
  TempDir dir;
  PeContents desc;
  const auto flat = [](std::uint8_t tag) {
    return dib(32, 32, [=](int, int) { return Bgra{tag, tag, tag, 255}; });
  };
  // Group 9 stands before group 3 and names image 2. Choosing the group with the lowest number, or
  // simply the first image, would give 11 instead of 22.
  desc.resources = {{kRtIcon, 1, flat(11)},
                    {kRtIcon, 2, flat(22)},
                    {kRtGroupIcon, 9, group_data({item(2, 32, 32)})},
                    {kRtGroupIcon, 3, group_data({item(1, 32, 32)})}};
  auto answer = answer_for(dir.file("groups.exe", write_pe(desc)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at(5, 5), (Rgba{22, 22, 22, 255}));
}

// Files that carry no icon give none, quickly, whatever they hold.
TEST(IconAnswer, FilesWithoutAnIconGiveNone) {
  TempDir dir;
  PeContents good_contents;
  good_contents.resources = {{kRtIcon, 1,
                              dib(32, 32,
                                  [](int, int) {
                                    return Bgra{1, 2, 3, 255};
                                  })},
                             {kRtGroupIcon, 1, group_data({item(1, 32, 32)})}};
  PeLayout layout;
  const Bytes good = write_pe(good_contents, &layout);
  // The intact file must give an icon first; otherwise the damaged copies below could fail for
  // some unrelated reason.
  ASSERT_TRUE(games::extract_icon_png(dir.file("good.exe", good)));

  PeContents no_group;
  // Has an image but no group that names it; images are reached only through a group.
  no_group.resources = {{kRtIcon, 1, dib(32, 32, [](int, int) { return Bgra{1, 2, 3, 255}; })}};
  PeContents no_resources;
  no_resources.with_resource_directory = false;
  PeContents empty_group;
  empty_group.resources = {{kRtGroupIcon, 1, group_data({})}};
  PeContents missing_image;
  // The group names image 7, which the file does not contain.
  missing_image.resources = {{kRtGroupIcon, 1, group_data({item(7, 32, 32)})}};
  Bytes not_pe = good;
  // The PE signature starts at 0x40 in these files, and this overwrites its first letter.
  not_pe[0x40] = 'X';
  Bytes bad_magic = good;
  // The optional header follows the 4 bytes of signature and the 20 of the file header: 0x40 + 4 +
  // 20 = 0x58. The changed low byte makes its magic neither PE32 nor PE32+.
  bad_magic[0x58] = 0x07;

  const std::vector<std::pair<std::string, Bytes>> files = {
      {"empty", {}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"not_pe", not_pe},
      {"bad_magic", bad_magic},
      {"no_group", write_pe(no_group)},
      {"no_resources", write_pe(no_resources)},
      {"empty_group", write_pe(empty_group)},
      {"missing_image", write_pe(missing_image)},
  };
  for (const auto& [name, bytes] : files) {
    EXPECT_FALSE(games::extract_icon_png(dir.file(name, bytes))) << name;
  }
  // Truncations of a good file anywhere before the end of its resource data.
  for (std::size_t n = 0; n < layout.content_end; n += 7) {
    // Lengths start at 0 and grow by 7, an odd step, so the cuts fall inside fields as well as
    // between them. The same file name is written again each time.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(games::extract_icon_png(dir.file("cut", cut))) << n;
  }
  // Not regular files: a directory, a FIFO with no writer (must not wait), a missing path.
  EXPECT_FALSE(games::extract_icon_png(dir.path().string()));
  const std::string fifo = (dir.path() / "fifo").string();
  // A failure to create the FIFO must stop the test here, since the next check would otherwise
  // only see a missing path.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(games::extract_icon_png(fifo));
  EXPECT_FALSE(games::extract_icon_png((dir.path() / "missing.exe").string()));
}

// A resource directory whose entries point back at the root does not make the walk loop.
TEST(IconAnswer, DirectoryPointingAtItselfGivesNone) {
  TempDir dir;
  PeContents desc;
  desc.resources = {{kRtIcon, 1,
                     dib(32, 32,
                         [](int, int) {
                           return Bgra{1, 2, 3, 255};
                         })},
                    {kRtGroupIcon, 1, group_data({item(1, 32, 32)})}};
  PeLayout layout;
  // Writing the file also fills in layout, which is needed to find the entry to change.
  Bytes pe = write_pe(desc, &layout);
  // Root entry 1 (RT_GROUP_ICON) names the root as its subdirectory.
  const std::size_t target = layout.rsrc_file_offset + 16 + 8 + 4;
  // The target skips the 16-byte directory header, the first 8-byte entry and the 4-byte name of
  // the second. The little-endian value written is 0x80000000: the high bit marks a subdirectory
  // and the offset 0 is the root itself.
  pe[target] = 0;
  pe[target + 1] = 0;
  pe[target + 2] = 0;
  pe[target + 3] = 0x80;
  EXPECT_FALSE(games::extract_icon_png(dir.file("loop.exe", pe)));
}

// "detect_icon": the key is looked up byte for byte; the answer is Base64 of the PNG.
TEST(DetectIcon, AnswersByKeyOnly) {
  TempDir dir;
  const std::string path =
      dir.file("game.exe", single_group_pe({{item(1, 128, 32), dib(128, 32, [](int, int) {
                                               return Bgra{30, 20, 10, 255};
                                             })}}));
  // This file exists only so that its path can be entered in the map; it is removed before the
  // lookup, so the key is known but leads nowhere.
  const std::string gone = dir.file("gone.exe", Bytes{});
  games::Shared shared;
  EXPECT_FALSE(games::detect_icon(shared, "00000000000000ab"));  // empty map
  shared.update_icon_paths({{"00000000000000ab", path}, {"00000000000000cd", gone}});
  std::filesystem::remove(gone);

  auto answer = games::detect_icon(shared, "00000000000000ab");
  ASSERT_TRUE(answer);
  // The answer is bare Base64 without a data URL prefix, which a caller has to add where it needs
  // one.
  EXPECT_EQ(answer->find("data:"), std::string::npos);
  auto png = core::base64_decode(*answer);
  ASSERT_TRUE(png);
  auto pixels = decode_png_bytes(*png);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 128);
  // Stored as blue 30, green 20, red 10; two opposite corners are enough for an image of one
  // colour.
  EXPECT_EQ(pixels->at(0, 0), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(pixels->at(127, 127), (Rgba{10, 20, 30, 255}));

  // The first key differs from a stored one only in its capitals and must not be found. The last
  // one is in the map, but its file is gone, and that also gives no answer instead of an error.
  for (const std::string key : {"00000000000000AB", "", "0000000000000000", "00000000000000cd"}) {
    EXPECT_FALSE(games::detect_icon(shared, key)) << key;
  }
}

}  // namespace
