#pragma once
// Test executables: a minimal PE32 or PE32+ image with one .rsrc section holding RT_ICON and
// RT_GROUP_ICON resources, and the icon images that go into them (classic DIB or PNG).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace icons_test {

using Bytes = std::vector<std::uint8_t>;
using Bgra = std::array<std::uint8_t, 4>;

// A classic icon image. `pixel` gives a 24- or 32-bit pixel as blue, green, red, alpha (alpha
// ignored at 24 bits); `index` gives a palette index at 1, 4 and 8 bits. `and_bit` true is a
// transparent mask pixel; without `with_mask` the AND mask is left out of the image entirely.
struct DibDesc {
  int width = 0;
  int height = 0;
  int bits = 32;
  std::vector<Bgra> palette;
  std::function<Bgra(int x, int y)> pixel;
  std::function<unsigned(int x, int y)> index;
  std::function<bool(int x, int y)> and_bit;
  bool with_mask = true;
};
Bytes dib_image(const DibDesc& desc);

// A PNG image from red, green, blue, alpha pixels.
using RgbaFn = std::function<std::array<std::uint8_t, 4>(int x, int y)>;
Bytes png_bytes(int width, int height, const RgbaFn& rgba);

// One image of a group: the RT_ICON id it names and the size and depth the group states.
struct GroupItem {
  std::uint16_t icon_id = 0;
  int width = 0;  // 256 is written as 0
  int height = 0;
  std::uint16_t bits = 32;
};

struct Resource {
  std::uint16_t type = 0;
  std::uint16_t id = 0;
  Bytes data;
};

struct PeContents {
  bool pe32_plus = true;
  // Written in this order within each type; the types in increasing order.
  std::vector<Resource> resources;
  bool with_resource_directory = true;
};

constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;

Bytes group_data(const std::vector<GroupItem>& items);

// Where the writer put things, for tests that damage a file on purpose.
struct PeLayout {
  std::uint32_t rsrc_file_offset = 0;
  std::uint32_t content_end = 0;  // the end of the resource data, before the section's padding
};
Bytes write_pe(const PeContents& desc, PeLayout* layout = nullptr);

// A PE with one group whose images are given as (group item, image bytes).
Bytes single_group_pe(const std::vector<std::pair<GroupItem, Bytes>>& images,
                      bool pe32_plus = true);

// Decoded PNG (red, green, blue, alpha) for checking answers.
struct Decoded {
  int width = 0;
  int height = 0;
  Bytes rgba;
  std::array<std::uint8_t, 4> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};
std::optional<Decoded> decode_png_bytes(const Bytes& png);

void write_file(const std::string& path, const Bytes& bytes);

}  // namespace icons_test
