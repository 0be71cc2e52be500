/*
 * Finds icon data inside a PE file using bounds-checked reads at absolute offsets. Opening a
 * reader validates the headers and keeps the section table and the address of the resource root.
 * Lookups then descend three directory levels (type, name, language) to a data entry, translating
 * each RVA to a file offset through the sections. Offsets inside the tree count from the resource
 * root, while the data entry at the end holds an ordinary RVA. Sizes taken from the file are
 * checked before buffers are made for them, and the choice among a group's images is a separate
 * step on the parsed entries.
 */
#include "games/pe/resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace games::pe {
namespace {

constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeGroupIcon = 14;
// In an entry's name field this bit marks a string name instead of a number; in its target it
// marks a subdirectory instead of a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;
// A directory lists at most 0xFFFF named and 0xFFFF numbered entries.
constexpr std::uint32_t kMaxDirEntries = 2 * 0xFFFF;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Written as a subtraction because offset + size could wrap. The first test has to come first,
  // as it keeps the subtraction from going below zero.
  if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset) return false;
  // memcpy must not be given null pointers even for zero bytes, and an empty span may hold one.
  if (!out.empty()) std::memcpy(out.data(), m_bytes.data() + offset, out.size());
  return true;
}

std::optional<FileSource> FileSource::open(const std::string& path) {
  // O_NONBLOCK keeps the open itself from waiting on a FIFO; the type check below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  // The descriptor now belongs to the FileSource, whose destructor closes it.
  return FileSource(fd, static_cast<std::uint64_t>(st.st_size));
}

// The moved-from object is left with -1, so its destructor closes nothing and the descriptor is
// closed once.
FileSource::FileSource(FileSource&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}

FileSource::~FileSource() {
  if (m_fd >= 0) ::close(m_fd);
}

