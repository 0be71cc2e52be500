#pragma once
// Reading the resource directory of a Windows executable: the icon groups (RT_GROUP_ICON) and
// the icon images (RT_ICON) they name. Every offset and size read from the file is checked
// against the file's size and the limits below before anything is read or allocated, and the
// directory is walked at its fixed depth of three levels only, so a directory that points back
// at itself cannot make a walk loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace games::pe {

// Random access to the bytes of one executable.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; false when the range lies outside the source or a read fails.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  std::uint64_t size() const override { return m_bytes.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> m_bytes;
};

// A regular file opened for reading. Anything else (a directory, a FIFO, a device) is refused
// at open, so a read can never wait on a writer.
class FileSource final : public ByteSource {
 public:
  static std::optional<FileSource> open(const std::string& path);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;
  std::uint64_t size() const override { return m_size; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  int m_fd;
  std::uint64_t m_size;
};

// One entry of an icon group: the image's size as the group states it (0 in the file means 256),
// its colour count and depth, its byte count and the id of its RT_ICON resource.
struct GroupEntry {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t color_count = 0;
  std::uint16_t bit_count = 0;
  std::uint32_t bytes_in_res = 0;
  std::uint16_t id = 0;
};

// No single resource this layer reads is larger.
inline constexpr std::uint32_t kMaxGroupBytes = 6 + 14 * 0xFFFF;
inline constexpr std::uint32_t kMaxIconImageBytes = 8u << 20;
// The loader refuses executables with more sections.
inline constexpr std::uint16_t kMaxSections = 96;

class ResourceReader {
 public:
  // None when `source` is not a PE32 or PE32+ executable with a resource directory.
  static std::optional<ResourceReader> open(const ByteSource& source);

  // The entries of the icon group at `index` in resource-directory order (named groups before
  // numbered ones, as the directory stores them), the first language of that group. None when
  // there is no such group or it is malformed; a group may have no entries.
  std::optional<std::vector<GroupEntry>> icon_group(std::uint32_t index) const;
  // The bytes of the RT_ICON resource with the numeric id `id` (its first language).
  std::optional<std::vector<std::uint8_t>> icon_image(std::uint16_t id) const;

 private:
  struct Section {
    std::uint32_t virtual_address;
    std::uint32_t mapped_size;
    std::uint32_t raw_pointer;
  };
  struct DirEntry {
    std::uint32_t name;
    std::uint32_t target;
  };

  ResourceReader(const ByteSource& source, std::vector<Section> sections, std::uint32_t root_rva)
      : m_source(&source), m_sections(std::move(sections)), m_root_rva(root_rva) {}

  std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t length) const;
  bool read_rva(std::uint32_t rva, std::span<std::uint8_t> out) const;
  std::optional<std::vector<DirEntry>> directory(std::uint32_t offset) const;
  std::optional<std::vector<DirEntry>> type_directory(std::uint16_t type) const;
  std::optional<std::vector<std::uint8_t>> first_language_data(const DirEntry& name_entry,
                                                               std::uint32_t max_bytes) const;

  const ByteSource* m_source;
  std::vector<Section> m_sections;
  std::uint32_t m_root_rva;
};

// The index in `entries` of the image the shell draws for `size` pixels on a display of
// `display_bits` bits per pixel: the largest image that does not exceed the size (the smallest
// one when all exceed it); among images of that size the one of the display's depth, else the
// deepest not deeper than the display, else the shallowest; the first of equals. None for no
// entries.
std::optional<std::size_t> choose_icon_entry(std::span<const GroupEntry> entries, std::int32_t size,
                                             std::uint16_t display_bits);

}  // namespace games::pe
