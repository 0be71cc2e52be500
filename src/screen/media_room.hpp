#pragma once
// The media client seam: joining a LiveKit room and publishing the screen track into it. The
// share logic uses only this; the backend (src/screen/livekit, src/screen/gst) implements it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "screen/video_frame.hpp"

namespace screen {

struct RoomEvent {
  enum class Kind {
    Disconnected,  // closed by us, left or dropped by the server, pings lost, media failed
    Other,         // anything else the room reports; informational
  };
  Kind kind = Kind::Other;
  std::string detail;  // for diagnostics
};

struct RoomOptions {
  bool auto_subscribe = true;  // the client's default; a share switches it off
};

// Publishing the track "screen" (source screen share, VP9, one encoding without simulcast).
struct PublishOptions {
  std::uint64_t max_bitrate = 6'000'000;  // bits per second
  double max_framerate = 30.0;
};

// A connected room. All methods may be called from any task; close() may be called more than
// once and also after the room disconnected by itself.
class MediaRoom {
 public:
  virtual ~MediaRoom() = default;
  // Publishes `source` as the video track "screen". The error's text is its display text.
  virtual core::Task<core::Result<void>> publish_screen(std::shared_ptr<NativeVideoSource> source,
                                                        PublishOptions options) = 0;
  // Leaves the room and waits until the media has stopped. Puts a Disconnected event into the
  // event stream (unless one is there already). Never fails.
  virtual core::Task<void> close() = 0;
  // The next room event; none once the stream has ended (after its Disconnected event).
  virtual core::Task<std::optional<RoomEvent>> next_event() = 0;
};

class MediaClient {
 public:
  virtual ~MediaClient() = default;
  // A native video source that announces `width` × `height`, is flagged as screen content and
  // sends black placeholder frames of that size every 100 ms until its first pushed frame.
  virtual std::shared_ptr<NativeVideoSource> create_video_source(std::uint32_t width,
                                                                 std::uint32_t height) = 0;
  // Joins the room at `url` with `token`. The error's text is its display text.
  virtual core::Task<core::Result<std::shared_ptr<MediaRoom>>> join(std::string url,
                                                                    std::string token,
                                                                    RoomOptions options) = 0;
};

// The client the share commands use: the one given to set_media_client, else the LiveKit
// backend's.
MediaClient& media_client();
// Replaces the client for the rest of the process (tests hand in their own). Call before any
// share starts.
void set_media_client(std::shared_ptr<MediaClient> client);
// The LiveKit backend (defined by the backend library).
std::shared_ptr<MediaClient> make_livekit_media_client();

}  // namespace screen
