// Where this system keeps the Epic Games Launcher's manifests.
//
// The launcher is a Windows program; here it runs in a Wine prefix. PROGRAMDATA, when set, names
// the program-data folder directly (used unchanged). When it is not set, "C:\ProgramData" is
// read through the default prefix of this user (WINEPREFIX, else ~/.wine), and the manifests'
// install locations (Windows paths inside that prefix) are mapped to real paths the same way,
// so that they compare with the real paths the process table reports for Wine programs.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "games/epic.hpp"
#include "games/procfs/wine_paths.hpp"
#include "games/scan.hpp"

namespace games {
namespace {

constexpr const char* kProgramDataVariable = "PROGRAMDATA";
constexpr const char* kDefaultProgramData = "C:\\ProgramData";

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

EpicSource epic_source_from_environment() {
  EpicSource source;
  std::filesystem::path base;
  if (auto programdata = env(kProgramDataVariable)) {
    base = std::string(*programdata);
  } else {
    const std::string prefix =
        wine_prefix_for(env("WINEPREFIX"), std::nullopt, env("HOME").value_or(""));
    base = map_windows_path(prefix, kDefaultProgramData).value_or(kDefaultProgramData);
    source.map_location = [prefix](std::string_view location) {
      return map_windows_path(prefix, location);
    };
  }
  source.manifest_folder = (base / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests").string();
  return source;
}

}  // namespace games
