#pragma once
// The LiveKit backend of the media client seam: signaling over a WebSocket (libsoup), media on
// webrtcbin (src/screen/gst).

#include <memory>

#include "screen/media_room.hpp"

namespace screen::livekit {

// Restricts ICE to 127.0.0.1 for rooms joined from now on. For tests whose media must stay on
// this machine; never the default, since real rooms need the real interfaces.
void set_ice_loopback_only(bool on);

std::shared_ptr<MediaClient> make_client();

}  // namespace screen::livekit
