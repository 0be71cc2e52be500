#pragma once
// The capture thread of a share ("orbel-screen") and its frame pipeline.

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/application_handle.hpp"
#include "screen/source_id.hpp"
#include "screen/video_frame.hpp"

namespace screen {

// The start record; everything is moved into the thread.
struct CaptureStart {
  core::ApplicationHandle app;  // used only to start the source-closed stop
  SourceKind kind = SourceKind::Screen;
  std::uint64_t source = 0;
  std::uint32_t fps = 30;
  std::uint32_t max_width = 0;   // 0: no limit
  std::uint32_t max_height = 0;  // 0: no limit
  std::shared_ptr<NativeVideoSource> video_source;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  // Exactly one message: none once capture has begun, or the error text.
  std::promise<std::optional<std::string>> start_report;
};

// The thread body. Sends one start report, then captures until the stop flag is raised or the
// source is lost for good (then it starts on_source_closed itself).
void capture_loop(CaptureStart start);

// Fits (width, height) inside (max_width, max_height) keeping the aspect ratio; 0 means no limit.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
              std::uint32_t max_height);

}  // namespace screen
