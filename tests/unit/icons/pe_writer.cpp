/*
 * Builds small PE executables in memory from icon images, and decodes PNG data so that tests can
 * compare pixels. `dib_image` and `png_bytes` make the image bytes, `group_data` makes the
 * directory that refers to them by id, and `write_pe` wraps the resulting resources in headers and
 * one section; `single_group_pe` chains the last two steps. No state is shared: each builder
 * returns a fresh byte vector. Multi-byte fields go through the little-endian put and append
 * helpers, the put forms filling in buffers that already have their size.
 */
#include "pe_writer.hpp"

#include <png.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace icons_test {
namespace {

// Overwrites in place without growing the buffer, so `at + 1` must already lie inside it. Bits of
// `v` above the low 16 are dropped.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Grows the buffer first, which is what makes the write through `put16` stay in bounds.
void append16(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 2);
  put16(b, b.size() - 2, v);
}
void append32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}
// Rounds up to a multiple of `a`, which must not be zero: 368 with 512 gives 879 / 512 * 512 =
// 512, and an exact multiple stays as it is.
std::size_t align(std::size_t v, std::size_t a) { return (v + a - 1) / a * a; }

constexpr std::uint32_t kRsrcRva = 0x1000;
constexpr std::uint32_t kFileAlign = 0x200;

// Writes the three-level resource tree (type, id, language), followed by the data entries and then
// the data itself. A first pass fixes the offset of each table from the counts, so that the second
// can write parents that point to tables further on.
Bytes resource_section(const std::vector<Resource>& resources) {
  // The ordered map puts types in ascending order, as the directory format wants, while ids keep
  // the caller's order within a type.
  std::map<std::uint16_t, std::vector<const Resource*>> by_type;
  for (const Resource& r : resources) by_type[r.type].push_back(&r);

  const std::size_t root_size = 16 + 8 * by_type.size();
  std::size_t at = root_size;
  std::map<std::uint16_t, std::size_t> type_dir_at;
  for (const auto& [type, list] : by_type) {
    type_dir_at[type] = at;
    at += 16 + 8 * list.size();
  }
  // Each resource gets a language directory of its own, 16 bytes of header and one 8-byte entry.
  // With one icon and one group, the root takes 32 bytes and the two type directories 48, so
  // language directories start at 80, data entries at 128 and data at 160.
  const std::size_t lang_dirs_at = at;
  at += 24 * resources.size();
  const std::size_t data_entries_at = at;
  at += 16 * resources.size();
  std::size_t blob_at = align(at, 4);

  Bytes s(blob_at, 0);
  put16(s, 14, static_cast<std::uint32_t>(by_type.size()));
  std::size_t slot = 0;  // the resource's place across all types, in directory order
  std::size_t t = 0;
  for (const auto& [type, list] : by_type) {
    put32(s, 16 + 8 * t, type);
    // The high bit marks an offset to a further directory. The language entry below leaves it
    // clear because it points to a data entry, the leaf of the tree.
    put32(s, 16 + 8 * t + 4, 0x80000000u | static_cast<std::uint32_t>(type_dir_at[type]));
    const std::size_t dir = type_dir_at[type];
    put16(s, dir + 14, static_cast<std::uint32_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i, ++slot) {
      const std::size_t lang = lang_dirs_at + 24 * slot;
      const std::size_t entry = data_entries_at + 16 * slot;
      put32(s, dir + 16 + 8 * i, list[i]->id);
      put32(s, dir + 16 + 8 * i + 4, 0x80000000u | static_cast<std::uint32_t>(lang));
      put16(s, lang + 14, 1);
      put32(s, lang + 16, 0x409);
      put32(s, lang + 20, static_cast<std::uint32_t>(entry));
      // Directory offsets count from the section start, but a data entry holds an address relative
      // to the image base, hence the added `kRsrcRva`.
      put32(s, entry, kRsrcRva + static_cast<std::uint32_t>(blob_at));
      put32(s, entry + 4, static_cast<std::uint32_t>(list[i]->data.size()));
      s.insert(s.end(), list[i]->data.begin(), list[i]->data.end());
      // Padding keeps the next data block on a 4-byte boundary. The size recorded above is the
      // unpadded one, and `blob_at` must follow the new end for the next entry's address to be
      // right.
      s.resize(align(s.size(), 4), 0);
      blob_at = s.size();
    }
    ++t;
  }
  return s;
}

}  // namespace

