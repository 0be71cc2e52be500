#pragma once
// Source ids as the page sees them: "screen:<n>" or "window:<n>" with n an unsigned 64-bit number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace screen {

enum class SourceKind { Screen, Window };

struct SourceRef {
  SourceKind kind;
  std::uint64_t id;
};

std::optional<SourceRef> parse_source_id(std::string_view text);

}  // namespace screen