bool FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > m_size || out.size() > m_size - offset) return false;
  std::size_t done = 0;
  // pread may deliver fewer bytes than asked, so the loop continues from `done` until the span is
  // full. It takes an explicit offset and leaves the file position alone.
  while (done < out.size()) {
    ssize_t n =
        ::pread(m_fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank since it was opened
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<ResourceReader> ResourceReader::open(const ByteSource& source) {
  std::array<std::uint8_t, 64> dos{};
  if (!source.read(0, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // The last four bytes of the DOS header give the position of the PE signature.
  const std::uint64_t pe_offset = le32(&dos[0x3C]);

  std::array<std::uint8_t, 24> coff{};
  if (!source.read(pe_offset, coff)) return std::nullopt;
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return std::nullopt;
  // Positions count from the 4-byte signature, which the 20-byte COFF header follows.
  const std::uint16_t section_count = le16(&coff[6]);
  const std::uint16_t optional_size = le16(&coff[20]);
  if (section_count == 0 || section_count > kMaxSections) return std::nullopt;

  // The optional header: its magic tells PE32 (0x10B) from PE32+ (0x20B), which places the
  // count of data directories and the directories themselves differently.
  const std::uint64_t optional_offset = pe_offset + coff.size();
  std::array<std::uint8_t, 2> magic_bytes{};
  if (!source.read(optional_offset, magic_bytes)) return std::nullopt;
  std::uint32_t count_at = 0;
  std::uint32_t dirs_at = 0;
  switch (le16(magic_bytes.data())) {
    case 0x10B:
      count_at = 92;
      dirs_at = 96;
      break;
    case 0x20B:
      count_at = 108;
      dirs_at = 112;
      break;
    default:
      return std::nullopt;
  }
  // The resource directory is data directory 2; each directory is an (rva, size) pair.
  const std::uint32_t needed = dirs_at + 3 * 8;
  // Only the first three directories have to be there: 96 + 24 = 120 bytes for PE32, 112 + 24 =
  // 136 for PE32+.
  if (optional_size < needed) return std::nullopt;
  std::vector<std::uint8_t> optional(needed);
  if (!source.read(optional_offset, optional)) return std::nullopt;
  if (le32(&optional[count_at]) < 3) return std::nullopt;
  const std::uint32_t root_rva = le32(&optional[dirs_at + 16]);
  const std::uint32_t root_size = le32(&optional[dirs_at + 20]);
  if (root_rva == 0 || root_size == 0) return std::nullopt;

  std::vector<std::uint8_t> table(static_cast<std::size_t>(section_count) * 40);
  // The section table starts after the optional header's declared size, not after the `needed`
  // bytes read above. Each section header takes 40 bytes.
  if (!source.read(optional_offset + optional_size, table)) return std::nullopt;
  std::vector<Section> sections;
  sections.reserve(section_count);
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::uint8_t* s = &table[i * 40];
    const std::uint32_t virtual_size = le32(s + 8);
    const std::uint32_t raw_size = le32(s + 16);
    // Only the bytes present in the file and inside the section's mapped extent are readable;
    // a virtual size of 0 (left so by some linkers) means the raw size.
    const std::uint32_t mapped = virtual_size == 0 ? raw_size : std::min(virtual_size, raw_size);
    sections.push_back(Section{le32(s + 12), mapped, le32(s + 20)});
  }
  return ResourceReader(source, std::move(sections), root_rva);
}

std::optional<std::uint64_t> ResourceReader::file_offset(std::uint32_t rva,
                                                         std::uint32_t length) const {
  for (const Section& s : m_sections) {
    if (rva < s.virtual_address) continue;
    // Held in 64 bits so that adding a 32-bit length cannot wrap. For example, RVA 0x3010 in a
    // section at 0x3000 with raw pointer 0x1800 gives file offset 0x1810.
    const std::uint64_t inside = rva - s.virtual_address;
    // The range has to lie wholly within one section; one that runs over the end is not pieced
    // together from the next.
    if (inside + length > s.mapped_size) continue;
    const std::uint64_t offset = s.raw_pointer + inside;
    if (offset + length > m_source->size()) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

bool ResourceReader::read_rva(std::uint32_t rva, std::span<std::uint8_t> out) const {
  if (out.size() > 0xFFFFFFFFu) return false;
  auto offset = file_offset(rva, static_cast<std::uint32_t>(out.size()));
  return offset && m_source->read(*offset, out);
}

std::optional<std::vector<ResourceReader::DirEntry>> ResourceReader::directory(
    std::uint32_t offset) const {
  // Added in 64 bits so that a sum beyond the 32-bit address space is refused instead of wrapping
  // to a low address.
  const std::uint64_t rva = static_cast<std::uint64_t>(m_root_rva) + offset;
  if (rva + 16 > 0xFFFFFFFFu) return std::nullopt;
  std::array<std::uint8_t, 16> head{};
  if (!read_rva(static_cast<std::uint32_t>(rva), head)) return std::nullopt;
  const std::uint32_t count = static_cast<std::uint32_t>(le16(&head[12])) + le16(&head[14]);
  // An empty directory is a valid result, distinct from the empty optional that means it could not
  // be read.
  if (count == 0) return std::vector<DirEntry>{};
  // Two 16-bit counts give at most 131070 entries, or 1048560 bytes, so `count * 8` below fits in
  // 32 bits.
  if (count > kMaxDirEntries || rva + 16 + std::uint64_t{count} * 8 > 0xFFFFFFFFu) {
    return std::nullopt;
  }
  // Checked against the file before the buffer is made, so a forged count costs nothing.
  if (!file_offset(static_cast<std::uint32_t>(rva + 16), count * 8)) return std::nullopt;
  std::vector<std::uint8_t> raw(std::size_t{count} * 8);
  if (!read_rva(static_cast<std::uint32_t>(rva + 16), raw)) return std::nullopt;
  std::vector<DirEntry> entries(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    entries[i] = DirEntry{le32(&raw[i * 8]), le32(&raw[i * 8 + 4])};
  }
  return entries;
}

std::optional<std::vector<ResourceReader::DirEntry>> ResourceReader::type_directory(
    std::uint16_t type) const {
  auto root = directory(0);
  if (!root) return std::nullopt;
  for (const DirEntry& e : *root) {
    if ((e.name & kHighBit) != 0 || e.name != type) continue;
    if ((e.target & kHighBit) == 0) return std::nullopt;
    // With the flag cleared the target is an offset from the resource root: 0x80000120 leads to
    // the directory at 0x120.
    return directory(e.target & ~kHighBit);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ResourceReader::first_language_data(
    const DirEntry& name_entry, std::uint32_t max_bytes) const {
  if ((name_entry.target & kHighBit) == 0) return std::nullopt;
  auto languages = directory(name_entry.target & ~kHighBit);
  if (!languages || languages->empty()) return std::nullopt;
  // The first language listed is taken, whatever its id.
  const DirEntry& language = languages->front();
  if ((language.target & kHighBit) != 0) return std::nullopt;  // a fourth level: malformed

  const std::uint64_t entry_rva = static_cast<std::uint64_t>(m_root_rva) + language.target;
  if (entry_rva + 16 > 0xFFFFFFFFu) return std::nullopt;
  std::array<std::uint8_t, 16> data_entry{};
  if (!read_rva(static_cast<std::uint32_t>(entry_rva), data_entry)) return std::nullopt;
  const std::uint32_t data_rva = le32(&data_entry[0]);
  const std::uint32_t data_size = le32(&data_entry[4]);
  // The caller's cap and the range check after it both precede the allocation, so a huge stated
  // size reserves no memory.
  if (data_size == 0 || data_size > max_bytes) return std::nullopt;
  if (!file_offset(data_rva, data_size)) return std::nullopt;
  std::vector<std::uint8_t> data(data_size);
  if (!read_rva(data_rva, data)) return std::nullopt;
  return data;
}

std::optional<std::vector<GroupEntry>> ResourceReader::icon_group(std::uint32_t index) const {
  auto groups = type_directory(kTypeGroupIcon);
  if (!groups || index >= groups->size()) return std::nullopt;
  auto data = first_language_data((*groups)[index], kMaxGroupBytes);
  if (!data || data->size() < 6) return std::nullopt;
  const std::uint8_t* d = data->data();
  if (le16(d) != 0 || le16(d + 2) != 1) return std::nullopt;  // reserved 0, type 1 (icons)
  const std::uint16_t count = le16(d + 4);
  // A 6-byte header and 14 bytes per entry: three entries need 48 bytes. Bytes beyond that are
  // ignored.
  if (data->size() < 6 + std::size_t{count} * 14) return std::nullopt;
  std::vector<GroupEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = d + 6 + i * 14;
    GroupEntry& g = entries[i];
    // One byte cannot hold 256, so the format stores that side as 0.
    g.width = e[0] == 0 ? 256 : e[0];
    g.height = e[1] == 0 ? 256 : e[1];
    g.color_count = e[2];
    g.bit_count = le16(e + 6);
    g.bytes_in_res = le32(e + 8);
    g.id = le16(e + 12);
  }
  return entries;
}

std::optional<std::vector<std::uint8_t>> ResourceReader::icon_image(std::uint16_t id) const {
  auto icons = type_directory(kTypeIcon);
  if (!icons) return std::nullopt;
  // Ids are matched by value, not used as positions in the directory.
  for (const DirEntry& e : *icons) {
    if ((e.name & kHighBit) == 0 && e.name == id) {
      return first_language_data(e, kMaxIconImageBytes);
    }
  }
  return std::nullopt;
}

namespace {

// A group entry's depth: its bit count, or, when the entry leaves that 0, what its colour count
// implies.
std::uint16_t entry_bits(const GroupEntry& e) {
  if (e.bit_count != 0) return e.bit_count;
  // With neither field set the depth is 0, which ranks below every stated depth.
  if (e.color_count == 0) return 0;
  if (e.color_count <= 2) return 1;
  if (e.color_count <= 16) return 4;
  return 8;
}

}  // namespace

// Picks the size first and the depth second. For a request of 128, sides of 16, 48 and 256 settle
// on 48; if only the 256 exists, nothing fits and it is taken to be scaled down.
std::optional<std::size_t> choose_icon_entry(std::span<const GroupEntry> entries, std::int32_t size,
                                             std::uint16_t display_bits) {
  if (entries.empty()) return std::nullopt;
  const auto fits = [&](const GroupEntry& e) { return e.width <= size && e.height <= size; };
  const auto extent = [](const GroupEntry& e) { return std::uint32_t{e.width} + e.height; };

  // The size: the largest that does not exceed the request, else the smallest.
  bool any_fits = false;
  std::uint32_t best_extent = 0;
  for (const GroupEntry& e : entries) {
    if (fits(e) && (!any_fits || extent(e) > best_extent)) {
      any_fits = true;
      best_extent = extent(e);
    }
  }
  if (!any_fits) {
    best_extent = 0xFFFFFFFFu;
    for (const GroupEntry& e : entries) best_extent = std::min(best_extent, extent(e));
  }

  // The depth among the images of that size.
  std::optional<std::size_t> exact, deepest_below, shallowest;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const GroupEntry& e = entries[i];
    // Equal extents alone are not enough: at size 48, a 32 × 64 entry has the same extent, 96, as
    // a 48 × 48 one but does not fit.
    if (fits(e) != any_fits || extent(e) != best_extent) continue;
    const std::uint16_t bits = entry_bits(e);
    // Ties go to the earlier entry, here and in the strict comparisons below.
    if (bits == display_bits && !exact) exact = i;
    if (bits < display_bits && (!deepest_below || bits > entry_bits(entries[*deepest_below]))) {
      deepest_below = i;
    }
    if (!shallowest || bits < entry_bits(entries[*shallowest])) shallowest = i;
  }
  // With a 32-bit display, depths 4, 8 and 24 yield 24. The shallowest is reached only when each
  // candidate is deeper than the display: for 8 bits, 24 wins over 32.
  if (exact) return exact;
  if (deepest_below) return deepest_below;
  return shallowest;
}

}  // namespace games::pe
