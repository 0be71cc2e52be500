/*
 * Runs one WebRTC connection on webrtcbin: a publisher that encodes frames to VP9 and offers them,
 * or a subscriber that answers offers. Signals and promise replies can arrive on GStreamer's
 * threads and meet in the shared Impl, whose mutex guards the alive flag, the early remote
 * candidates and the waiting offer. User callbacks made from there run under that mutex and only
 * while the peer is alive. An offer waits for caps at webrtcbin's input, and remote candidates
 * wait for the remote description. stop() marks the peer dead first, then takes the pipeline down.
 */
#include "screen/gst/webrtc_peer.hpp"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <sstream>
#include <utility>

#include "screen/gst/gst_support.hpp"
#include "screen/gst/video_source.hpp"

namespace screen::gst {

// Shared, so that a promise still in flight can outlive the WebrtcPeer. The GStreamer pointers are
// set while the peer is built and released only in the destructor, which is why later code reads
// them without the lock.
struct WebrtcPeer::Impl : std::enable_shared_from_this<WebrtcPeer::Impl> {
  GstElement* pipeline = nullptr;  // owned
  GstElement* webrtc = nullptr;    // owned reference
  GstElement* encoder = nullptr;   // owned reference; publisher only
  GstElement* appsrc = nullptr;    // owned reference; publisher only
  GstPad* sink = nullptr;          // owned reference to webrtcbin's video input; publisher only
  std::shared_ptr<GstVideoSource> source;
  PeerCallbacks callbacks;

  std::mutex mutex;  // guards everything below
  bool alive = true;
  bool remote_set = false;
  std::vector<std::pair<unsigned, std::string>> pending_remote;
  std::vector<GstWebRTCDataChannel*> channels;  // owned references
  SdpCallback pending_offer;                    // waiting for caps at webrtcbin

  // The null checks cover a subscriber, which has no appsrc, sink or encoder, and a publisher
  // whose construction ended early.
  ~Impl() {
    for (auto* c : channels) g_object_unref(c);
    if (appsrc) gst_object_unref(appsrc);
    if (sink) gst_object_unref(sink);
    if (encoder) gst_object_unref(encoder);
    if (webrtc) gst_object_unref(webrtc);
    if (pipeline) gst_object_unref(pipeline);
  }

  // Runs `f` unless the peer has been stopped. `f` must not call back into the peer.
  template <class F>
  void if_alive(F&& f) {
    // The mutex is not recursive, so an `f` that re-entered the peer would deadlock. stop() clears
    // `alive` under the same mutex, so once it has done that no `f` is running and none can start.
    std::lock_guard lock(mutex);
    if (alive) f();
  }
};

namespace {

using ImplPtr = std::shared_ptr<WebrtcPeer::Impl>;

// A GstPromise whose change function calls `fn(reply)` with the peer still referenced.
template <class Fn>
GstPromise* make_promise(ImplPtr impl, Fn fn) {
  struct Ctx {
    ImplPtr impl;
    Fn fn;
  };
  // The promise owns this context and deletes it through the destroy function below, which also
  // drops the reference to the peer.
  auto* ctx = new Ctx{std::move(impl), std::move(fn)};
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto* c = static_cast<Ctx*>(data);
        const GstStructure* reply = nullptr;
        // The result is already set when the change function runs, so this returns at once.
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
          reply = gst_promise_get_reply(promise);
        }
        c->fn(c->impl, reply);
        // Comes after `fn` because the reply belongs to the promise and may go away with it.
        gst_promise_unref(promise);
      },
      ctx, [](gpointer data) { delete static_cast<Ctx*>(data); });
}

// The error a promise's reply carries, or empty. Setting a description replies without a
// structure on success.
std::string reply_error(const GstStructure* reply, const char* what) {
  if (!reply) return {};
  GError* error = nullptr;
  if (gst_structure_has_field(reply, "error")) {
    // This hands out a copy of the error, which is why it is freed below once its message has been
    // copied.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
  }
  if (!error) return {};
  std::string text = std::string(what) + ": " + error->message;
  g_error_free(error);
  return text;
}