// Lays out a 40-byte header, the palette, the colour rows and then the mask rows. `pixel` must be
// set for 24 and 32 bits and `index` for the palette depths, as calling an empty `std::function`
// throws.
Bytes dib_image(const DibDesc& desc) {
  const int w = desc.width;
  const int h = desc.height;
  Bytes b;
  append32(b, 40);
  append32(b, static_cast<std::uint32_t>(w));
  // An icon's header counts the colour and mask rows together, so a 16-pixel icon states 32. This
  // holds here even when `with_mask` leaves the mask out.
  append32(b, static_cast<std::uint32_t>(2 * h));
  append16(b, 1);
  append16(b, static_cast<std::uint32_t>(desc.bits));
  append32(b, 0);  // BI_RGB
  // Rows are padded to whole 32-bit units: 15 pixels at 24 bits are 360 bits, which become 12
  // units or 48 bytes.
  const std::size_t xor_stride = (static_cast<std::size_t>(w) * desc.bits + 31) / 32 * 4;
  const std::size_t and_stride = (static_cast<std::size_t>(w) + 31) / 32 * 4;
  append32(b, static_cast<std::uint32_t>((xor_stride + and_stride) * h));
  append32(b, 0);
  append32(b, 0);
  append32(b, desc.bits <= 8 ? static_cast<std::uint32_t>(desc.palette.size()) : 0);
  append32(b, 0);
  if (desc.bits <= 8) {
    for (const Bgra& c : desc.palette) b.insert(b.end(), c.begin(), c.end());
  }
  // Rows bottom-up.
  for (int row = 0; row < h; ++row) {
    const int y = h - 1 - row;
    Bytes line(xor_stride, 0);
    for (int x = 0; x < w; ++x) {
      if (desc.bits == 32 || desc.bits == 24) {
        const Bgra p = desc.pixel(x, y);
        // At 24 bits this copies three bytes and so drops the alpha.
        std::copy_n(p.begin(), desc.bits / 8,
                    line.begin() + static_cast<std::size_t>(x) * (desc.bits / 8));
      } else {
        const unsigned i = desc.index(x, y);
        const std::size_t bit = static_cast<std::size_t>(x) * desc.bits;
        // The leftmost pixel takes the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1 by 0,
        // so both share byte 0. An index too large for the depth would spill into its neighbour.
        line[bit / 8] |= static_cast<std::uint8_t>(i << (8 - desc.bits - bit % 8));
      }
    }
    b.insert(b.end(), line.begin(), line.end());
  }
  if (desc.with_mask) {
    for (int row = 0; row < h; ++row) {
      const int y = h - 1 - row;
      Bytes line(and_stride, 0);
      for (int x = 0; x < w; ++x) {
        // An unset `and_bit` leaves the row zero, which makes the mask opaque.
        if (desc.and_bit && desc.and_bit(x, y))
          line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      b.insert(b.end(), line.begin(), line.end());
    }
  }
  return b;
}

Bytes png_bytes(int width, int height, const RgbaFn& rgba) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto p = rgba(x, y);
      std::copy(p.begin(), p.end(), pixels.begin() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Starts as libpng's upper bound for the buffer; the write call replaces it with the length
  // really used, and the vector is then cut to that.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    throw std::runtime_error("png_image_write_to_memory failed");
  }
  out.resize(size);
  return out;
}

Bytes group_data(const std::vector<GroupItem>& items) {
  Bytes g;
  append16(g, 0);
  append16(g, 1);
  append16(g, static_cast<std::uint32_t>(items.size()));
  for (const GroupItem& item : items) {
    // The field is one byte wide, so 256 is stored as 0, and any larger side ends up as 0 too.
    g.push_back(static_cast<std::uint8_t>(item.width >= 256 ? 0 : item.width));
    g.push_back(static_cast<std::uint8_t>(item.height >= 256 ? 0 : item.height));
    g.push_back(0);
    g.push_back(0);
    append16(g, 1);
    append16(g, item.bits);
    // The image's byte size is left at 0, so the group entry does not tell how long the icon data
    // is.
    append32(g, 0);
    append16(g, item.icon_id);
  }
  return g;
}

