/*
 * Turns captured I420 frames into timestamped buffers for an appsrc. attach() references the
 * appsrc, sets caps of the declared size and, while no captured frame has been accepted, pushes a
 * black frame and starts a thread that repeats it. The first accepted push_frame ends that
 * thread's loop. Both paths go through push_locked with m_mutex held, which keeps timestamps
 * rising and caps equal to the frame size. detach() drops the reference and joins the thread.
 */
#include "screen/gst/video_source.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "screen/gst/gst_support.hpp"

namespace screen::gst {
namespace {

constexpr auto kPlaceholderInterval = std::chrono::milliseconds(100);

// Clearing the low bit makes the side even, as I420 halves both chroma dimensions; both clamp
// bounds are even too. 1081 gives 1080, and 1 gives 0, then 2.
std::uint32_t even_at_least_2(std::uint64_t v) {
  v &= ~std::uint64_t{1};
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 2, 16384));
}

GstCaps* i420_caps(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                             static_cast<int>(w), "height", G_TYPE_INT, static_cast<int>(h),
                             "framerate", GST_TYPE_FRACTION, static_cast<int>(fps), 1,
                             "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
}

I420Buffer black_frame(std::uint32_t w, std::uint32_t h) {
  auto b = I420Buffer::create(w, h, static_cast<int>(w), static_cast<int>((w + 1) / 2),
                              static_cast<int>((w + 1) / 2));
  std::memset(b.y(), 16, b.y_size());
  // One call fills both chroma planes, which relies on V lying directly behind U in the buffer.
  std::memset(b.u(), 128, b.u_size() + b.v_size());
  return b;
}

}  // namespace

// The missing height is computed in 64 bits so that the product cannot overflow: width 1300 gives
// 731, then 730 after rounding to even.
GstVideoSource::GstVideoSource(std::uint32_t width, std::uint32_t height)
    : m_width(even_at_least_2(width)),
      m_height(even_at_least_2(height != 0 ? height : std::uint64_t{width} * 9 / 16)) {
  ensure_gst();
}

GstVideoSource::~GstVideoSource() { detach(); }

void GstVideoSource::attach(GstElement* appsrc, std::uint32_t fps) {
  // Must come before the lock, which detach() takes itself, and before m_placeholder is assigned,
  // because assigning to a joinable std::thread terminates the process.
  detach();
  std::lock_guard lock(m_mutex);
  m_appsrc = GST_ELEMENT(gst_object_ref(appsrc));
  m_fps = std::max<std::uint32_t>(fps, 1);
  m_caps_width = m_width;
  m_caps_height = m_height;
  GstCaps* caps = i420_caps(m_width, m_height, m_fps);
  gst_app_src_set_caps(GST_APP_SRC(m_appsrc), caps);
  gst_caps_unref(caps);
  // Another appsrc can have another running time, so the offset is measured again and m_last_pts
  // no longer counts.
  m_have_offset = false;
  m_any_pushed = false;
  if (!m_have_real) {
    // The first frame the encoder sees has the declared size, whatever capture delivers next.
    push_locked(black_frame(m_width, m_height), running_time_locked(), 100 * GST_MSECOND);
    m_placeholder = std::thread([this] { placeholder_loop(); });
  }
}

void GstVideoSource::detach() {
  std::thread placeholder;
  {
    std::lock_guard lock(m_mutex);
    if (m_appsrc) gst_object_unref(m_appsrc);
    m_appsrc = nullptr;
    // The thread is moved out here and joined after the lock is released: placeholder_loop needs
    // m_mutex to wake and see the null m_appsrc, so joining under the lock would deadlock.
    placeholder = std::move(m_placeholder);
  }
  m_wake.notify_all();
  if (placeholder.joinable()) placeholder.join();
}

std::uint64_t GstVideoSource::running_time_locked() const {
  GstClock* clock = gst_element_get_clock(m_appsrc);
  if (!clock) return 0;
  GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  GstClockTime base = gst_element_get_base_time(m_appsrc);
  // The comparison keeps the unsigned subtraction from wrapping when the clock has not passed the
  // base time.
  return now > base ? now - base : 0;
}

void GstVideoSource::placeholder_loop() {
  const I420Buffer black = black_frame(m_width, m_height);
  std::unique_lock lock(m_mutex);
  for (;;) {
    // A timeout with the predicate still false sends the next black frame; detach() or the first
    // captured frame ends the wait early.
    m_wake.wait_for(lock, kPlaceholderInterval, [this] { return !m_appsrc || m_have_real; });
    if (!m_appsrc || m_have_real) break;
    push_locked(black, running_time_locked(), 100 * GST_MSECOND);
  }
}

void GstVideoSource::push_frame(VideoFrame frame) {
  if (frame.buffer.width < 2 || frame.buffer.height < 2) return;
  std::unique_lock lock(m_mutex);
  if (!m_appsrc) return;
  const bool first = !m_have_real;
  m_have_real = true;
  const std::int64_t ts_ns = frame.timestamp_us * 1000;
  if (!m_have_offset) {
    // Maps capture time to running time. A first frame stamped 40,000 µs at running time 1,000 ms
    // gives an offset of 960 ms, so a frame stamped 73,000 µs is presented at 1,033 ms.
    m_offset_ns = static_cast<std::int64_t>(running_time_locked()) - ts_ns;
    m_have_offset = true;
  }
  std::int64_t pts = ts_ns + m_offset_ns;
  push_locked(frame.buffer, static_cast<std::uint64_t>(std::max<std::int64_t>(pts, 0)),
              GST_SECOND / m_fps);
  lock.unlock();
  if (first) m_wake.notify_all();
}

void GstVideoSource::push_locked(const I420Buffer& src, std::uint64_t pts_ns,
                                 std::uint64_t duration_ns) {
  // Timestamps stay strictly increasing across placeholders and captured frames.
  if (m_any_pushed && pts_ns <= m_last_pts) pts_ns = m_last_pts + 1;
  m_last_pts = pts_ns;
  m_any_pushed = true;

  if (src.width != m_caps_width || src.height != m_caps_height) {
    // A new size reconfigures the encoder; the connection keeps its RTP caps.
    GstCaps* caps = i420_caps(src.width, src.height, m_fps);
    gst_app_src_set_caps(GST_APP_SRC(m_appsrc), caps);
    gst_caps_unref(caps);
    m_caps_width = src.width;
    m_caps_height = src.height;
  }
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, src.width, src.height);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  if (!buffer) return;
  GstVideoFrame vf;
  if (!gst_video_frame_map(&vf, &info, buffer, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return;
  }
  const std::uint8_t* planes[3] = {src.y(), src.u(), src.v()};
  const int strides[3] = {src.stride_y, src.stride_u, src.stride_v};
  for (int p = 0; p < 3; ++p) {
    auto* dst = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
    const int dst_stride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
    const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&vf, p);
    // An I420 sample is one byte, so the component width is also the byte count. Rows are copied
    // singly because the two strides may differ.
    const int row_bytes = GST_VIDEO_FRAME_COMP_WIDTH(&vf, p);
    for (int r = 0; r < rows; ++r) {
      std::memcpy(dst + static_cast<std::size_t>(r) * dst_stride,
                  planes[p] + static_cast<std::size_t>(r) * strides[p], row_bytes);
    }
  }
  gst_video_frame_unmap(&vf);
  GST_BUFFER_PTS(buffer) = pts_ns;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = duration_ns;
  // The push takes ownership of the buffer, so it is not unreferenced here.
  gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer);
}

}  // namespace screen::gst
