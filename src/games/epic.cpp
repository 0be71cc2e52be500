/*
 * Builds a list of installed games from a folder of manifests and looks up process paths in it.
 * read_epic_manifests filters the files by extension and hands each text to parse_epic_manifest,
 * which stores the location in normalised form. match_epic_game relies on that form, since it
 * compares plain prefixes against a lower-cased path.
 */
#include "games/epic.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "games/file_text.hpp"
#include "games/utf8.hpp"

namespace games {
namespace {

// Counted in bytes on the location as written, before any mapping: a bare "C:\" has 3 and is
// refused.
constexpr std::size_t kMinInstallLocation = 4;

// The text after the last full stop of a file name; none when there is no full stop, or the only
// one is the name's first character.
std::optional<std::string_view> extension(std::string_view file_name) {
  // Without this test, ".." would yield an empty extension instead of none.
  if (file_name == "..") return std::nullopt;
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

}  // namespace

std::string normalise_install_location(std::string_view location) {
  std::string out(location);
  for (char& c : out) c = c == '\\' ? '/' : ascii_lower(c);
  // The closing slash makes the prefix end at a folder boundary: "/games/foo/" does not match
  // "/games/foobar/run". An empty location becomes "/".
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

std::optional<EpicGame> parse_epic_manifest(std::string_view text, const EpicSource& source) {
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  // Only an array lacking "games" rejects the manifest; a missing or non-array field lets it
  // through.
  if (auto cats = doc.find("AppCategories"); cats != doc.end() && cats->is_array()) {
    bool games = false;
    for (const auto& c : *cats)
      games = games || (c.is_string() && c.get_ref<const std::string&>() == "games");
    if (!games) return std::nullopt;
  }
  auto name = doc.find("DisplayName");
  auto location = doc.find("InstallLocation");
  if (name == doc.end() || !name->is_string()) return std::nullopt;
  if (location == doc.end() || !location->is_string()) return std::nullopt;
  const auto& where = location->get_ref<const std::string&>();
  if (where.size() < kMinInstallLocation) return std::nullopt;
  std::optional<std::string> mapped;
  if (source.map_location) mapped = source.map_location(where);
  // The mapped location is preferred; without a mapper, or when it gives none, the written one is
  // used.
  return EpicGame{normalise_install_location(mapped ? *mapped : where), name->get<std::string>()};
}

std::vector<EpicGame> read_epic_manifests(const EpicSource& source) {
  std::vector<EpicGame> games;
  std::error_code ec;
  std::filesystem::directory_iterator it(source.manifest_folder, ec), end;
  // A folder that cannot be opened gives an empty list, not an exception.
  if (ec) return games;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file_name = it->path().filename().native();
    auto ext = extension(file_name);
    if (!ext || !is_utf8(*ext) || *ext != "item") continue;
    auto text = read_file_text(it->path());
    if (!text) continue;
    if (auto game = parse_epic_manifest(*text, source)) games.push_back(std::move(*game));
  }
  return games;
}

std::optional<std::string> match_epic_game(const std::vector<EpicGame>& games,
                                           std::string_view path) {
  const std::string lower = ascii_lower(path);
  // The first match in list order wins, even if a later game has a longer, nested location.
  for (const auto& g : games)
    if (std::string_view(lower).substr(0, g.install_location.size()) == g.install_location)
      return g.display_name;
  return std::nullopt;
}

}  // namespace games
