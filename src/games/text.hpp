#pragma once
// Unicode case mapping for process names.

#include <string>
#include <string_view>

namespace games {

// Lower-cases valid UTF-8 text by the full Unicode rules (special casings such as U+0130 and
// the final sigma included), independent of the user's locale.
std::string lower_full(std::string_view text);

}  // namespace games
