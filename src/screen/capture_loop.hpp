#pragma once
// The capture thread of a share ("orbel-screen") and its frame pipeline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/application_handle.hpp"
#include "screen/capturer.hpp"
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

// What capture_loop reaches outside itself, replaceable for tests of the loop's logic.
struct CaptureHooks {
  // Makes the capturer (default: new_capturer).
  CapturerFactory new_capturer;
  // Starts the source-closed stop without waiting for it (default: core::spawn of
  // on_source_closed). Called at most once, only when the loop's own exchange raised the flag.
  std::function<void(core::ApplicationHandle, std::shared_ptr<std::atomic<bool>>)> source_closed;
};
CaptureHooks default_capture_hooks();
void capture_loop(CaptureStart start, CaptureHooks hooks);

// The pause between capture requests for `fps` frames per second: 0 counts as 1 and values
// above 120 as 120; below 2 one second, otherwise floor(1,000,000 / fps) microseconds.
std::chrono::microseconds capture_interval(std::uint32_t fps);

// What the frame callback of a share's capturer works with. Owned by the capturer.
struct FrameCallbackState {
  std::chrono::steady_clock::time_point start;  // the timestamps' zero
  std::shared_ptr<NativeVideoSource> video_source;
  std::shared_ptr<std::atomic<bool>> capture_failed;
  std::uint32_t max_width = 0;   // 0: no limit
  std::uint32_t max_height = 0;  // 0: no limit
};

// The frame callback: a temporary error passes; a permanent one sets capture_failed; a frame of
// at least 2 × 2 is cropped to even sides, converted to I420, scaled down with fit_size when it
// exceeds the limit, stamped with the time since `start` and pushed to the video source.
void on_capture_frame(FrameCallbackState& state, CaptureResult result, const DesktopFrame* frame);

// Fits (width, height) inside (max_width, max_height) keeping the aspect ratio; 0 means no limit.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
              std::uint32_t max_height);

}  // namespace screen
