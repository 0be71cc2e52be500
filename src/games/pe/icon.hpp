#pragma once
// The icon layer: what this program needs of a desktop shell's icon extraction, for Windows
// executables (PE32 and PE32+). `extract_icon` finds the executable's icon group, chooses the
// image the shell would draw at the requested size, decodes it and scales it to that size. The
// result holds the two bitmaps an icon is made of, read back the way a 32-bit DIB read of them
// delivers them. Any thread may call it; each call owns everything it returns.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace games::pe {

// A bitmap as it reads back at 32 bits per pixel: `width` × `height` pixels, rows from top to
// bottom, each pixel blue, green, red, alpha, no gap between rows. A bitmap without an alpha
// channel reads back with alpha 0; a one-bit bitmap reads back as black (0, 0, 0, 0) and white
// (255, 255, 255, 0) pixels.
struct Bitmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

// An icon at one size. A colour icon has `color` and, when its image carried one, its AND mask
// in `mask` (black opaque, white transparent) at the same size. A monochrome icon has no `color`;
// its `mask` holds the AND mask above the XOR image, twice the icon's height.
struct Icon {
  std::optional<Bitmap> color;
  std::optional<Bitmap> mask;
};

// Images wider or taller than this are refused as they are decoded.
inline constexpr std::int32_t kMaxImageSide = 1024;
// The colour depth the choice of image assumes for the display.
inline constexpr std::uint16_t kDisplayBitCount = 32;

// The icon of the icon group at `index` (the groups counted in resource-directory order) of the
// executable at `path`, drawn at `size` × `size` pixels. None when the file cannot be read, is
// not a Windows executable, has no such group or carries a malformed icon. Reads only the parts
// of the file it needs; blocks on file reads.
std::optional<Icon> extract_icon(const std::string& path, std::uint32_t index, std::int32_t size);

// The same for an executable already in memory.
std::optional<Icon> extract_icon_from_memory(std::span<const std::uint8_t> file,
                                             std::uint32_t index, std::int32_t size);

}  // namespace games::pe
