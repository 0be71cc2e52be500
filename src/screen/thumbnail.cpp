/*
 * Turns a captured frame into a small JPEG data URL and passes the sampled pixels from the capture
 * callback to the waiting loop. on_thumbnail_frame samples and sends; the receiver takes the
 * message and calls thumbnail_data_url, which checks the sizes, encodes and adds the Base64. The
 * pixels are copied out of the frame during the callback, so nothing here refers to the frame
 * afterwards.
 */
#include "screen/thumbnail.hpp"

// jpeglib.h needs the standard types declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "core/base64.hpp"

namespace screen {

ThumbSize thumbnail_size(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t tw = w < kThumbnailMaxWidth ? w : kThumbnailMaxWidth;
  // Widened to 64 bits before multiplying. 1920 × 1080 gives 1080 * 320 / 1920 = 180; a 4000 × 5
  // strip gives 0, raised to 1 below.
  std::uint64_t th = static_cast<std::uint64_t>(h) * tw / w;
  if (th == 0) th = 1;
  return {tw, static_cast<std::uint32_t>(th)};
}

std::optional<ThumbnailMessage> sample_thumbnail(const DesktopFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(frame.width);
  const auto h = static_cast<std::uint32_t>(frame.height);
  const ThumbSize size = thumbnail_size(w, h);
  ThumbnailMessage out{size.width, size.height, {}};
  // Filled with zeros, so a pixel skipped below stays black.
  out.rgb.assign(static_cast<std::size_t>(size.width) * size.height * 3, 0);
  const std::uint64_t stride = frame.stride < 0 ? 0 : static_cast<std::uint64_t>(frame.stride);
  const std::uint64_t available = frame.pixels.size();
  std::uint8_t* dst = out.rgb.data();
  for (std::uint32_t y = 0; y < size.height; ++y) {
    // Maps each target row to a source row, rounding down: with 1080 rows onto 180, row 179 reads
    // row 1074. The result is always below h, because y is below size.height.
    const std::uint64_t sy = static_cast<std::uint64_t>(y) * h / size.height;
    for (std::uint32_t x = 0; x < size.width; ++x, dst += 3) {
      const std::uint64_t sx = static_cast<std::uint64_t>(x) * w / size.width;
      const std::uint64_t offset = sy * stride + sx * 4;
      // Three bytes are read per pixel, blue first, and written red first. The fourth byte is not
      // needed, so the last pixel may lack it.
      if (offset + 2 < available) {
        dst[0] = frame.pixels[offset + 2];
        dst[1] = frame.pixels[offset + 1];
        dst[2] = frame.pixels[offset];
      }
    }
  }
  return out;
}

namespace {

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back to
// the encoder's set-up point. Only trivially destructible objects live between the two.
struct JpegError {
  // Must stay the first member: jpeg_fail casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr.
void jpeg_silent(j_common_ptr, int) {}

// Returns the malloc'd JPEG in *out (the caller frees it), or false.
bool compress(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
              unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  // Fills in all the default handlers, so the two replacements have to come after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_silent;
  // Set before jpeg_create_compress, so that a failure there lands here too. Destroying is then
  // still valid because cinfo starts zeroed.
  if (setjmp(err.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With *out null and the size 0, libjpeg allocates the output buffer itself and enlarges it as
  // needed.
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and include a quality, so this call sits between the two
  // settings.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                     std::uint32_t width, std::uint32_t height,
                                                     int quality) {
  // JPEG sides are 16-bit.
  if (width == 0 || height == 0 || width > 65500 || height > 65500) return std::nullopt;
  // Divides rather than multiplies, so large sides cannot overflow: 320 × 180 needs 172800 bytes,
  // and 172800 / 3 / 320 = 180.
  if (rgb.size() / 3 / width < height) return std::nullopt;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const bool ok = compress(rgb.data(), width, height, quality, &buf, &size);
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(buf, &std::free);
  if (!ok || buf == nullptr) return std::nullopt;
  return std::vector<std::uint8_t>(buf, buf + size);
}

std::optional<std::string> thumbnail_data_url(const ThumbnailMessage& thumb) {
  const std::uint64_t needed = static_cast<std::uint64_t>(thumb.width) * thumb.height * 3;
  // Dividing back detects a product that wrapped past 64 bits. A zero width skips this test and is
  // refused by encode_jpeg.
  if (thumb.width != 0 && needed / thumb.width / 3 != thumb.height) return std::nullopt;
  if (needed > thumb.rgb.size()) return std::nullopt;
  auto jpeg = encode_jpeg(thumb.rgb, thumb.width, thumb.height, kThumbnailJpegQuality);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + core::base64_encode(*jpeg);
}

bool ThumbnailChannel::send(ThumbnailMessage message) {
  {
    std::lock_guard lock(m_mutex);
    if (m_receiver_gone) return false;
    // The channel holds one message: a newer frame replaces one not yet received.
    m_message = std::move(message);
  }
  m_cv.notify_one();
  return true;
}

std::optional<ThumbnailMessage> ThumbnailChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // The condition is tested before waiting, so a message sent earlier is returned at once and its
  // notification need not be seen.
  m_cv.wait_for(lock, timeout, [this] { return m_message.has_value(); });
  std::optional<ThumbnailMessage> out = std::move(m_message);
  // A moved-from optional still counts as holding a value; without the reset the next call would
  // return an emptied message.
  m_message.reset();
  return out;
}

void ThumbnailChannel::close_receiver() {
  std::lock_guard lock(m_mutex);
  m_receiver_gone = true;
  m_message.reset();
}

void on_thumbnail_frame(ThumbnailChannel& channel, CaptureResult result,
                        const DesktopFrame* frame) {
  if (result != CaptureResult::Success || frame == nullptr) return;
  auto thumb = sample_thumbnail(*frame);
  if (!thumb) return;
  (void)channel.send(std::move(*thumb));
}

}  // namespace screen
