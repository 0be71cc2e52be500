/*
 * Joins a LiveKit room over a libsoup WebSocket, publishes one screen track through a WebRTC peer
 * and reports how the session ends. Each room has a detached thread with its own GLib main loop;
 * callers post work to it and wait on futures from the blocking pool, while events come back
 * through a channel. Peer callbacks post to the same thread, so session state stays on one thread.
 * A LiveKitRoom exists only after a successful join; publishing then goes from track request to
 * server confirmation, offer and answer. Every ending passes through end() and quit().
 */
#include "screen/livekit/room.hpp"

#include <glib.h>
#include <libsoup/soup.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "screen/gst/video_source.hpp"
#include "screen/gst/webrtc_peer.hpp"
#include "screen/livekit/candidate.hpp"
#include "screen/livekit/livekit_signal.pb.h"
#include "screen/livekit/signal_url.hpp"

namespace screen::livekit {
namespace {

namespace lk = orbel::livekit;
using Clock = std::chrono::steady_clock;
using EventChannel = asio::experimental::concurrent_channel<void(asio::error_code, RoomEvent)>;

// Counted per endpoint: falling back to the classic endpoint starts a fresh ten seconds.
constexpr auto kJoinTimeout = std::chrono::seconds(10);
// Covers the whole exchange, from the track request until the server's answer has been applied.
constexpr auto kPublishTimeout = std::chrono::seconds(10);
// How long end() waits for the closing handshake before the loop is stopped anyway.
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr int kDefaultPingInterval = 5;
constexpr int kDefaultPingTimeout = 15;
// Looked for in the body of a 404 to tell a missing room from a missing endpoint; only the latter
// leads to the classic endpoint.
constexpr const char* kRoomExistsPhrase = "room does not exist";

// Atomic because room threads read it in on_join() while a caller may be setting it. A change
// affects joins answered later, not settings already copied.
std::atomic<bool> g_loopback_only{false};

// Appends 24 hex digits, 16 from one draw and 8 from the low half of another, which fits the
// 40-byte buffer. The generator is shared by all rooms, hence the lock.
std::string random_id(std::string_view prefix) {
  static std::mutex mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mutex);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%08llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng() & 0xffffffff));
  return std::string(prefix) + buf;
}

// Swaps the two base64 characters that have a meaning of their own in URLs: the bytes FB FF encode
// as "+/8=" and become "-_8=".
std::string base64url(const std::string& bytes) {
  std::string s = core::base64_encode(bytes);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;  // padded, as the server's decoder wants
}

// Makes a server's reply fit for an error message: trailing line ends and blanks go first, then
// whatever exceeds `max` bytes is replaced by an ellipsis.
std::string trimmed(std::string s, std::size_t max = 300) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.size() > max) s = s.substr(0, max) + "…";
  return s;
}

// Gives static text for the error built in on_request_response(); a reason without a case of its
// own reads as "refused".
const char* reason_name(lk::RequestResponse::Reason r) {
  switch (r) {
    case lk::RequestResponse::NOT_FOUND:
      return "NOT_FOUND";
    case lk::RequestResponse::NOT_ALLOWED:
      return "NOT_ALLOWED";
    case lk::RequestResponse::LIMIT_EXCEEDED:
      return "LIMIT_EXCEEDED";
    case lk::RequestResponse::QUEUED:
      return "QUEUED";
    case lk::RequestResponse::UNSUPPORTED_TYPE:
      return "UNSUPPORTED_TYPE";
    default:
      return "refused";
  }
}

// The m-line mids of an SDP, in order.
std::vector<std::string> sdp_mids(const std::string& sdp) {
  std::vector<std::string> mids;
  std::size_t pos = 0;
  // Each match is cut at its line end, so the line "a=mid:0" yields "0". If the last line has no
  // line end, `end` is npos: substr takes the rest and the next find stops the loop.
  while ((pos = sdp.find("a=mid:", pos)) != std::string::npos) {
    auto end = sdp.find_first_of("\r\n", pos);
    mids.push_back(sdp.substr(pos + 6, end - pos - 6));
    pos = end;
  }
  return mids;
}

// Carries a closure through GLib's untyped data pointer; run_once() allocates it and the source's
// destroy notify deletes it.
struct Idle {
  std::function<void()> fn;
};

}  // namespace

void set_ice_loopback_only(bool on) { g_loopback_only = on; }

