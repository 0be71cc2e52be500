#pragma once
// The saved state of the application's windows (".window-state.json" in the user's config
// folder for the application identifier): size, position, maximised, visible, decorations and
// full screen, keyed by window label. A missing or unreadable file means defaults.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0;  // inner size in logical pixels; 0 = not known
  int height = 0;
  int x = 0;  // position of the window's frame
  int y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// Reads the file's text; entries that do not read are left out, text that is not a JSON
// object gives an empty map. Never fails.
WindowStates parse_window_states(std::string_view text);
std::string serialize_window_states(const WindowStates& states);

// The file's path for `identifier` under the user's config folder.
std::string window_state_path(std::string_view config_dir, std::string_view identifier);
// Loads the file (empty map when missing or unreadable).
WindowStates load_window_states(const std::string& path);
// Writes the file atomically (a temporary file renamed over it), creating its folder; false on
// failure.
bool save_window_states(const std::string& path, const WindowStates& states);

}  // namespace shell
