// Outside bytes the detector reads from disk and /proc: Steam .acf manifests, Epic .item
// manifests, process names and paths.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "games/epic.hpp"
#include "games/icon_key.hpp"
#include "games/scan.hpp"
#include "games/steam.hpp"
#include "games/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Manifests are read only when they are valid UTF-8.
  if (games::is_utf8(bytes)) {
    if (auto m = games::parse_steam_manifest(bytes)) {
      if (!games::is_utf8(m->installdir) || !games::is_utf8(m->app.name)) __builtin_trap();
    }
    games::EpicSource source;
    if (auto g = games::parse_epic_manifest(bytes, source)) {
      if (g->install_location.empty() || g->install_location.back() != '/') __builtin_trap();
      (void)games::match_epic_game({*g}, bytes);
    }
  }
  (void)games::parse_steam_appid(bytes);
  (void)games::locate_steam_path(bytes);
  if (games::icon_key(bytes).size() != 16) __builtin_trap();
  const std::string text = games::utf8_lossy(bytes);
  if (!games::is_utf8(text)) __builtin_trap();
  games::ProcessInfo info{1, std::string(bytes), std::string(bytes)};
  auto process = games::make_running_process(info);
  if (!games::is_utf8(process.name) || !games::is_utf8(*process.path)) __builtin_trap();
  return 0;
}
