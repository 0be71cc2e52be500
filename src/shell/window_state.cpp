/*
 * Turns window states into JSON text and back, and moves that text to and from disk. Reading is
 * lenient: a bad entry is dropped on its own, and a bad optional field falls back to its default.
 * Writing goes through a temporary file, so the previous file stays in place until the new text is
 * complete.
 */
#include "shell/window_state.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

namespace shell {
namespace {

using Json = nlohmann::json;

// Sizes and positions beyond this are taken as damage, not as a window.
constexpr long kLimit = 1 << 20;

std::optional<int> read_int(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<long long>();
  // Checked while still a long long, before the narrowing to int. The limit itself, 1048576, is
  // accepted; 1048577 is not.
  if (v < -kLimit || v > kLimit) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> read_flag(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Width and height are required and must be above zero; without them the whole entry is dropped.
// The flags are optional, and their fallbacks match the defaults in WindowState.
std::optional<WindowState> read_state(const Json& o) {
  if (!o.is_object()) return std::nullopt;
  WindowState s;
  auto w = read_int(o, "width"), h = read_int(o, "height");
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  s.width = *w;
  s.height = *h;
  auto x = read_int(o, "x"), y = read_int(o, "y");
  // A position counts only as a pair: with x alone, has_position stays false and both stay 0.
  if (x && y) {
    s.x = *x;
    s.y = *y;
    s.has_position = true;
  }
  s.maximized = read_flag(o, "maximized").value_or(false);
  s.visible = read_flag(o, "visible").value_or(true);
  s.decorated = read_flag(o, "decorated").value_or(true);
  s.fullscreen = read_flag(o, "fullscreen").value_or(false);
  return s;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // check below covers it too.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return out;
  for (const auto& [label, value] : doc.items())
    if (auto s = read_state(value)) out.emplace(label, *s);
  return out;
}

std::string serialize_window_states(const WindowStates& states) {
  Json doc = Json::object();
  for (const auto& [label, s] : states) {
    Json o = {{"width", s.width},     {"height", s.height},       {"maximized", s.maximized},
              {"visible", s.visible}, {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
    // Left out when unknown, so that reading the text back gives has_position false again instead
    // of a window at 0, 0.
    if (s.has_position) {
      o["x"] = s.x;
      o["y"] = s.y;
    }
    doc[label] = std::move(o);
  }
  return doc.dump();
}

std::string window_state_path(std::string_view config_dir, std::string_view identifier) {
  return (std::filesystem::path(config_dir) / identifier / kWindowStateFile).string();
}

WindowStates load_window_states(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), {}};
  return parse_window_states(text);
}

bool save_window_states(const std::string& path, const WindowStates& states) {
  std::error_code ec;
  const std::filesystem::path target(path);
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return false;
  // Placed beside the target, so the rename stays within one folder.
  const auto tmp = target.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << serialize_window_states(states);
    // Flushed and checked before the rename, so a write that fails here, on a full disk for
    // instance, does not replace the old file. The block then closes the stream before the file is
    // renamed.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, target, ec);
  return !ec;
}

}  // namespace shell