std::string sdp_text(GstWebRTCSessionDescription* desc) {
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Gives null for text that does not parse. Otherwise the description takes over `msg`, and the
// caller's single free of the description releases both.
GstWebRTCSessionDescription* parse_sdp(const std::string& text, GstWebRTCSDPType type) {
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK) return nullptr;
  return gst_webrtc_session_description_new(type, msg);
}

// The caller holds the mutex. Raising remote_set and emptying the queue in one locked step means a
// concurrent candidate is either already queued and sent here, or goes straight to webrtcbin
// afterwards; none is stranded.
void flush_candidates_locked(WebrtcPeer::Impl& impl) {
  impl.remote_set = true;
  for (auto& [mline, cand] : impl.pending_remote) {
    g_signal_emit_by_name(impl.webrtc, "add-ice-candidate", mline, cand.c_str());
  }
  impl.pending_remote.clear();
}

// "stun:h:p" → "stun://h:p"; "turn:h:p?q" with credentials → "turn://u:c@h:p?q".
std::string ice_uri(const std::string& url, const IceServer& server) {
  auto colon = url.find(':');
  // An empty result, here or for an unknown scheme below, makes configure_ice skip the URL.
  if (colon == std::string::npos) return {};
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
  if (scheme == "stun" || scheme == "stuns") return scheme + "://" + rest;
  if (scheme != "turn" && scheme != "turns") return {};
  // Escaping keeps a ':', '@' or '/' in the credentials from being read as a URI separator: "a@b"
  // becomes "a%40b".
  gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
  gchar* pass = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
  std::string out = scheme + "://" + user + ":" + pass + "@" + rest;
  g_free(user);
  g_free(pass);
  return out;
}

void configure_ice(GstElement* webrtc, const PeerConfig& config) {
  bool have_stun = false;
  for (const auto& server : config.ice_servers) {
    for (const auto& url : server.urls) {
      std::string uri = ice_uri(url, server);
      if (uri.empty()) continue;
      // The prefix also matches "stuns". webrtcbin has a single stun-server property, so the first
      // such URL wins, whereas TURN servers accumulate through the signal.
      if (uri.rfind("stun", 0) == 0) {
        if (!have_stun) g_object_set(webrtc, "stun-server", uri.c_str(), nullptr);
        have_stun = true;
      } else {
        gboolean ok = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.c_str(), &ok);
      }
    }
  }
  if (config.loopback_only) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
      gboolean ok = FALSE;
      // Once an address has been given, the ICE agent gathers candidates on it instead of
      // discovering the machine's interfaces.
      g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
      g_object_unref(ice);
    }
  }
}

void on_ice_candidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* impl = static_cast<WebrtcPeer::Impl*>(data);
  impl->if_alive([&] {
    if (impl->callbacks.on_ice_candidate) impl->callbacks.on_ice_candidate(mline, candidate);
  });
}

void on_state(GObject* webrtc, GParamSpec*, gpointer data) {
  auto* impl = static_cast<WebrtcPeer::Impl*>(data);
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  // The state is read afresh, so after two quick changes the handler sees the latest one. States
  // other than failed and connected are not reported.
  g_object_get(webrtc, "connection-state", &state, nullptr);
  impl->if_alive([&] {
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED && impl->callbacks.on_failed) {
      impl->callbacks.on_failed();
    } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED &&
               impl->callbacks.on_connected) {
      impl->callbacks.on_connected();
    }
  });
}

void on_data_channel(GstElement*, GObject* channel, gpointer data) {
  auto* impl = static_cast<WebrtcPeer::Impl*>(data);
  std::lock_guard lock(impl->mutex);
  // The signal only lends the channel; this reference keeps it alive until ~Impl.
  impl->channels.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
}

// A sync handler runs on the thread that posts the message, so pipeline errors are reported
// without a main loop. It may therefore run on a streaming thread.
GstBusSyncReply on_bus(GstBus*, GstMessage* message, gpointer data) {
  auto* impl = static_cast<WebrtcPeer::Impl*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    g_printerr("[orbel] media pipeline error: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    impl->if_alive([&] {
      if (impl->callbacks.on_failed) impl->callbacks.on_failed();
    });
  }
  return GST_BUS_DROP;
}

