#pragma once
// The native video source on GStreamer: feeds the share's appsrc with I420 frames.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "screen/video_frame.hpp"

typedef struct _GstElement GstElement;

namespace screen::gst {

// Announces a declared size and is screen content. Until the first pushed frame it sends black
// placeholder frames of the declared size every 100 ms, once attached to an encoder. Frames
// pushed before attach() or after detach() are dropped. Thread-safe.
class GstVideoSource : public NativeVideoSource {
 public:
  // A declared height of 0 (a width limit alone) announces a 16:9 height for that width.
  GstVideoSource(std::uint32_t width, std::uint32_t height);
  ~GstVideoSource() override;
  GstVideoSource(const GstVideoSource&) = delete;
  GstVideoSource& operator=(const GstVideoSource&) = delete;

  std::uint32_t width() const { return m_width; }
  std::uint32_t height() const { return m_height; }
  static constexpr bool is_screen_content() { return true; }

  // Begins feeding `appsrc` (an appsrc in a pipeline whose clock gives the timestamps) at
  // `fps` frames per second as announced in the caps.
  void attach(GstElement* appsrc, std::uint32_t fps);
  // Stops feeding; waits for the placeholder thread to end.
  void detach();

  void push_frame(VideoFrame frame) override;

 private:
  void placeholder_loop();
  // Pushes one frame with presentation time `pts_ns`; changes the caps when its size differs.
  void push_locked(const I420Buffer& buffer, std::uint64_t pts_ns, std::uint64_t duration_ns);
  std::uint64_t running_time_locked() const;

  const std::uint32_t m_width;
  const std::uint32_t m_height;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  GstElement* m_appsrc = nullptr;  // owned reference while attached
  std::uint32_t m_fps = 30;
  std::uint32_t m_caps_width = 0;
  std::uint32_t m_caps_height = 0;
  bool m_have_real = false;
  bool m_have_offset = false;
  std::int64_t m_offset_ns = 0;  // running time minus capture timestamp, fixed at the first frame
  std::uint64_t m_last_pts = 0;
  bool m_any_pushed = false;
  std::thread m_placeholder;
};

}  // namespace screen::gst
