#pragma once
// The screen-sharing commands the shell calls. All run as tasks on the shared runtime.

#include <optional>

#include "core/application_handle.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "screen/share_options.hpp"

namespace screen {

// "screen_sources": the list of screens and windows (with thumbnails unless `thumbs` is false).
// Each record keeps its field order (id, kind, title, thumb).
core::Task<core::Result<nlohmann::ordered_json>> screen_sources(std::optional<bool> thumbs);
// "screen_start": null once the share is live, or the share's error text.
core::Task<core::Result<void>> screen_start(core::ApplicationHandle app, ShareOptions opts);
// "screen_stop": stops the running share, if any, with the reason "stopped". Never fails.
core::Task<void> screen_stop(core::ApplicationHandle app);

}  // namespace screen
