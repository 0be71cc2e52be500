// Fuzz target for the icon reader: arbitrary bytes as an executable (resource directory, icon
// group, icon image, scaling) and as one icon image on its own (DIB and PNG decoding), then the
// conversion of whatever icon comes out. Seeds: tests/fuzz/corpus/icons/ (written by
// icons_write_seeds).

#include <cstddef>
#include <cstdint>
#include <span>

#include "games/icon_png.hpp"
#include "games/pe/icon.hpp"
#include "games/pe/icon_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (auto icon = games::pe::extract_icon_from_memory(bytes, 0, games::kIconSize)) {
    (void)games::icon_rgba(std::move(*icon));
  }
  if (auto icon = games::pe::decode_icon_image(bytes)) {
    if (auto scaled = games::pe::scale_icon(std::move(*icon), 48)) {
      (void)games::icon_rgba(std::move(*scaled));
    }
  }
  return 0;
}
