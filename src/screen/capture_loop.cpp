#include "screen/capture_loop.hpp"

#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "core/runtime.hpp"
#include "screen/i420.hpp"
#include "screen/running_share.hpp"

namespace screen {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotAvailable = "Screen capture isn’t available on this system.";
constexpr std::string_view kSourceGone = "That screen or window is gone.";

// The waiting side may already have given up; the loop then ends at its first look at the stop
// flag, which that side raised.
void report(std::promise<std::optional<std::string>>& sender, std::optional<std::string> message) {
  try {
    sender.set_value(std::move(message));
  } catch (const std::exception&) {
  }
}

std::uint32_t even_at_least_2(double v) {
  // Rounded half away from zero and held within the unsigned 32-bit range.
  double r = std::round(v);
  if (!(r > 0)) r = 0;
  if (r > 4294967295.0) r = 4294967295.0;
  auto n = static_cast<std::uint32_t>(r);
  return n < 3 ? 2 : (n & ~1u);
}

}  // namespace

Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
              std::uint32_t max_height) {
  double w = width, h = height;
  if (max_width != 0 && max_height != 0 && (width > max_width || height > max_height)) {
    const double s =
        std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
    w = width * s;
    h = height * s;
  }
  return {even_at_least_2(w), even_at_least_2(h)};
}

std::chrono::microseconds capture_interval(std::uint32_t fps) {
  if (fps == 0) fps = 1;
  if (fps > 120) fps = 120;
  if (fps < 2) return std::chrono::seconds(1);
  return std::chrono::microseconds(1'000'000 / fps);
}

void on_capture_frame(FrameCallbackState& state, CaptureResult result, const DesktopFrame* frame) {
  if (result == CaptureResult::ErrorPermanent) {
    state.capture_failed->store(true);
    return;
  }
  if (result != CaptureResult::Success || frame == nullptr) return;
  const std::int32_t w = frame->width;
  const std::int32_t h = frame->height;
  if (w < 2 || h < 2) return;
  // An odd last column or row is left out: I420 chroma covers 2 × 2 blocks.
  const auto cw = static_cast<std::uint32_t>(w) & ~1u;
  const auto ch = static_cast<std::uint32_t>(h) & ~1u;
  const int half = static_cast<int>(cw / 2);
  I420Buffer buffer = new_i420_buffer(cw, ch, static_cast<int>(cw), half, half);
  // Converted straight from the capturer's memory (the shared-memory segment for X).
  if (!convert_argb_to_i420(frame->pixels, frame->stride, buffer)) return;
  const Size out = fit_size(cw, ch, state.max_width, state.max_height);
  if (out.width != cw || out.height != ch) buffer = scale_i420(buffer, out.width, out.height);

  const auto elapsed = Clock::now() - state.start;
  std::int64_t timestamp_us = 0;
  if (elapsed.count() > 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    timestamp_us = secs.count() * 1'000'000 + rest.count() / 1'000;
  }
  state.video_source->push_frame(VideoFrame{std::move(buffer), timestamp_us, 0});
}

CaptureHooks default_capture_hooks() {
  CaptureHooks hooks;
  hooks.new_capturer = [](SourceKind kind, bool cursor) { return new_capturer(kind, cursor); };
  hooks.source_closed = [](core::ApplicationHandle app, std::shared_ptr<std::atomic<bool>> flag) {
    core::spawn(on_source_closed(std::move(app), std::move(flag)));
  };
  return hooks;
}

void capture_loop(CaptureStart start) { capture_loop(std::move(start), default_capture_hooks()); }

void capture_loop(CaptureStart start, CaptureHooks hooks) {
  std::unique_ptr<Capturer> capturer = hooks.new_capturer(start.kind, true);
  if (!capturer) {
    report(start.start_report, std::string(kNotAvailable));
    return;
  }
  std::optional<CaptureSource> entry;
  for (auto& s : capturer->capture_sources()) {
    if (s.id == start.source) {
      entry = std::move(s);
      break;
    }
  }
  if (!entry) {
    report(start.start_report, std::string(kSourceGone));
    return;
  }

  auto capture_failed = std::make_shared<std::atomic<bool>>(false);
  auto state = std::make_shared<FrameCallbackState>(
      FrameCallbackState{Clock::now(), std::move(start.video_source), capture_failed,
                         start.max_width, start.max_height});
  // The selection's own answer does not matter: a source that vanished in between shows up as
  // a permanent error on the first frame.
  (void)capturer->begin_capture(*entry, [state](CaptureResult result, const DesktopFrame* frame) {
    on_capture_frame(*state, result, frame);
  });
  state.reset();
  report(start.start_report, std::nullopt);

  const auto interval = capture_interval(start.fps);
  auto deadline = Clock::now();
  const auto& stop = *start.stop_flag;
  while (!stop.load()) {
    capturer->capture_next_frame();
    if (capture_failed->load()) {
      // Only the exchange that raises the flag starts the stop: a share that is already being
      // stopped gets no second one.
      if (!start.stop_flag->exchange(true)) hooks.source_closed(start.app, start.stop_flag);
      break;
    }
    deadline += interval;
    const auto now = Clock::now();
    if (deadline > now) {
      std::this_thread::sleep_until(deadline);
    } else {
      // Late: restart the schedule instead of capturing faster to catch up.
      deadline = now;
    }
  }
  // Destroying the capturer releases the callback state and the video source with it.
  capturer.reset();
}

}  // namespace screen