// Everything below runs on the room's own GLib thread, except post() and the public entry
// points, which only post.
class RoomImpl : public std::enable_shared_from_this<RoomImpl> {
 public:
  // The context and loop exist before the thread does, so start() can post at once.
  RoomImpl(std::string url, std::string token, bool auto_subscribe)
      : m_url(std::move(url)),
        m_token(std::move(token)),
        m_auto_subscribe(auto_subscribe),
        m_events(std::make_shared<EventChannel>(core::task_context().get_executor(), 16)) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
  }
  ~RoomImpl() {
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  std::shared_ptr<EventChannel> events() const { return m_events; }

  // Starts the thread and the join; the future gives the join's outcome.
  std::future<core::Result<void>> start() {
    auto future = m_join_done.get_future();
    auto self = shared_from_this();
    // The closure's reference keeps the room alive on the detached thread until run() returns,
    // whatever the callers drop in the meantime.
    std::thread([self] { self->run(); }).detach();
    // Waits in the context until the loop turns, by which time run() has created m_session.
    post([this] { connect(Endpoint::Single); });
    return future;
  }

  // The promise travels with the closure: if post() drops it, the promise is destroyed unset and
  // the future throws broken_promise, which wait_future() turns into an empty result. It sits in a
  // shared_ptr because std::function needs copyable closures.
  std::future<core::Result<void>> publish(std::shared_ptr<gst::GstVideoSource> source,
                                          PublishOptions options) {
    auto promise = std::make_shared<std::promise<core::Result<void>>>();
    auto future = promise->get_future();
    post([this, promise, source = std::move(source), options]() mutable {
      begin_publish(std::move(promise), std::move(source), options);
    });
    return future;
  }

  // Handles three states: a live room says goodbye and ends; one that has ended but still awaits
  // the closing handshake keeps the waiter for quit(); one already quitting is past that point, so
  // the waiter is released here.
  std::future<void> close() {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    post([this, promise] {
      m_close_waiters.push_back(promise);
      if (!m_ended) {
        // Must come before end(), which closes the socket and leaves no way to send it.
        send_leave();
        end("closed by the client");
      } else if (m_quitting) {
        finish_close();
      }
    });
    return future;
  }

  // Posts `fn` to the room's thread. Dropped (with everything it holds) once the thread ended.
  void post(std::function<void()> fn) {
    // Held across both the check and the attach: run() sets m_finished under the same lock, so no
    // post can be attached once the final drain has begun.
    std::lock_guard lock(m_post_mutex);
    if (m_finished) return;
    run_once(g_idle_source_new(), std::move(fn));
  }

 private:
  // Runs `fn` on this thread after `delay`. The closure keeps the room alive.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) {
    run_once(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(fn));
  }

  // Attaches `source` (taking its reference) to this thread's context to run `fn` once. `fn` is
  // destroyed with the source, run or not.
  void run_once(GSource* source, std::function<void()> fn) {
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          static_cast<Idle*>(data)->fn();
          return G_SOURCE_REMOVE;
        },
        new Idle{std::move(fn)}, [](gpointer data) { delete static_cast<Idle*>(data); });
    g_source_attach(source, m_context);
    // The context took its own reference on attach, so ours can go.
    g_source_unref(source);
  }

  // The thread's whole life: set up the session, run the loop until quit(), refuse further posts,
  // drain those already attached, then release what is tied to the context.
  void run() {
    // libsoup delivers its callbacks to the thread-default context, so this has to precede the
    // creation of the session.
    g_main_context_push_thread_default(m_context);
    m_session = soup_session_new_with_options("timeout", 15, "idle-timeout", 30, nullptr);
    g_main_loop_run(m_loop);
    {
      std::lock_guard lock(m_post_mutex);
      m_finished = true;
    }
    // Posts that arrived before the thread finished still run (they find the room ended).
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    finish_close();
    if (m_ws) {
      // The handlers carry a bare `this`, so they must go before the thread gives up its reference
      // to the room.
      g_signal_handlers_disconnect_by_data(m_ws, this);
      g_object_unref(m_ws);
      m_ws = nullptr;
    }
    if (m_session) {
      soup_session_abort(m_session);
      g_object_unref(m_session);
    }
    g_main_context_pop_thread_default(m_context);
  }

  // --- join -------------------------------------------------------------------------------

  void connect(Endpoint endpoint) {
    // The timer below and on_validated() compare against this to know which attempt is current.
    m_endpoint = endpoint;
    auto base = endpoint_url(m_url, endpoint);
    if (!base) return fail_join(base.error().text);
    std::string join_request;
    // The single-connection endpoint takes its join request in the URL: a serialized message
    // inside a wrapper message, base64url-coded. The classic endpoint gets an empty string here.
    if (endpoint == Endpoint::Single) {
      lk::JoinRequest join;
      auto* info = join.mutable_client_info();
      info->set_sdk(lk::ClientInfo::CPP);
      info->set_version(ORBEL_VERSION);
      info->set_protocol(kProtocolVersion);
      info->set_os("linux");
      join.mutable_connection_settings()->set_auto_subscribe(m_auto_subscribe);
      lk::WrappedJoinRequest wrapped;
      wrapped.set_compression(lk::WrappedJoinRequest::NONE);
      wrapped.set_join_request(join.SerializeAsString());
      join_request = base64url(wrapped.SerializeAsString());
    }
    m_base_url = *base;
    m_query = endpoint_query(endpoint, m_token, m_auto_subscribe, join_request);
    SoupMessage* msg = new_message(m_base_url);
    if (!msg) return fail_join("the server address \"" + m_url + "\" is not valid");
    // A heap-held shared_ptr crosses the C callback and keeps the room alive until then; the
    // unique_ptr in the callback frees it.
    auto* ctx = new std::shared_ptr<RoomImpl>(shared_from_this());
    soup_session_websocket_connect_async(
        m_session, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* session, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<RoomImpl>> self(
              static_cast<std::shared_ptr<RoomImpl>*>(data));
          (*self)->on_connected(SOUP_SESSION(session), res);
        },
        ctx);
    // Kept for on_connected(), which reads the HTTP status from it and drops our reference. The
    // callback comes from the loop, so it cannot run before this assignment.
    m_pending_msg = msg;
    after(kJoinTimeout, [this, self = shared_from_this(), endpoint] {
      // A timer left over from the single endpoint does nothing once the classic one is being
      // tried.
      if (!m_join_reported && m_endpoint == endpoint) {
        fail_join("the server did not answer the join in time");
      }
    });
  }

  // Returns a reference the caller owns, or null for an address libsoup cannot parse. connect()
  // must have set m_query first.
  SoupMessage* new_message(const std::string& address) {
    std::string full = address + "?" + m_query;
    SoupMessage* msg = soup_message_new("GET", full.c_str());
    if (!msg) return nullptr;
    std::string bearer = "Bearer " + m_token;
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 bearer.c_str());
    return msg;
  }

  void on_connected(SoupSession* session, GAsyncResult* res) {
    GError* error = nullptr;
    SoupWebsocketConnection* ws = soup_session_websocket_connect_finish(session, res, &error);
    SoupMessage* msg = m_pending_msg;
    m_pending_msg = nullptr;
    guint status = msg ? soup_message_get_status(msg) : 0;
    if (msg) g_object_unref(msg);
    // The join was already settled, for example by the timeout, so a late socket is closed and
    // dropped rather than adopted.
    if (m_join_reported || m_ended) {
      if (ws) {
        soup_websocket_connection_close(ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(ws);
      }
      if (error) g_error_free(error);
      return;
    }
    if (!ws) {
      std::string text = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      // With a status of 300 or more the server did answer, and validate() can ask why; otherwise
      // the transport error is all there is to report.
      if (status >= 300) return validate(status);
      return fail_join(text);
    }
    m_ws = ws;
    // Caps one message at 4194304 bytes, which also keeps its length within the int that
    // on_message() passes to the parser.
    soup_websocket_connection_set_max_incoming_payload_size(m_ws, 4 * 1024 * 1024);
    // Zero turns off WebSocket pings; keepalive() sends the signaling protocol's own instead.
    soup_websocket_connection_set_keepalive_interval(m_ws, 0);
    g_signal_connect(
        m_ws, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
          static_cast<RoomImpl*>(data)->on_message(type, bytes);
        }),
        this);
    g_signal_connect(m_ws, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                       static_cast<RoomImpl*>(data)->on_closed();
                     }),
                     this);
    m_last_rx = Clock::now();
  }

  // The upgrade was refused: ask the endpoint's validate address why (the WebSocket handshake
  // does not hand over the response body).
  void validate(guint upgrade_status) {
    SoupMessage* msg = new_message(m_base_url + "/validate");
    if (!msg) return fail_join(refused_text(upgrade_status, ""));
    // Holds the room and the message until the reply is in; the callback still needs the message
    // for its status.
    struct Ctx {
      std::shared_ptr<RoomImpl> self;
      SoupMessage* msg;
      guint upgrade_status;
    };
    auto* ctx = new Ctx{shared_from_this(), msg, upgrade_status};
    soup_session_send_and_read_async(
        m_session, msg, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* session, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Ctx> c(static_cast<Ctx*>(data));
          GError* error = nullptr;
          GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(session), res, &error);
          std::string text;
          if (body) {
            gsize n = 0;
            const char* p = static_cast<const char*>(g_bytes_get_data(body, &n));
            // GLib may give a null pointer for an empty body, so an empty literal stands in for
            // it.
            text.assign(p ? p : "", n);
            g_bytes_unref(body);
          }
          if (error) g_error_free(error);
          guint status = soup_message_get_status(c->msg);
          g_object_unref(c->msg);
          c->self->on_validated(c->upgrade_status, status, trimmed(text));
        },
        ctx);
  }

  // Decides between a second attempt and a final error. An upgrade status of 404 followed by a
  // validate status of 200 shows 404, and without the missing-room phrase the classic endpoint is
  // tried. A validate status of 401 shows 401 and fails the join with its body.
  void on_validated(guint upgrade_status, guint status, const std::string& text) {
    if (m_join_reported || m_ended) return;
    const guint shown = (status >= 300) ? status : upgrade_status;
    const bool missing_room = text.find(kRoomExistsPhrase) != std::string::npos;
    if (m_endpoint == Endpoint::Single && shown == 404 && !missing_room) {
      return connect(Endpoint::Classic);  // a server without the single-connection endpoint
    }
    // A validate reply below 300 does not explain the refusal, so its body is left out.
    fail_join(refused_text(shown, status >= 300 ? text : ""));
  }

  // A status of 401 gives "the server refused the connection (HTTP 401 Unauthorized)", followed by
  // a colon and the server's text if there is one.
  static std::string refused_text(guint status, const std::string& text) {
    std::string out = "the server refused the connection (HTTP " + std::to_string(status);
    const char* phrase = soup_status_get_phrase(status);
    if (phrase && *phrase) out += std::string(" ") + phrase;
    out += ")";
    if (!text.empty()) out += ": " + text;
    return out;
  }

  // Settles the join promise with an error. A second set_value would throw, so the flag is tested
  // and set first. No Disconnected event follows, since m_joined is still false.
  void fail_join(const std::string& text) {
    if (m_join_reported) return;
    m_join_reported = true;
    m_join_done.set_value(core::make_error(text, "livekit join"));
    end_quietly();
  }

  // --- signaling --------------------------------------------------------------------------

  void send(const lk::SignalRequest& request) {
    // Without an open socket the request is dropped, so send_leave() can be called in any state of
    // the connection.
    if (!m_ws || soup_websocket_connection_get_state(m_ws) != SOUP_WEBSOCKET_STATE_OPEN) return;
    std::string bytes = request.SerializeAsString();
    soup_websocket_connection_send_binary(m_ws, bytes.data(), bytes.size());
  }

  void send_leave() {
    lk::SignalRequest req;
    auto* leave = req.mutable_leave();
    leave->set_reason(lk::CLIENT_INITIATED);
    leave->set_action(lk::LeaveRequest::DISCONNECT);
    send(req);
  }

  void on_message(gint type, GBytes* bytes) {
    // Taken before any filtering, so even a message that is then ignored proves that the server is
    // alive.
    m_last_rx = Clock::now();
    if (type != SOUP_WEBSOCKET_DATA_BINARY || m_ended) return;
    gsize n = 0;
    const void* data = g_bytes_get_data(bytes, &n);
    lk::SignalResponse res;
    if (!res.ParseFromArray(data, static_cast<int>(n))) return;  // not a message of ours
    switch (res.message_case()) {
      case lk::SignalResponse::kJoin:
        return on_join(res.join());
      case lk::SignalResponse::kLeave:
        return on_leave(res.leave());
      case lk::SignalResponse::kOffer:
        return on_subscriber_offer(res.offer());
      case lk::SignalResponse::kAnswer:
        return on_answer(res.answer());
      case lk::SignalResponse::kTrickle:
        return on_trickle(res.trickle());
      case lk::SignalResponse::kTrackPublished:
        return on_track_published(res.track_published());
      case lk::SignalResponse::kRequestResponse:
        return on_request_response(res.request_response());
      case lk::SignalResponse::kTrackUnpublished:
        return push_event(RoomEvent::Kind::Other, "track unpublished");
      default:
        return;  // pongs, token refreshes and what we do not use
    }
  }

  // Takes the ICE servers and ping timing from the reply, settles the join promise and starts the
  // keepalive chain. A repeated reply returns at once; otherwise the promise would be set twice
  // and a second chain would start.
  void on_join(const lk::JoinResponse& join) {
    if (m_join_reported) return;
    for (const auto& s : join.ice_servers()) {
      gst::IceServer server;
      server.urls.assign(s.urls().begin(), s.urls().end());
      server.username = s.username();
      server.credential = s.credential();
      m_peer_config.ice_servers.push_back(std::move(server));
    }
    m_peer_config.loopback_only = g_loopback_only.load();
    // An interval of 0 would ping on each tick and a timeout of 0 would end the room almost at
    // once, so the defaults replace such values.
    m_ping_interval = std::chrono::seconds(join.ping_interval() > 0 ? join.ping_interval()
                                                                    : kDefaultPingInterval);
    m_ping_timeout =
        std::chrono::seconds(join.ping_timeout() > 0 ? join.ping_timeout() : kDefaultPingTimeout);
    m_join_reported = true;
    m_joined = true;
    m_join_done.set_value(core::Result<void>{});
    // Due now, so the first ping goes out within the keepalive() call that follows.
    m_next_ping = Clock::now();
    keepalive();
  }

  // Ticks every 250 ms and re-arms itself until the room has ended. With an interval of 5 s and a
  // timeout of 15 s, a ping is due about every 20 ticks, and more than 15 s without a message ends
  // the session.
  void keepalive() {
    if (m_ended) return;
    const auto now = Clock::now();
    if (now - m_last_rx > m_ping_timeout) return end("the server stopped answering pings");
    if (now >= m_next_ping) {
      lk::SignalRequest req;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
      req.mutable_ping_req()->set_timestamp(ms);
      send(req);
      m_next_ping = now + m_ping_interval;
    }
    after(std::chrono::milliseconds(250), [this, self = shared_from_this()] { keepalive(); });
  }

  // Ends the session whatever action the server names. Before the join is settled, the reason goes
  // into the join's error instead.
  void on_leave(const lk::LeaveRequest& leave) {
    std::string why = "the server ended the session (reason " + std::to_string(leave.reason()) +
                      ", action " + std::to_string(leave.action()) + ")";
    if (!m_join_reported) return fail_join("the server refused the join: " + why);
    end(why);
  }

  // Serves both a close by the server and the completion of our own closing handshake. In the
  // second case m_ended is already set and only quit() is left to do, ahead of the grace timer.
  void on_closed() {
    if (!m_join_reported) fail_join("the server closed the connection during the join");
    if (!m_ended) end("the server closed the connection");
    if (m_ended) quit();
  }

  void on_trickle(const lk::TrickleRequest& trickle) {
    auto cand = parse_candidate_init(trickle.candidateinit());
    if (!cand) return;
    gst::WebrtcPeer* peer =
        trickle.target() == lk::SUBSCRIBER ? m_subscriber.get() : m_publisher.get();
    if (peer) peer->add_remote_candidate(cand->mline, cand->candidate);
  }

  // The callbacks run on GStreamer's threads, so they only post. They hold weak references because
  // the room owns the peer they are given to; strong ones would make the two keep each other
  // alive.
  gst::PeerCallbacks callbacks_for(lk::SignalTarget target) {
    std::weak_ptr<RoomImpl> weak = shared_from_this();
    gst::PeerCallbacks cb;
    cb.on_ice_candidate = [weak, target](unsigned mline, std::string candidate) {
      if (auto self = weak.lock()) {
        self->post([self, target, mline, candidate = std::move(candidate)] {
          self->on_local_candidate(target, mline, candidate);
        });
      }
    };
    cb.on_failed = [weak] {
      if (auto self = weak.lock()) {
        self->post([self] { self->end("the media connection failed"); });
      }
    };
    return cb;
  }

  // State of one connection's outgoing candidates. Until the description has been sent they wait
  // in `pending`, because their sdpMid is looked up in that description and they are to reach the
  // server after it.
  struct LocalSide {
    bool described = false;  // our offer or answer has gone out
    std::vector<std::string> mids;
    std::vector<std::pair<unsigned, std::string>> pending;
  };

  void on_local_candidate(lk::SignalTarget target, unsigned mline, const std::string& cand) {
    auto& side = target == lk::SUBSCRIBER ? m_sub_side : m_pub_side;
    if (!side.described) {
      side.pending.emplace_back(mline, cand);
      return;
    }
    send_candidate(target, side, mline, cand);
  }

  void send_candidate(lk::SignalTarget target, const LocalSide& side, unsigned mline,
                      const std::string& cand) {
    nlohmann::json init = {{"candidate", cand}, {"sdpMLineIndex", mline}};
    init["sdpMid"] = mline < side.mids.size() ? nlohmann::json(side.mids[mline]) : nullptr;
    init["usernameFragment"] = nullptr;
    lk::SignalRequest req;
    req.mutable_trickle()->set_candidateinit(init.dump());
    req.mutable_trickle()->set_target(target);
    send(req);
  }

  // To be called right after the offer or answer is sent: it lets later candidates through
  // directly and flushes the waiting ones in the order they came.
  void described(lk::SignalTarget target, const std::string& sdp) {
    auto& side = target == lk::SUBSCRIBER ? m_sub_side : m_pub_side;
    side.described = true;
    side.mids = sdp_mids(sdp);
    for (auto& [mline, cand] : side.pending) send_candidate(target, side, mline, cand);
    side.pending.clear();
  }

  // The two-connection endpoint's subscriber connection: the server offers its data channels
  // and requires them to open, so it is answered even though we subscribe to nothing.
  void on_subscriber_offer(const lk::SessionDescription& offer) {
    // Later offers reuse the connection created for the first one.
    if (!m_subscriber) {
      auto peer = gst::WebrtcPeer::subscriber(m_peer_config, callbacks_for(lk::SUBSCRIBER));
      if (!peer) return end("the subscriber connection could not start: " + peer.error().text);
      m_subscriber = std::move(peer).value();
    }
    std::weak_ptr<RoomImpl> weak = shared_from_this();
    const std::uint32_t id = offer.id();
    m_subscriber->answer_offer(offer.sdp(), [weak, id](core::Result<std::string> sdp) {
      auto self = weak.lock();
      if (!self) return;
      // The result arrives on a GStreamer thread, so the rest is posted; the room may have ended
      // by the time it runs, which is why that is checked first.
      self->post([self, id, sdp = std::move(sdp)] {
        if (self->m_ended) return;
        if (!sdp) return self->end("the subscriber connection failed: " + sdp.error().text);
        lk::SignalRequest req;
        auto* answer = req.mutable_answer();
        answer->set_type("answer");
        answer->set_sdp(sdp.value());
        // Ties the answer to the offer it responds to.
        answer->set_id(id);
        self->send(req);
        self->described(lk::SUBSCRIBER, sdp.value());
      });
    });
  }

  // --- publishing -------------------------------------------------------------------------

  struct Publishing {
    // Settled by on_answer() on success and by fail_publish() otherwise; both move it out before
    // clearing m_publishing.
    std::shared_ptr<std::promise<core::Result<void>>> done;
    std::shared_ptr<gst::GstVideoSource> source;
    PublishOptions options;
    // Our own id for the track; server replies, the timeout and late offers are matched against
    // it.
    std::string cid;
  };

  // First step of publishing: asks the server for a track and returns. on_track_published() goes
  // on when the confirmation arrives, and on_answer() finishes.
  void begin_publish(std::shared_ptr<std::promise<core::Result<void>>> done,
                     std::shared_ptr<gst::GstVideoSource> source, PublishOptions options) {
    if (m_ended) {
      done->set_value(core::make_error("the room connection has ended"));
      return;
    }
    // m_publishing covers an attempt under way and m_publisher one that has succeeded, so both
    // checks are needed to hold the room to one track.
    if (m_publishing || m_publisher) {
      done->set_value(core::make_error("a track is already published"));
      return;
    }
    m_publishing = Publishing{std::move(done), std::move(source), options, random_id("TR_")};
    const auto& p = *m_publishing;
    lk::SignalRequest req;
    auto* add = req.mutable_add_track();
    add->set_cid(p.cid);
    add->set_name("screen");
    add->set_type(lk::VIDEO);
    add->set_source(lk::SCREEN_SHARE);
    add->set_width(p.source->width());
    add->set_height(p.source->height());
    auto* layer = add->add_layers();
    layer->set_quality(lk::HIGH);
    layer->set_width(p.source->width());
    layer->set_height(p.source->height());
    // The value is clamped before narrowing to 32 bits: 5000000000 is sent as 4294967295 instead
    // of wrapping.
    layer->set_bitrate(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(options.max_bitrate, UINT32_MAX)));
    send(req);
    const std::string cid = p.cid;
    after(kPublishTimeout, [this, self = shared_from_this(), cid] {
      // The cid ties the timer to its own attempt, so it cannot fail a later one.
      if (m_publishing && m_publishing->cid == cid) {
        fail_publish("the server did not accept the track in time");
      }
    });
  }

  // Aborts the attempt under way, if there is one, and reports why. `done` is moved out first
  // because reset() destroys its holder. The peer is stopped, which blocks, before the caller
  // hears of the failure.
  void fail_publish(const std::string& text) {
    if (!m_publishing) return;
    auto done = std::move(m_publishing->done);
    m_publishing.reset();
    if (m_publisher) m_publisher->stop();
    m_publisher.reset();
    done->set_value(core::make_error(text, "livekit publish"));
  }

  void on_request_response(const lk::RequestResponse& res) {
    if (res.reason() == lk::RequestResponse::OK || !m_publishing) return;
    // A response that names another track is not ours; one that names none is taken to concern the
    // current attempt.
    if (res.has_add_track() && res.add_track().cid() != m_publishing->cid) return;
    std::string text = std::string("the server refused the track (") + reason_name(res.reason());
    if (!res.message().empty()) text += ": " + res.message();
    fail_publish(text + ")");
  }

  void on_track_published(const lk::TrackPublishedResponse& res) {
    // Other cids and repeated confirmations are ignored, so one attempt builds one publisher.
    if (!m_publishing || res.cid() != m_publishing->cid || m_publisher) return;
    auto& p = *m_publishing;
    // Adding 0.5 before the cast rounds the frame rate to the nearest integer: 29.97 becomes 30.47
    // and then 30.
    auto peer = gst::WebrtcPeer::publisher(
        m_peer_config, callbacks_for(lk::PUBLISHER), p.source, p.options.max_bitrate,
        static_cast<std::uint32_t>(p.options.max_framerate + 0.5));
    if (!peer) return fail_publish(peer.error().text);
    m_publisher = std::move(peer).value();
    std::weak_ptr<RoomImpl> weak = shared_from_this();
    const std::string cid = p.cid;
    // The cid is captured to recognise a stale offer: if the attempt has failed or been replaced
    // by the time the closure runs, the offer is dropped.
    m_publisher->create_offer([weak, cid](core::Result<std::string> sdp) {
      auto self = weak.lock();
      if (!self) return;
      self->post([self, cid, sdp = std::move(sdp)] {
        if (!self->m_publishing || self->m_publishing->cid != cid) return;
        if (!sdp) return self->fail_publish(sdp.error().text);
        // webrtcbin names its track after the transceiver; the server matches by our cid.
        std::string text = gst::set_offer_track_id(sdp.value(), cid);
        lk::SignalRequest req;
        auto* offer = req.mutable_offer();
        offer->set_type("offer");
        offer->set_sdp(text);
        // Incremented before use, so the first offer has id 1.
        offer->set_id(++self->m_offer_id);
        self->send(req);
        self->described(lk::PUBLISHER, sdp.value());
      });
    });
  }

  // Last step of publishing. Success means that the answer was applied, not that media is flowing;
  // m_publisher stays set and carries the track from then on.
  void on_answer(const lk::SessionDescription& answer) {
    if (!m_publisher) return;
    std::weak_ptr<RoomImpl> weak = shared_from_this();
    m_publisher->set_remote_answer(answer.sdp(), [weak](core::Result<void> ok) {
      auto self = weak.lock();
      if (!self) return;
      self->post([self, ok = std::move(ok)] {
        // Empty when the timeout or end() has already settled the attempt.
        if (!self->m_publishing) return;
        if (!ok) return self->fail_publish(ok.error().text);
        auto done = std::move(self->m_publishing->done);
        self->m_publishing.reset();
        done->set_value(core::Result<void>{});
      });
    });
  }

  // --- ending -----------------------------------------------------------------------------

  void push_event(RoomEvent::Kind kind, std::string detail) {
    // try_send does not wait, so an unread channel cannot hold up signaling; an event that finds
    // 16 others waiting is not queued.
    m_events->try_send(asio::error_code{}, RoomEvent{kind, std::move(detail)});
  }

  // Ends the session: stops the media, fails what is pending, reports Disconnected once and
  // closes the socket.
  void end(const std::string& why) {
    if (m_ended) return;
    // Set first, so that a "closed" signal or a queued media failure does not start a second
    // teardown.
    m_ended = true;
    if (m_publishing) fail_publish("the room connection ended: " + why);
    if (m_publisher) m_publisher->stop();
    if (m_subscriber) m_subscriber->stop();
    m_publisher.reset();
    m_subscriber.reset();
    // A failed join is reported through its promise, so only a room that was joined sends this
    // event.
    if (m_joined) push_event(RoomEvent::Kind::Disconnected, why);
    if (m_ws && soup_websocket_connection_get_state(m_ws) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(m_ws, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      // on_closed() quits earlier if the handshake completes; the timer covers a server that does
      // not finish it.
      after(kCloseGrace, [this, self = shared_from_this()] { quit(); });
    } else {
      quit();
    }
  }

  void end_quietly() { end("the join failed"); }

  // Reached from on_closed(), from the grace timer or directly from end(), whichever comes first;
  // later calls do nothing. Waiters in close() are released before the loop stops.
  void quit() {
    if (m_quitting) return;
    m_quitting = true;
    finish_close();
    g_main_loop_quit(m_loop);
  }

  // Emptying the list lets this be called again, as run() does on its way out, without setting a
  // promise twice.
  void finish_close() {
    for (auto& p : m_close_waiters) p->set_value();
    m_close_waiters.clear();
  }

  const std::string m_url;
  const std::string m_token;
  const bool m_auto_subscribe;
  std::shared_ptr<EventChannel> m_events;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::mutex m_post_mutex;
  bool m_finished = false;  // guarded by m_post_mutex

  // Created and released on the room's thread, both in run().
  SoupSession* m_session = nullptr;
  SoupMessage* m_pending_msg = nullptr;
  SoupWebsocketConnection* m_ws = nullptr;
  Endpoint m_endpoint = Endpoint::Single;
  std::string m_base_url;
  std::string m_query;
  std::promise<core::Result<void>> m_join_done;
  // Set as soon as the join is decided either way; m_joined follows only on success.
  bool m_join_reported = false;
  bool m_joined = false;
  bool m_ended = false;
  bool m_quitting = false;
  std::vector<std::shared_ptr<std::promise<void>>> m_close_waiters;

  gst::PeerConfig m_peer_config;
  Clock::time_point m_last_rx{};
  Clock::time_point m_next_ping{};
  Clock::duration m_ping_interval = std::chrono::seconds(kDefaultPingInterval);
  Clock::duration m_ping_timeout = std::chrono::seconds(kDefaultPingTimeout);

  std::unique_ptr<gst::WebrtcPeer> m_publisher;
  std::unique_ptr<gst::WebrtcPeer> m_subscriber;
  LocalSide m_pub_side;
  LocalSide m_sub_side;
  // Holds a value from the track request until the attempt has succeeded or failed.
  std::optional<Publishing> m_publishing;
  std::uint32_t m_offer_id = 0;
};