// Runs before the pipeline is started, so that errors and state changes during start-up are not
// missed. The handlers get a bare Impl pointer that holds no reference; stop() removes them.
void connect_signals(WebrtcPeer::Impl& impl) {
  g_signal_connect(impl.webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), &impl);
  g_signal_connect(impl.webrtc, "notify::connection-state", G_CALLBACK(on_state), &impl);
  g_signal_connect(impl.webrtc, "on-data-channel", G_CALLBACK(on_data_channel), &impl);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(impl.pipeline));
  gst_bus_set_sync_handler(bus, on_bus, &impl, nullptr);
  gst_object_unref(bus);
}

// Takes the description that the reply to "create-<kind>" carries ("offer" or "answer"), sets it
// as the local one and hands its SDP text to `done`; a failed or empty reply goes to `done` as
// the error.
void set_local_description(const ImplPtr& self, const GstStructure* reply, const std::string& kind,
                           const SdpCallback& done) {
  const std::string action = "create-" + kind;
  std::string err = reply_error(reply, action.c_str());
  GstWebRTCSessionDescription* desc = nullptr;
  if (err.empty() && reply) {
    // `desc` receives a copy of its own, freed below after its text has been taken.
    gst_structure_get(reply, kind.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    if (!desc) err = action + " gave no " + kind;
  }
  if (!err.empty()) {
    self->if_alive([&] { done(core::make_error(err, "webrtcbin")); });
    return;
  }
  // No promise is passed, so the outcome is not awaited. The request is made before `done` gets
  // the text, so the local description is under way before the other side can react to it.
  g_signal_emit_by_name(self->webrtc, "set-local-description", desc, nullptr);
  std::string text = sdp_text(desc);
  gst_webrtc_session_description_free(desc);
  // If the peer was stopped while the reply was on its way, the text is dropped and `done` is not
  // called.
  self->if_alive([&] { done(std::move(text)); });
}

void do_create_offer(const ImplPtr& impl, SdpCallback done) {
  GstPromise* promise =
      make_promise(impl, [done = std::move(done)](const ImplPtr& self, const GstStructure* reply) {
        set_local_description(self, reply, "offer", done);
      });
  // The null argument stands for the offer options, so webrtcbin uses its defaults.
  g_signal_emit_by_name(impl->webrtc, "create-offer", nullptr, promise);
}

// The offer describes the track from the caps at webrtcbin's input (SSRC, msid, frame rate),
// so it waits until the payloader's caps have arrived there.
void on_sink_caps(GObject* pad, GParamSpec*, gpointer data) {
  auto* impl = static_cast<WebrtcPeer::Impl*>(data);
  // The notification also comes when caps are cleared, and create_offer calls this directly,
  // possibly before there are any.
  if (!gst_pad_has_current_caps(GST_PAD(pad))) return;
  SdpCallback done;
  {
    std::lock_guard lock(impl->mutex);
    if (!impl->alive) return;
    // Taking the callback out under the lock yields one offer per request: if the caps
    // notification and create_offer get here together, the second finds it empty.
    done = std::move(impl->pending_offer);
    // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
    impl->pending_offer = nullptr;
  }
  // The lock is released by now, because the offer's reply takes the same mutex. shared_from_this
  // gives the promise its own reference to the peer.
  if (done) do_create_offer(impl->shared_from_this(), std::move(done));
}

core::Result<GstElement*> launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) {
    std::string text = error->message;
    g_error_free(error);
    // gst_parse_launch can return a partly built pipeline along with an error, so both are
    // released.
    if (pipeline) gst_object_unref(pipeline);
    return core::make_error("the media pipeline could not be built: " + text, "gst_parse_launch");
  }
  return pipeline;
}

}  // namespace

