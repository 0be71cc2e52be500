#pragma once
// The list of screens and windows the page can share ("screen_sources").

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/capturer.hpp"

namespace screen {

// One listed source; the JSON object's keys are in this order.
struct ScreenSource {
  std::string id;    // source id text, for example "screen:354"
  std::string kind;  // "screen" or "window"
  std::string title;
  std::optional<std::string> thumb;  // data URL of the JPEG thumbnail
  bool operator==(const ScreenSource&) const = default;
};

nlohmann::ordered_json to_json(const ScreenSource& source);

// All screens, then all windows, each kind in its capturer's order. Blocks: up to about 0.7 s
// per source while its thumbnail is awaited (when `thumbs`). Never fails; what cannot be listed
// is left out.
std::vector<ScreenSource> list_sources(bool thumbs);
std::vector<ScreenSource> list_sources(bool thumbs, const CapturerFactory& new_capturer);

// True when `title` is empty or holds nothing but Unicode white space (invalid UTF-8 bytes
// count as content).
bool is_blank_title(std::string_view title);

}  // namespace screen
