#pragma once
// Decoding one icon image (the bytes of an RT_ICON resource, or of one image of an .ico file)
// into the bitmaps of an `Icon`, and scaling an icon to the size it is drawn at.

#include <cstdint>
#include <optional>
#include <span>

#include "games/pe/icon.hpp"

namespace games::pe {

// A PNG image (by its signature) or a classic DIB image: a BITMAPINFOHEADER (or a larger header
// that begins with one) of 1, 4, 8, 24 or 32 bits per pixel without compression, its colour
// table, the XOR bitmap and, when the bytes go on that far, the AND mask, both stored bottom-up.
// A one-bit image whose two colours are black then white is a monochrome icon. A PNG image has
// the mask its alpha implies (white where alpha is 0). None for anything else, for a truncated
// image, or for one wider or taller than kMaxImageSide.
std::optional<Icon> decode_icon_image(std::span<const std::uint8_t> image);

// `icon` drawn at `size` × `size` pixels (a monochrome icon's mask at `size` × 2·`size`): the
// colour bitmap with a triangle filter (weighted by alpha when the bitmap has any), the mask
// with the nearest pixel so that it stays black and white. An icon already at that size is
// returned as it is. None when `size` is outside 1..kMaxImageSide.
std::optional<Icon> scale_icon(Icon icon, std::int32_t size);

}  // namespace games::pe