core::Result<std::unique_ptr<WebrtcPeer>> WebrtcPeer::publisher(
    const PeerConfig& config, PeerCallbacks callbacks, std::shared_ptr<GstVideoSource> source,
    std::uint64_t max_bitrate, std::uint32_t fps) {
  ensure_gst();
  std::ostringstream d;
  // Settings favour low delay over completeness. The appsrc holds at most two frames and drops the
  // oldest when the encoder lags, so pushing does not block the capture thread. do-timestamp is
  // off because GstVideoSource stamps each buffer itself. lag-in-frames=0 stops the encoder from
  // holding frames back for lookahead. The caps after the payloader tell webrtcbin which codec,
  // payload type and feedback messages to offer. The bitrate is limited to G_MAXINT because the
  // property is an int.
  d << "appsrc name=src is-live=true format=time do-timestamp=false max-buffers=2 "
       "leaky-type=downstream block=false "
       "! vp9enc name=enc deadline=1 cpu-used=7 end-usage=cbr target-bitrate="
    << std::min<std::uint64_t>(max_bitrate, G_MAXINT)
    << " undershoot=50 overshoot=50 buffer-initial-size=500 buffer-optimal-size=600 "
       "buffer-size=1000 min-quantizer=8 max-quantizer=52 lag-in-frames=0 "
       "keyframe-max-dist=300 threads=4 row-mt=true tile-columns=2 "
       "frame-parallel-decoding=false static-threshold=100 dropframe-threshold=30 "
       "! rtpvp9pay pt=96 picture-id-mode=15-bit mtu=1200 "
       "! application/x-rtp,media=video,encoding-name=VP9,payload=96,clock-rate=90000,"
       "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true,rtcp-fb-nack=(boolean)true "
       "! webrtcbin name=webrtc bundle-policy=max-bundle";
  auto pipeline = launch(d.str());
  if (!pipeline) return pipeline.error();
  auto impl = std::make_shared<Impl>();
  impl->pipeline = *pipeline;
  // These names must match the name= entries in the description above. Each lookup returns a new
  // reference, which ~Impl releases.
  impl->webrtc = gst_bin_get_by_name(GST_BIN(impl->pipeline), "webrtc");
  impl->encoder = gst_bin_get_by_name(GST_BIN(impl->pipeline), "enc");
  impl->appsrc = gst_bin_get_by_name(GST_BIN(impl->pipeline), "src");
  impl->source = std::move(source);
  impl->callbacks = std::move(callbacks);
  configure_ice(impl->webrtc, config);

  // Linking the launch description has already requested this pad from webrtcbin, so it can be
  // found by name.
  GstPad* sink = gst_element_get_static_pad(impl->webrtc, "sink_0");
  if (!sink) return core::make_error("the media pipeline has no video input", "webrtcbin");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    // The share only sends; without the direction the offer would also propose receiving video.
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack",
                 TRUE, nullptr);
    gst_object_unref(transceiver);
  }
  // Connected before the pipeline starts, so the arrival of caps is noticed. Impl then keeps the
  // pad reference, both for create_offer's own check and for disconnecting in stop().
  g_signal_connect(sink, "notify::caps", G_CALLBACK(on_sink_caps), impl.get());
  impl->sink = sink;

  connect_signals(*impl);
  if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(impl->pipeline, GST_STATE_NULL);
    return core::make_error("the media pipeline could not start", "gst_element_set_state");
  }
  // Follows the start because attach() stamps its first black frame from the clock and base time
  // that the pipeline hands out on its way to PLAYING. Frames from here on also bring the caps to
  // webrtcbin that a waiting offer needs, even before capture delivers anything.
  impl->source->attach(impl->appsrc, fps);
  auto peer = std::unique_ptr<WebrtcPeer>(new WebrtcPeer(nullptr));
  peer->m_shared = std::move(impl);
  return peer;
}

