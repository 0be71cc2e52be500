#pragma once
// Steam libraries: a process running from <library>/steamapps/common/<folder>/ is named from the
// library's appmanifest_*.acf files, read at most once per 300 s per library.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace games {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kSteamCacheAge{300};

struct SteamApp {
  std::string name;
  std::uint32_t appid = 0;
};

struct SteamLibrary {
  std::unordered_map<std::string, SteamApp> apps;  // by install folder, ASCII-lower-cased
  SteadyTime loaded_at{};
};

// Library folder (".../steamapps", spelled as in the process path) to what was read there.
using SteamLibraries = std::unordered_map<std::string, SteamLibrary>;

// The manifest's first "name", "installdir" (ASCII-lower-cased) and valid "appid", at any depth;
// none unless all three are present.
struct SteamManifest {
  std::string installdir;
  SteamApp app;
};
std::optional<SteamManifest> parse_steam_manifest(std::string_view text);

// A decimal u32 with an optional leading '+'.
std::optional<std::uint32_t> parse_steam_appid(std::string_view text);

// Reads every appmanifest_*.acf of a steamapps folder; what cannot be read is left out.
std::unordered_map<std::string, SteamApp> read_steam_library(const std::string& steamapps);

// Is `folder` (lower-cased) a Steam tool rather than a game?
bool is_steam_tool_folder(std::string_view folder);

struct SteamMatch {
  std::string name;
  std::optional<std::uint32_t> appid;
};

// Names a process from its normalised executable path (slashes, case kept). `now` is asked for
// the time only when a library has to be (re)read or its age checked.
template <class Now>
std::optional<SteamMatch> steam_candidate(SteamLibraries& libraries, std::string_view path,
                                          Now&& now);

// Implementation details of steam_candidate, exposed for the template.
struct SteamLocation {
  std::string folder_lower;  // the install folder, lower-cased
  std::string folder;        // the install folder as spelled in the path
  std::string library;       // the path up to and including "/steamapps"
};
std::optional<SteamLocation> locate_steam_path(std::string_view path);

template <class Now>
std::optional<SteamMatch> steam_candidate(SteamLibraries& libraries, std::string_view path,
                                          Now&& now) {
  auto where = locate_steam_path(path);
  if (!where) return std::nullopt;
  auto it = libraries.find(where->library);
  if (it == libraries.end() || now() - it->second.loaded_at >= kSteamCacheAge) {
    SteamLibrary library;
    library.apps = read_steam_library(where->library);
    library.loaded_at = now();
    it = libraries.insert_or_assign(where->library, std::move(library)).first;
  }
  auto app = it->second.apps.find(where->folder_lower);
  if (app == it->second.apps.end()) return SteamMatch{std::move(where->folder), std::nullopt};
  return SteamMatch{app->second.name, app->second.appid};
}

}  // namespace games
