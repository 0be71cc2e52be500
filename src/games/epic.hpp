#pragma once
// Epic Games Launcher manifests: one JSON "*.item" file per installed item; a process whose
// executable lies inside a game's install location is named after it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace games {

inline constexpr std::chrono::seconds kEpicCacheAge{300};

struct EpicGame {
  std::string install_location;  // slashes, ASCII-lower-cased, ending in '/'
  std::string display_name;
};

// Where the manifests are and how their install locations become paths of this system.
struct EpicSource {
  std::string manifest_folder;
  // Turns a manifest's InstallLocation into the form the process table reports; none keeps
  // the location as written.
  std::function<std::optional<std::string>(std::string_view)> map_location;
};

// The manifest folder of this system's environment, read anew on each call.
EpicSource epic_source_from_environment();

// Reads the manifest folder; what cannot be read is left out. Listing order is kept.
std::vector<EpicGame> read_epic_manifests(const EpicSource& source);

// One manifest's text: the game it names, or none when it is no usable game manifest.
std::optional<EpicGame> parse_epic_manifest(std::string_view text, const EpicSource& source);

// The install location as the list keeps it.
std::string normalise_install_location(std::string_view location);

// The display name of the first game whose install location starts the lower-cased path.
std::optional<std::string> match_epic_game(const std::vector<EpicGame>& games,
                                           std::string_view path);

}  // namespace games