namespace {

// Waits for `future` on the blocking pool. The job is a named, copyable object: GCC 12
// mishandles a temporary holding move-only state inside a co_await expression.
template <class T>
core::Task<std::optional<T>> wait_future(std::shared_ptr<std::future<T>> future) {
  std::function<std::optional<T>()> job = [future]() -> std::optional<T> {
    try {
      return future->get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the room's thread ended without answering
    }
  };
  co_return co_await core::run_blocking(job);
}

// std::function needs a copyable closure and std::future can only be moved, so the blocking jobs
// capture this pointer instead.
template <class T>
std::shared_ptr<std::future<T>> shared(std::future<T> f) {
  return std::make_shared<std::future<T>>(std::move(f));
}

// The caller's handle to a joined room, turning the room thread's futures into awaitable results.
// That thread holds its own reference to the implementation, so dropping the handle does not cut a
// running shutdown short.
class LiveKitRoom : public MediaRoom {
 public:
  explicit LiveKitRoom(std::shared_ptr<RoomImpl> impl)
      : m_impl(std::move(impl)), m_events(m_impl->events()) {}
  // Asks for the shutdown without waiting for it: a future taken from a promise does not block
  // when it is discarded.
  ~LiveKitRoom() override { (void)m_impl->close(); }

  core::Task<core::Result<void>> publish_screen(std::shared_ptr<NativeVideoSource> source,
                                                PublishOptions options) override {
    // The cast also gives null for a null source, which therefore gets the same error.
    auto own = std::dynamic_pointer_cast<gst::GstVideoSource>(source);
    if (!own) co_return core::make_error("the video source does not belong to this client");
    auto pending = shared(m_impl->publish(std::move(own), options));
    auto r = co_await wait_future(pending);
    // Empty when the request was dropped unanswered; an error reported by the room itself comes
    // back inside the result.
    if (!r) co_return core::make_error("the room connection has ended");
    co_return std::move(*r);
  }

