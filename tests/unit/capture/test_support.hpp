/*
 * Lets the capture tests inspect what the module produces without a real video track or browser.
 * Frames pushed from the capture thread are reduced to their size, timing and centre colour, then
 * stored under a mutex, so a test can wait for a number of them or take a copy. Thumbnails go the
 * other way round: the data URL is decoded to RGB pixels, which are then compared with a
 * tolerance.
 */
#pragma once
// Helpers shared by the capture tests: a video source that records what it is given, and a
// JPEG decoder to read thumbnails back.

#include <jpeglib.h>

#include <chrono>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "screen/video_frame.hpp"

namespace screen::testing {

struct PushedFrame {
  std::uint32_t width;
  std::uint32_t height;
  std::int64_t timestamp_us;
  int rotation;
  std::uint8_t y, u, v;  // the centre sample of each plane
  std::chrono::steady_clock::time_point received;
};

class RecordingVideoSource : public NativeVideoSource {
 public:
  void push_frame(VideoFrame frame) override {
    const auto& b = frame.buffer;
    // The chroma planes have half the resolution each way. For 100x50 the luma sample is at column
    // 50, row 25, and the chroma samples at column 25, row 12. The frame must not be empty, or
    // these reads leave the planes.
    const std::size_t cx = b.width / 2, cy = b.height / 2;
    PushedFrame p{b.width,
                  b.height,
                  frame.timestamp_us,
                  frame.rotation,
                  b.y()[cy * b.stride_y + cx],
                  b.u()[cy / 2 * b.stride_u + cx / 2],
                  b.v()[cy / 2 * b.stride_v + cx / 2],
                  std::chrono::steady_clock::now()};
    {
      std::lock_guard lock(m_mutex);
      m_frames.push_back(p);
    }
    m_cv.notify_all();
  }
  // Waits until at least `n` frames arrived or `timeout` passed; returns what arrived.
  std::vector<PushedFrame> wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping too, so frames that came earlier count and a
    // spurious wake-up does not end the wait.
    m_cv.wait_for(lock, timeout, [&] { return m_frames.size() >= n; });
    return m_frames;
  }
  std::vector<PushedFrame> frames() {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<PushedFrame> m_frames;
};

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  // The pixel at (x, y) as 0xRRGGBB.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
};

// The manager must stay the first member, because decode_fail turns libjpeg's pointer to it back
// into a DecodeError.
struct DecodeError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// libjpeg does not expect error_exit to return, and its default ends the process. The jump goes
// back to decode_jpeg instead.
inline void decode_fail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1);
}

inline std::optional<DecodedImage> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  jpeg_decompress_struct cinfo{};
  DecodeError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = decode_fail;
  // The pointer is set before setjmp and not changed afterwards, so it is still valid to read
  // after a jump, and both exits can delete it.
  DecodedImage* out = new DecodedImage;
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    delete out;
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Must follow jpeg_read_header, which sets the default output colour space, and precede
  // jpeg_start_decompress, which uses it.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // libjpeg advances output_scanline as it reads, so each row lands directly after the previous
    // one.
    JSAMPROW row =
        out->rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out->width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  DecodedImage result = std::move(*out);
  delete out;
  return result;
}

// Decodes a "data:image/jpeg;base64," URL.
inline std::optional<DecodedImage> decode_data_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  auto bytes = core::base64_decode(std::string_view(url).substr(prefix.size()));
  if (!bytes) return std::nullopt;
  return decode_jpeg(*bytes);
}

// True when each channel of a and b (0xRRGGBB) differs by at most `tolerance`.
inline bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance = 12) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int ca = (a >> shift) & 0xff, cb = (b >> shift) & 0xff;
    if (ca - cb > tolerance || cb - ca > tolerance) return false;
  }
  return true;
}

}  // namespace screen::testing
