/*
 * Answers the screen-sharing commands without touching any capture code: listing gives an empty
 * array, starting and reading options give an error whatever the input, and stopping finishes at
 * once.
 */
#include "screen/commands.hpp"

// Placeholder bodies until screen sharing lands.
namespace screen {

core::Task<core::Result<core::Json>> screen_sources(std::optional<bool>) {
  co_return core::Json::array();
}

core::Task<core::Result<void>> screen_start(core::ApplicationHandle, ShareOptions) {
  co_return core::make_error("Screen sharing isn’t available in this build yet.");
}

core::Task<void> screen_stop(core::ApplicationHandle) { co_return; }

core::Result<ShareOptions> read_share_options(const core::Json& value) {
  return core::invalid_type(value, "struct ShareOptions");
}

}  // namespace screen
