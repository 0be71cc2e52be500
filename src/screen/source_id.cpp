/*
 * Converts source ids between the page's text and a kind with a number. Formatted ids parse back
 * to the same values, but "screen:+007" is formatted as "screen:7".
 */
#include "screen/source_id.hpp"

namespace screen {

std::optional<SourceRef> parse_source_id(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, colon);
  std::string_view number = text.substr(colon + 1);
  SourceKind k;
  if (kind == "screen") {
    k = SourceKind::Screen;
  } else if (kind == "window") {
    k = SourceKind::Window;
  } else {
    return std::nullopt;
  }
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  // Catches "screen:" and "screen:+", which would otherwise pass as number 0.
  if (number.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. At
    // 1844674407370955161 a further 5 just fits, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return SourceRef{k, value};
}

std::string_view kind_text(SourceKind kind) {
  return kind == SourceKind::Screen ? "screen" : "window";
}

std::string format_source_id(SourceKind kind, std::uint64_t id) {
  std::string out(kind_text(kind));
  out.push_back(':');
  out += std::to_string(id);
  return out;
}

}  // namespace screen
