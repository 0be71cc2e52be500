#pragma once
// I420 pictures and the native video source they are handed to.

#include <cstdint>
#include <vector>

namespace screen {

// An I420 buffer: the three planes in one allocation, each with its stride.
struct I420Buffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int stride_y = 0;
  int stride_u = 0;
  int stride_v = 0;
  std::vector<std::uint8_t> data;  // Y plane, then U, then V

  // Allocates a buffer of the given size and strides (contents undefined).
  static I420Buffer create(std::uint32_t width, std::uint32_t height, int stride_y, int stride_u,
                           int stride_v) {
    I420Buffer b{width, height, stride_y, stride_u, stride_v, {}};
    b.data.resize(b.y_size() + b.u_size() + b.v_size());
    return b;
  }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }
  std::size_t y_size() const { return static_cast<std::size_t>(stride_y) * height; }
  std::size_t u_size() const { return static_cast<std::size_t>(stride_u) * chroma_height(); }
  std::size_t v_size() const { return static_cast<std::size_t>(stride_v) * chroma_height(); }
  std::uint8_t* y() { return data.data(); }
  std::uint8_t* u() { return data.data() + y_size(); }
  std::uint8_t* v() { return data.data() + y_size() + u_size(); }
  const std::uint8_t* y() const { return data.data(); }
  const std::uint8_t* u() const { return data.data() + y_size(); }
  const std::uint8_t* v() const { return data.data() + y_size() + u_size(); }
};

struct VideoFrame {
  I420Buffer buffer;
  std::int64_t timestamp_us = 0;  // since capture began, monotonic clock
  int rotation = 0;
};

// The native video source of a share: announces a declared size, is flagged as screen content,
// sends black placeholder frames of the declared size every 100 ms until the first pushed frame.
// Shared between the capture thread (push_frame) and the media transport. Thread-safe.
class NativeVideoSource {
 public:
  virtual ~NativeVideoSource() = default;
  virtual void push_frame(VideoFrame frame) = 0;
};

}  // namespace screen
