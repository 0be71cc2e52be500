#pragma once
// The desktop capturer seam: one capturer per source kind lists the capturable screens or
// windows and captures one of them, one frame per request.
//
// A capturer belongs to the thread that made it: every call, and the frame callback, run on
// that thread. `capture_next_frame` captures once and delivers exactly one result to the
// callback before it returns. A temporary error means "no frame this time, ask again" (an
// unmapped or minimised window, a screen rectangle that is momentarily outside the root); a
// permanent error means the source is gone for good (a destroyed window, a removed monitor, a
// lost display connection) and asking again is pointless.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "screen/source_id.hpp"

namespace screen {

enum class CaptureResult { Success, ErrorTemporary, ErrorPermanent };

// One captured frame. `pixels` holds `height` rows of `stride` bytes from the top, four bytes
// per pixel in memory order blue, green, red, alpha (32-bit ARGB in libyuv's naming; the alpha
// byte is whatever the drawable holds, 0 for depth-24 windows). The view points into the
// capturer's own memory (for X, the shared-memory segment) and is valid only during the
// callback: copy what must outlive it.
struct DesktopFrame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::span<const std::uint8_t> pixels;
};

inline std::int32_t frame_width(const DesktopFrame& f) { return f.width; }
inline std::int32_t frame_height(const DesktopFrame& f) { return f.height; }
inline std::int32_t frame_stride(const DesktopFrame& f) { return f.stride; }
inline std::span<const std::uint8_t> frame_pixels(const DesktopFrame& f) { return f.pixels; }

// One entry of a capturer's source list. `id` is the number by which the capturer knows the
// source (for X: a monitor's name atom, a window's XID); `title` is valid UTF-8.
struct CaptureSource {
  std::uint64_t id = 0;
  std::string title;
  std::int64_t display_id = -1;  // not used by the listing or the capture thread
};

// `frame` is non-null exactly when `result` is Success.
using FrameCallback = std::function<void(CaptureResult result, const DesktopFrame* frame)>;

class Capturer {
 public:
  virtual ~Capturer() = default;
  // The current sources, in the capturer's own order; empty when none can be listed.
  virtual std::vector<CaptureSource> capture_sources() = 0;
  // Selects the source with `source.id` and starts capture. The capturer owns `callback` from
  // now on and destroys it with itself. False when the source is not (or no longer) there; the
  // frames of such a capture then fail permanently.
  virtual bool begin_capture(const CaptureSource& source, FrameCallback callback) = 0;
  // Captures once; the callback runs on this thread before the call returns. Does nothing
  // before begin_capture.
  virtual void capture_next_frame() = 0;
};

// A capturer of `kind`, or none when capture of that kind is not available (no display, or a
// display without the extensions the kind needs). `embed_cursor` draws the mouse cursor into
// the frames.
std::unique_ptr<Capturer> new_capturer(SourceKind kind, bool embed_cursor);

// How code that is tested through the seam obtains capturers.
using CapturerFactory = std::function<std::unique_ptr<Capturer>(SourceKind, bool)>;

}  // namespace screen