Bytes write_pe(const PeContents& desc, PeLayout* layout) {
  const Bytes rsrc = resource_section(desc.resources);
  const std::uint32_t optional_size = desc.pe32_plus ? 240 : 224;
  // DOS header, PE signature with file header, optional header and one section header. That is 368
  // bytes for PE32+ and 352 for PE32, so the section data starts at 0x200 in both.
  const std::size_t headers = 0x40 + 24 + optional_size + 40;
  const std::size_t rsrc_at = align(headers, kFileAlign);
  const std::size_t raw_size = align(rsrc.size(), kFileAlign);

  Bytes b(rsrc_at + raw_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Readers find the PE signature through this field.
  put32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  put16(b, 0x44, desc.pe32_plus ? 0x8664 : 0x14C);
  put16(b, 0x46, 1);
  // The section table is located by adding this size to the start of the optional header, so it
  // must agree with `section` below.
  put16(b, 0x54, optional_size);
  put16(b, 0x56, desc.pe32_plus ? 0x22 : 0x102);
  const std::size_t opt = 0x58;
  put16(b, opt, desc.pe32_plus ? 0x20B : 0x10B);
  put32(b, opt + 32, 0x1000);  // section alignment
  put32(b, opt + 36, kFileAlign);
  put32(b, opt + 56, static_cast<std::uint32_t>(kRsrcRva + align(rsrc.size(), 0x1000)));
  put32(b, opt + 60, static_cast<std::uint32_t>(rsrc_at));
  // PE32+ widens several earlier fields to 64 bits, which moves the directory count and table by
  // 16 bytes.
  const std::size_t count_at = opt + (desc.pe32_plus ? 108 : 92);
  const std::size_t dirs_at = opt + (desc.pe32_plus ? 112 : 96);
  put32(b, count_at, 16);
  if (desc.with_resource_directory) {
    // Directory entries take 8 bytes and the resource directory has index 2, hence offset 16.
    // Without the flag the entry stays zero although the section is still written.
    put32(b, dirs_at + 16, kRsrcRva);
    put32(b, dirs_at + 20, static_cast<std::uint32_t>(rsrc.size()));
  }
  const std::size_t section = opt + optional_size;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  std::copy(name, name + 8, b.begin() + static_cast<std::ptrdiff_t>(section));
  // The size in memory is the exact one, while the size in the file further down is rounded up to
  // the file alignment.
  put32(b, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  put32(b, section + 12, kRsrcRva);
  put32(b, section + 16, static_cast<std::uint32_t>(raw_size));
  put32(b, section + 20, static_cast<std::uint32_t>(rsrc_at));
  put32(b, section + 36, 0x40000040u);
  std::copy(rsrc.begin(), rsrc.end(), b.begin() + static_cast<std::ptrdiff_t>(rsrc_at));
  if (layout) {
    layout->rsrc_file_offset = static_cast<std::uint32_t>(rsrc_at);
    layout->content_end = static_cast<std::uint32_t>(rsrc_at + rsrc.size());
  }
  return b;
}

Bytes single_group_pe(const std::vector<std::pair<GroupItem, Bytes>>& images, bool pe32_plus) {
  PeContents desc;
  desc.pe32_plus = pe32_plus;
  std::vector<GroupItem> items;
  for (const auto& [item, bytes] : images) {
    items.push_back(item);
    // The id in the resource and in the group entry come from the same item, which is what links
    // the two.
    desc.resources.push_back(Resource{kRtIcon, item.icon_id, bytes});
  }
  desc.resources.push_back(Resource{kRtGroupIcon, 1, group_data(items)});
  return write_pe(desc);
}

std::optional<Decoded> decode_png_bytes(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Must be set between the two read calls: it asks libpng to convert any PNG to four 8-bit
  // channels, and `PNG_IMAGE_SIZE` depends on it.
  image.format = PNG_FORMAT_RGBA;
  Decoded d;
  d.width = static_cast<int>(image.width);
  d.height = static_cast<int>(image.height);
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return d;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here as well, since it leaves the stream in an error state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace icons_test
