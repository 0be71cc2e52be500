#pragma once
// The embedded start page and its icon, stored brotli-compressed and decompressed when served.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct AssetEntry {
  std::string_view path;  // with a leading "/"
  std::span<const unsigned char> compressed;
};

// The table built into the program (generated from dist/).
const std::vector<AssetEntry>& embedded_assets();

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string content_type;
  std::vector<unsigned char> bytes;  // decompressed
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<AssetEntry> entries) : m_entries(std::move(entries)) {}

  // Looks up the path of an address of the built-in origin. The path is taken without a
  // trailing "/", an empty path means "index.html"; a path the table does not hold is tried
  // with ".html" appended, then with "/index.html", and last the start page answers.
  // None only when the table holds no start page, or an entry does not decompress.
  std::optional<ServedAsset> lookup(std::string_view path) const;

  const std::vector<AssetEntry>& entries() const { return m_entries; }

 private:
  const AssetEntry* find(std::string_view path) const;
  std::vector<AssetEntry> m_entries;
};

// The content type for a file name by its extension ("text/html", "image/png" …).
std::string content_type_for(std::string_view path);

// Decompresses one brotli stream; none when it is not a valid stream.
std::optional<std::vector<unsigned char>> brotli_decompress(std::span<const unsigned char> data);

}  // namespace config
