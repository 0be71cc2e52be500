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

// The kind ("screen" or "window", exactly), a colon, and an unsigned decimal number that fits in
// 64 bits (one optional leading "+", leading zeros allowed); none for anything else.
std::optional<SourceRef> parse_source_id(std::string_view text);

// "screen" or "window".
std::string_view kind_text(SourceKind kind);
// The id text the page receives: the kind's text, a colon and the number in plain decimal.
std::string format_source_id(SourceKind kind, std::uint64_t id);

}  // namespace screen