  core::Task<void> close() override {
    auto pending = shared(m_impl->close());
    // A dropped close request means that the room's thread has already finished, so the exception
    // counts as closed.
    std::function<void()> job = [pending] {
      try {
        pending->get();
      } catch (const std::future_error&) {
      }
    };
    co_await core::run_blocking(job);
  }

  // Once Disconnected has been handed out, later calls return nothing at once. Waiting would not
  // finish, since the room sends no event after that one.
  core::Task<std::optional<RoomEvent>> next_event() override {
    if (m_ended.load()) co_return std::nullopt;
    auto event = co_await m_events->async_receive(asio::use_awaitable);
    if (event.kind == RoomEvent::Kind::Disconnected) m_ended = true;
    co_return event;
  }

 private:
  std::shared_ptr<RoomImpl> m_impl;
  std::shared_ptr<EventChannel> m_events;
  std::atomic<bool> m_ended{false};
};

class LiveKitClient : public MediaClient {
 public:
  std::shared_ptr<NativeVideoSource> create_video_source(std::uint32_t width,
                                                         std::uint32_t height) override {
    return std::make_shared<gst::GstVideoSource>(width, height);
  }

  // Starts a room thread and waits for its verdict. After a failure there is no handle to close:
  // fail_join() has already made the thread wind itself down.
  core::Task<core::Result<std::shared_ptr<MediaRoom>>> join(std::string url, std::string token,
                                                            RoomOptions options) override {
    auto impl =
        std::make_shared<RoomImpl>(std::move(url), std::move(token), options.auto_subscribe);
    auto pending = shared(impl->start());
    auto r = co_await wait_future(pending);
    if (!r) co_return core::make_error("the connection ended during the join");
    if (!*r) co_return r->error();
    co_return std::shared_ptr<MediaRoom>(std::make_shared<LiveKitRoom>(std::move(impl)));
  }
};

}  // namespace

std::shared_ptr<MediaClient> make_client() { return std::make_shared<LiveKitClient>(); }

}  // namespace screen::livekit

namespace screen {
std::shared_ptr<MediaClient> make_livekit_media_client() { return livekit::make_client(); }
}  // namespace screen
