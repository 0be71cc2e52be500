#pragma once
// Thumbnails of capture sources: nearest-neighbour sampling of a captured frame into at most
// 320 pixels of width, JPEG at quality 70, and the data URL the page shows.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "screen/capturer.hpp"

namespace screen {

inline constexpr std::uint32_t kThumbnailMaxWidth = 320;
inline constexpr int kThumbnailJpegQuality = 70;

// A thumbnail picture: three bytes per pixel (red, green, blue), rows from the top, no padding.
struct ThumbnailMessage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

struct ThumbSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const ThumbSize&) const = default;
};
// Width min(w, 320); height floor(h × width / w), at least 1. Both inputs above 0.
ThumbSize thumbnail_size(std::uint32_t w, std::uint32_t h);

// Samples `frame` into its thumbnail; source pixels that lie past the end of the frame's bytes
// come out black. None for a frame without pixels (a side not above 0).
std::optional<ThumbnailMessage> sample_thumbnail(const DesktopFrame& frame);

// Baseline JPEG of 8-bit RGB pixels; none when the encoder fails or `rgb` is shorter than
// width × height × 3.
std::optional<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb,
                                                     std::uint32_t width, std::uint32_t height,
                                                     int quality);

// "data:image/jpeg;base64," and the Base64 of the JPEG of `thumb` at quality 70; none when the
// message's sizes do not match its bytes or the encoder fails.
std::optional<std::string> thumbnail_data_url(const ThumbnailMessage& thumb);

// A one-way channel for thumbnail messages between the frame callback and the listing loop,
// which run on the same thread: the callback sends while the loop is inside
// capture_next_frame, and the loop then receives with a time-out. Sending fails once the
// receiver is gone.
class ThumbnailChannel {
 public:
  bool send(ThumbnailMessage message);
  std::optional<ThumbnailMessage> receive_for(std::chrono::milliseconds timeout);
  void close_receiver();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::optional<ThumbnailMessage> m_message;
  bool m_receiver_gone = false;
};

// The frame callback of a thumbnail capturer: samples every frame and sends it on `channel`.
void on_thumbnail_frame(ThumbnailChannel& channel, CaptureResult result, const DesktopFrame* frame);

}  // namespace screen
