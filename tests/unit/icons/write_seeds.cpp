// Writes small executables, one per kind of icon, as seeds for the icon reader's fuzz target.

#include <cstdio>
#include <string>

#include "pe_writer.hpp"

using namespace icons_test;

// The directory must already exist, because opening an output file does not create one;
// `write_file` then throws.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icons_write_seeds <directory>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Makes a square test image. The sides used here reach 16, so the largest values, 15 * 9 = 135
  // and 15 * 15 = 225, fit in a byte.
  const auto dib = [](int side, int bits, std::vector<Bgra> palette = {}) {
    DibDesc s;
    s.width = s.height = side;
    s.bits = bits;
    s.palette = std::move(palette);
    s.pixel = [](int x, int y) {
      return Bgra{static_cast<std::uint8_t>(x * 9), static_cast<std::uint8_t>(y * 9), 77,
                  static_cast<std::uint8_t>(x * y)};
    };
    // The remainder keeps each index within the depth, as the bit packing needs. `dib_image` does
    // not call this at 24 or 32 bits, so the shift is never done with 32.
    s.index = [bits](int x, int y) { return static_cast<unsigned>((x + y) % (1 << bits)); };
    s.and_bit = [](int x, int y) { return (x ^ y) & 1; };
    return dib_image(s);
  };
  std::vector<Bgra> grey16;
  for (int i = 0; i < 16; ++i)
    grey16.push_back(Bgra{std::uint8_t(i * 16), std::uint8_t(i * 16), 0, 0});
  const Bytes png = png_bytes(16, 16, [](int x, int y) {
    return std::array<std::uint8_t, 4>{std::uint8_t(x * 16), std::uint8_t(y * 16), 9, 200};
  });

  // Each group item reads as id, width, height, bits. Ids must differ within one file, as in
  // `sizes.exe`, because the group refers to its images by id.
  const std::vector<std::pair<std::string, Bytes>> seeds = {
      {"alpha32.exe", single_group_pe({{{1, 16, 16, 32}, dib(16, 32)}})},
      {"mask24_pe32.exe", single_group_pe({{{1, 16, 16, 24}, dib(16, 24)}}, false)},
      {"palette8.exe", single_group_pe({{{1, 8, 8, 8}, dib(8, 8, grey16)}})},
      {"palette4.exe", single_group_pe({{{1, 16, 16, 4}, dib(16, 4, grey16)}})},
      {"mono1.exe",
       single_group_pe({{{1, 16, 16, 1}, dib(16, 1, {Bgra{0, 0, 0, 0}, Bgra{255, 255, 255, 0}})}})},
      {"png16.exe", single_group_pe({{{1, 16, 16, 32}, png}})},
      {"sizes.exe",
       single_group_pe(
           {{{1, 8, 8, 32}, dib(8, 32)}, {{2, 16, 16, 24}, dib(16, 24)}, {{3, 16, 16, 32}, png}})},
  };
  for (const auto& [name, bytes] : seeds) write_file(dir + "/" + name, bytes);
  return 0;
}
