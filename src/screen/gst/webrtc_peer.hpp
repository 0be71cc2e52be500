#pragma once
// One WebRTC peer connection on webrtcbin, in a pipeline of its own: the publisher (our VP9
// screen track, we offer) or the subscriber of the two-connection join (the server offers data
// channels, we answer).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace screen::gst {

class GstVideoSource;

struct IceServer {
  std::vector<std::string> urls;  // "stun:h:p", "turn:h:p?transport=udp", "turns:h:p"
  std::string username;
  std::string credential;
};

struct PeerConfig {
  std::vector<IceServer> ice_servers;
  // Restricts ICE to 127.0.0.1 host candidates. For tests only: real rooms need the real
  // interfaces.
  bool loopback_only = false;
};

// Callbacks arrive on GStreamer's threads; the owner marshals them to its own thread. They are
// never called after stop() has returned.
struct PeerCallbacks {
  std::function<void(unsigned mline, std::string candidate)> on_ice_candidate;
  std::function<void()> on_failed;     // the ICE or DTLS connection failed
  std::function<void()> on_connected;  // the connection is up
};

// Result callbacks of the negotiation steps; called once, on a GStreamer thread.
using SdpCallback = std::function<void(core::Result<std::string> sdp)>;

class WebrtcPeer {
 public:
  // The publisher: appsrc ! vp9enc ! rtpvp9pay ! webrtcbin, sending only, fed by `source`.
  static core::Result<std::unique_ptr<WebrtcPeer>> publisher(const PeerConfig& config,
                                                             PeerCallbacks callbacks,
                                                             std::shared_ptr<GstVideoSource> source,
                                                             std::uint64_t max_bitrate,
                                                             std::uint32_t fps);
  // The subscriber: a bare webrtcbin that answers the server's offer.
  static core::Result<std::unique_ptr<WebrtcPeer>> subscriber(const PeerConfig& config,
                                                              PeerCallbacks callbacks);
  ~WebrtcPeer();
  WebrtcPeer(const WebrtcPeer&) = delete;
  WebrtcPeer& operator=(const WebrtcPeer&) = delete;

  // Publisher: once the payloader's caps have reached webrtcbin, creates the offer, sets it as
  // the local description and hands over its text.
  void create_offer(SdpCallback done);
  // Sets the remote answer to our offer.
  void set_remote_answer(const std::string& sdp, std::function<void(core::Result<void>)> done);
  // Subscriber: sets the remote offer, creates and sets our answer, hands over its text.
  void answer_offer(const std::string& sdp, SdpCallback done);
  // Remote candidates given before the remote description are kept until it is set.
  void add_remote_candidate(unsigned mline, const std::string& candidate);
  // Stops the pipeline (blocking until it is down) and detaches the video source.
  void stop();

  // The encoder's target bitrate, in bits per second.
  void set_max_bitrate(std::uint64_t bps);

  struct Impl;

 private:
  explicit WebrtcPeer(std::nullptr_t) {}
  std::shared_ptr<Impl> m_shared;
};

// Rewrites the offer so that its video track id is `cid`: the ssrc msid lines get `cid` as
// their track id and the media section gains an "a=msid:<stream> <cid>" line.
std::string set_offer_track_id(const std::string& sdp, const std::string& cid);

}  // namespace screen::gst
