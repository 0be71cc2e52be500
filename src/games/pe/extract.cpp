/*
 * Runs the whole extraction over one byte source: open the resources, list the icon group, choose
 * an entry, fetch and decode its image, then scale it. The two public functions differ only in the
 * source they build, which lives in their own frame and so outlasts the reader used on it.
 */
#include "games/pe/icon.hpp"
#include "games/pe/icon_image.hpp"
#include "games/pe/resources.hpp"

namespace games::pe {
namespace {

std::optional<Icon> extract_from(const ByteSource& source, std::uint32_t index, std::int32_t size) {
  if (size < 1 || size > kMaxImageSide) return std::nullopt;
  auto reader = ResourceReader::open(source);
  if (!reader) return std::nullopt;
  auto group = reader->icon_group(index);
  if (!group) return std::nullopt;
  auto chosen = choose_icon_entry(*group, size, kDisplayBitCount);
  if (!chosen) return std::nullopt;
  // `chosen` is a position in the group; the image itself is looked up by the resource id stored
  // there.
  auto image = reader->icon_image((*group)[*chosen].id);
  if (!image) return std::nullopt;
  auto icon = decode_icon_image(*image);
  if (!icon) return std::nullopt;
  return scale_icon(std::move(*icon), size);
}

}  // namespace

std::optional<Icon> extract_icon(const std::string& path, std::uint32_t index, std::int32_t size) {
  auto file = FileSource::open(path);
  if (!file) return std::nullopt;
  return extract_from(*file, index, size);
}

std::optional<Icon> extract_icon_from_memory(std::span<const std::uint8_t> file,
                                             std::uint32_t index, std::int32_t size) {
  MemorySource source(file);
  return extract_from(source, index, size);
}

}  // namespace games::pe
