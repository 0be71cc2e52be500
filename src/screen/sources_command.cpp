#include "screen/commands.hpp"

// Placeholder until capture sources land.
namespace screen {

core::Task<core::Result<core::Json>> screen_sources(std::optional<bool>) {
  co_return core::Json::array();
}

}  // namespace screen
