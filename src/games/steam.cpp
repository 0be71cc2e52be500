/*
 * Names the program behind a path under steamapps/common from the manifests of that Steam library.
 * locate_steam_path yields two keys: the library folder as spelled in the path, which is opened as
 * a directory, and the install folder in lower case, which is looked up in the map from
 * read_steam_library. Both sides lower-case ASCII letters only, so they must keep using the same
 * function to meet. Nothing is cached or locked here.
 */
#include "games/steam.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "games/file_text.hpp"
#include "games/utf8.hpp"

namespace games {
namespace {

// Compared as whole names with an already lower-cased folder, so a new entry written with capitals
// would not match.
constexpr std::array<std::string_view, 8> kSteamToolFolders = {
    "steamworks shared",         "steamvr",
    "steam controller configs",  "wallpaper_engine",
    "lossless scaling",          "steamlinuxruntime",
    "steamlinuxruntime_soldier", "steamlinuxruntime_sniper"};

constexpr std::string_view kCommon = "/steamapps/common/";
constexpr std::size_t kSteamappsLength = 10;  // "/steamapps"

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

bool is_steam_tool_folder(std::string_view folder) {
  for (auto tool : kSteamToolFolders)
    if (folder == tool) return true;
  // A prefix test, so names with a version behind them, such as "proton 9.0", count as tools too.
  return starts_with(folder, "proton");
}

std::optional<std::uint32_t> parse_steam_appid(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from overflowing: 4294967295 passes,
    // 4294967296 is refused at its last digit.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<SteamManifest> parse_steam_manifest(std::string_view text) {
  std::optional<std::string> name, installdir;
  std::optional<std::uint32_t> appid;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Only the pieces between the first four quotation marks matter, so trimming the line and
    // dropping a carriage return cannot change the outcome.
    std::array<std::string_view, 4> pieces;
    std::size_t count = 0, start = 0;
    while (count < 4) {
      std::size_t q = line.find('"', start);
      if (q == std::string_view::npos) break;
      pieces[count++] = line.substr(start, q - start);
      start = q + 1;
    }
    // For a line holding "name" and "Foo" the pieces are the indent, name, the gap and Foo, hence
    // the indexes 1 and 3 below. Braces and lines with only a key end here.
    if (count < 4) continue;  // fewer than 5 pieces
    const std::string key = ascii_lower(pieces[1]);
    const std::string_view value = pieces[3];
    if (key == "name") {
      if (!name) name = std::string(value);
    } else if (key == "installdir") {
      if (!installdir) installdir = ascii_lower(value);
    } else if (key == "appid") {
      // A value that does not parse leaves appid empty, so a later appid line can still supply it.
      if (!appid) appid = parse_steam_appid(value);
    }
  }
  if (!name || !installdir || !appid) return std::nullopt;
  return SteamManifest{std::move(*installdir), SteamApp{std::move(*name), *appid}};
}

std::unordered_map<std::string, SteamApp> read_steam_library(const std::string& steamapps) {
  std::unordered_map<std::string, SteamApp> apps;
  std::error_code ec;
  std::filesystem::directory_iterator it(steamapps, ec), end;
  if (ec) return apps;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file_name = utf8_lossy(it->path().filename().native());
    if (!starts_with(file_name, "appmanifest_") || !ends_with(file_name, ".acf")) continue;
    auto text = read_file_text(it->path());
    if (!text) continue;
    auto manifest = parse_steam_manifest(*text);
    if (!manifest) continue;
    // When two manifests name the same folder, the one met later wins, and directory order is
    // unspecified.
    apps.insert_or_assign(std::move(manifest->installdir), std::move(manifest->app));
  }
  return apps;
}

std::optional<SteamLocation> locate_steam_path(std::string_view path) {
  const std::string lower = ascii_lower(path);
  const std::size_t at = lower.find(kCommon);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t begin = at + kCommon.size();
  const std::size_t slash = lower.find('/', begin);
  // ASCII lower-casing keeps every byte offset, so positions found in `lower` also cut `path`. For
  // "/g/steamapps/common/Foo/bin" the match is at 2, the folder begins at 20 with length 3, and
  // the library is the first 12 bytes, "/g/steamapps".
  const std::size_t length = (slash == std::string::npos ? lower.size() : slash) - begin;
  if (length == 0) return std::nullopt;
  SteamLocation where;
  where.folder_lower = lower.substr(begin, length);
  if (is_steam_tool_folder(where.folder_lower)) return std::nullopt;
  where.folder = std::string(path.substr(begin, length));
  where.library = std::string(path.substr(0, at + kSteamappsLength));
  return where;
}

// All or nothing: a read error or a single ill-formed UTF-8 sequence gives none, and
// read_steam_library then skips that manifest.
std::optional<std::string> read_file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace games