// The pipeline holds webrtcbin alone, and the media comes from the remote offer. Source, encoder,
// appsrc and sink stay null, so set_max_bitrate does nothing and stop() skips the steps for them.
core::Result<std::unique_ptr<WebrtcPeer>> WebrtcPeer::subscriber(const PeerConfig& config,
                                                                 PeerCallbacks callbacks) {
  ensure_gst();
  GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!webrtc) return core::make_error("the media pipeline could not be built: no webrtcbin");
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  auto impl = std::make_shared<Impl>();
  impl->pipeline = gst_pipeline_new("subscriber");
  gst_bin_add(GST_BIN(impl->pipeline), webrtc);
  // The bin took over the initial floating reference, so Impl needs one of its own to release.
  impl->webrtc = GST_ELEMENT(gst_object_ref(webrtc));
  impl->callbacks = std::move(callbacks);
  configure_ice(impl->webrtc, config);
  connect_signals(*impl);
  if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(impl->pipeline, GST_STATE_NULL);
    return core::make_error("the media pipeline could not start", "gst_element_set_state");
  }
  auto peer = std::unique_ptr<WebrtcPeer>(new WebrtcPeer(nullptr));
  peer->m_shared = std::move(impl);
  return peer;
}

// An earlier explicit stop() does no harm: the second call sees `alive` false and returns.
WebrtcPeer::~WebrtcPeer() { stop(); }

// For a publisher only, since it is the sink's caps that release the offer. One request waits at a
// time: a second call before the caps arrive replaces the first callback. `done` runs under the
// peer's mutex and must not call back into the peer.
void WebrtcPeer::create_offer(SdpCallback done) {
  auto& impl = m_shared;
  {
    std::lock_guard lock(impl->mutex);
    impl->pending_offer = std::move(done);
  }
  // The caps may have arrived before the handler could see them.
  if (impl->sink) on_sink_caps(G_OBJECT(impl->sink), nullptr, impl.get());
}

void WebrtcPeer::set_remote_answer(const std::string& sdp,
                                   std::function<void(core::Result<void>)> done) {
  auto* desc = parse_sdp(sdp, GST_WEBRTC_SDP_TYPE_ANSWER);
  if (!desc) {
    // A parse failure is reported on the calling thread with no lock held; later outcomes come
    // from the promise, under the mutex.
    done(core::make_error("the server's answer is not valid SDP", "gst_sdp_message_new"));
    return;
  }
  GstPromise* promise = make_promise(
      m_shared, [done = std::move(done)](const ImplPtr& self, const GstStructure* reply) {
        std::string err = reply_error(reply, "set-remote-description");
        // One locked section covers the check, the flush and `done`, so stop() cannot fall between
        // them.
        std::lock_guard lock(self->mutex);
        if (!self->alive) return;
        if (!err.empty()) {
          done(core::make_error(err, "webrtcbin"));
          return;
        }
        flush_candidates_locked(*self);
        done(core::Result<void>{});
      });
  g_signal_emit_by_name(m_shared->webrtc, "set-remote-description", desc, promise);
  // webrtcbin works on its own copy, so ours can go as soon as the signal returns.
  gst_webrtc_session_description_free(desc);
}

// Chains two promises: the first sets the remote offer and releases queued candidates, the second
// creates the answer, which becomes the local description and reaches `done` as text. An answer
// can only be created once the offer is in place.
void WebrtcPeer::answer_offer(const std::string& sdp, SdpCallback done) {
  auto* desc = parse_sdp(sdp, GST_WEBRTC_SDP_TYPE_OFFER);
  if (!desc) {
    done(core::make_error("the server's offer is not valid SDP", "gst_sdp_message_new"));
    return;
  }
  GstPromise* promise = make_promise(
      m_shared, [done = std::move(done)](const ImplPtr& self, const GstStructure* reply) mutable {
        std::string err = reply_error(reply, "set-remote-description");
        {
          std::lock_guard lock(self->mutex);
          if (!self->alive) return;
          if (!err.empty()) {
            done(core::make_error(err, "webrtcbin"));
            return;
          }
          flush_candidates_locked(*self);
        }
        // Emitted after the lock is released, because the answer's reply takes the mutex itself.
        // If stop() comes in between, the peer is still referenced and the reply is discarded.
        GstPromise* answer_promise =
            make_promise(self, [done = std::move(done)](const ImplPtr& s, const GstStructure* r) {
              set_local_description(s, r, "answer", done);
            });
        g_signal_emit_by_name(self->webrtc, "create-answer", nullptr, answer_promise);
      });
  g_signal_emit_by_name(m_shared->webrtc, "set-remote-description", desc, promise);
  gst_webrtc_session_description_free(desc);
}

