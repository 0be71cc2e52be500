#include "screen/commands.hpp"
#include "screen/running_share.hpp"

// Placeholders until screen sharing lands.
namespace screen {

core::Task<core::Result<void>> screen_start(core::ApplicationHandle, ShareOptions) {
  co_return core::make_error("Screen sharing isn’t available in this build yet.");
}

core::Task<void> screen_stop(core::ApplicationHandle) { co_return; }

core::Task<void> on_source_closed(core::ApplicationHandle, std::shared_ptr<std::atomic<bool>>) {
  co_return;
}

}  // namespace screen
