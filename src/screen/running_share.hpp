#pragma once
// Ending a share: stop_share, on_source_closed and the screen event.

#include <atomic>
#include <memory>
#include <string>

#include "core/application_handle.hpp"
#include "core/runtime.hpp"

namespace screen {

// A task started by the capture thread when the source is lost for good: stops the share that
// holds `stop_flag` with the reason "source-closed".
core::Task<void> on_source_closed(core::ApplicationHandle app,
                                  std::shared_ptr<std::atomic<bool>> stop_flag);

}  // namespace screen