void WebrtcPeer::add_remote_candidate(unsigned mline, const std::string& candidate) {
  std::lock_guard lock(m_shared->mutex);
  if (!m_shared->alive) return;
  if (!m_shared->remote_set) {
    // Candidates can overtake the description they belong to; they wait here in arrival order
    // until flush_candidates_locked.
    m_shared->pending_remote.emplace_back(mline, candidate);
    return;
  }
  g_signal_emit_by_name(m_shared->webrtc, "add-ice-candidate", mline, candidate.c_str());
}

void WebrtcPeer::set_max_bitrate(std::uint64_t bps) {
  if (m_shared->encoder) {
    // The encoder property is an int, so larger values are capped: 5,000,000,000 becomes
    // 2,147,483,647.
    g_object_set(m_shared->encoder, "target-bitrate",
                 static_cast<int>(std::min<std::uint64_t>(bps, G_MAXINT)), nullptr);
  }
}

void WebrtcPeer::stop() {
  if (!m_shared) return;
  {
    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->alive) return;
    // Taking the mutex waits for a callback in progress, and the cleared flag shuts out later
    // ones. A waiting offer is dropped without its callback being called.
    m_shared->alive = false;
    m_shared->pending_offer = nullptr;
  }
  // Joins the placeholder thread and drops the source's appsrc reference, so no more frames are
  // pushed while the pipeline shuts down.
  if (m_shared->source) m_shared->source->detach();
  g_signal_handlers_disconnect_by_data(m_shared->webrtc, m_shared.get());
  if (m_shared->sink) g_signal_handlers_disconnect_by_data(m_shared->sink, m_shared.get());
  // The mutex must not be held here: going to NULL waits for the streaming threads, and one of
  // them may be waiting for that mutex in a handler.
  gst_element_set_state(m_shared->pipeline, GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_shared->pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
}

// Puts `cid` in place of the track id in the offer's msid entries and keeps the stream id. The
// first pass rewrites lines and learns the stream id; the second adds an a=msid line to video
// sections if the offer had none.
std::string set_offer_track_id(const std::string& sdp, const std::string& cid) {
  std::istringstream in(sdp);
  std::vector<std::string> lines;
  std::string line;
  // "-" is the msid notation for no stream and stays when no ssrc line names one.
  std::string stream = "-";
  bool has_media_msid = false;
  while (std::getline(in, line)) {
    // getline splits at the line feed only; the carriage return is removed here and restored when
    // the lines are joined.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto msid = line.find(" msid:");
    if (line.rfind("a=ssrc:", 0) == 0 && msid != std::string::npos) {
      // 6 is the length of " msid:". With cid "c", "a=ssrc:1 msid:s t" gives the stream "s" and
      // becomes "a=ssrc:1 msid:s c".
      std::string tail = line.substr(msid + 6);
      auto space = tail.find(' ');
      stream = space == std::string::npos ? tail : tail.substr(0, space);
      line = line.substr(0, msid + 6) + stream + " " + cid;
    }
    if (line.rfind("a=msid:", 0) == 0) {
      auto space = line.find(' ');
      // "a=msid:s t" becomes "a=msid:s c"; a line without a track part simply gets one appended.
      line = line.substr(0, space == std::string::npos ? line.size() : space) + " " + cid;
      has_media_msid = true;
    }
    lines.push_back(line);
  }
  std::string out;
  bool in_video = false;
  // Needs a second pass because the ssrc lines that name the stream can come after the a=mid line
  // where the new line goes.
  for (const auto& l : lines) {
    // Every m= line starts a new section, so audio or data sections after the video switch this
    // off again.
    if (l.rfind("m=", 0) == 0) in_video = l.rfind("m=video", 0) == 0;
    out += l + "\r\n";
    if (in_video && !has_media_msid && l.rfind("a=mid:", 0) == 0) {
      out += "a=msid:" + stream + " " + cid + "\r\n";
    }
  }
  return out;
}

}  // namespace screen::gst
