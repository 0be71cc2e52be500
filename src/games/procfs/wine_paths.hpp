#pragma once
// Windows programs run here through Wine (or Proton): their paths are Windows paths inside a
// prefix whose dosdevices/ folder maps drive letters ("c:" -> ../drive_c, "z:" -> /).

#include <optional>
#include <string>
#include <string_view>

namespace games {

// wine, wine64, wine-preloader, wine64-preloader: the loaders that run a Windows program.
bool is_wine_loader(std::string_view file_name);

// Does `path` start with a drive letter, a colon and a separator ("C:\", "z:/")?
bool is_drive_path(std::string_view path);

// The real file behind a drive path inside `prefix`: the drive's dosdevices link resolved, then
// each component found as written or, like Wine does, by ASCII case-insensitive comparison.
// None when the drive is not mapped or a component does not exist.
std::optional<std::string> map_windows_path(const std::string& prefix, std::string_view path);

// The prefix a process with this environment uses: WINEPREFIX, else STEAM_COMPAT_DATA_PATH +
// "/pfx", else `home` + "/.wine". Empty values count as unset.
std::string wine_prefix_for(std::optional<std::string_view> wineprefix,
                            std::optional<std::string_view> steam_compat_data,
                            std::string_view home);

}  // namespace games
