/*
 * Carries out the page's start and stop commands and holds the process-wide media client. A start
 * runs in a fixed order: end the old share, start the capture, wait for its report, join the room,
 * publish, and only then store the share and announce it. Until it is stored, stop_share cannot
 * find it, so a failed join or publish has to raise the stop flag itself. The capture thread, the
 * stored share and this coroutine share that one flag.
 */
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "screen/capture_loop.hpp"
#include "screen/commands.hpp"
#include "screen/media_room.hpp"
#include "screen/running_share.hpp"
#include "screen/screen_state.hpp"
#include "screen/share_values.hpp"
#include "screen/source_id.hpp"

namespace screen {
namespace {

constexpr const char* kUnknownSource = "Unknown screen or window.";
constexpr const char* kCaptureDidNotStart = "Screen capture didn’t start.";
constexpr const char* kJoinFailed = "Couldn’t reach the voice server: ";
constexpr const char* kPublishFailed = "Couldn’t start the stream: ";
constexpr auto kStartReportWait = std::chrono::seconds(10);

// Guards the pointer `g_client` only; calls on the client run outside this lock.
std::mutex g_client_mutex;
std::shared_ptr<MediaClient> g_client;

// Starts the capture thread "orbel-screen" (default stack size, detached).
core::Result<void> start_capture_thread(CaptureStart start) {
  try {
    // `start` is moved all the way through because it holds a promise, which cannot be copied;
    // `mutable` lets the lambda move it on. Linux allows thread names of 15 characters at most,
    // and a longer one would be refused.
    std::thread thread([start = std::move(start)]() mutable {
      pthread_setname_np(pthread_self(), "orbel-screen");
      capture_loop(std::move(start));
    });
    // Destroying a thread object that is neither joined nor detached would terminate the process.
    // After this, the stop flag is the only handle on the thread here.
    thread.detach();
  } catch (const std::system_error& e) {
    return core::make_error(e.what(), "std::thread");
  }
  return {};
}

}  // namespace

// Creates the LiveKit client on first use. The reference outlives the lock, and screen_start keeps
// it across its waits, so replacing the client during a start could destroy the object still in
// use.
MediaClient& media_client() {
  std::lock_guard lock(g_client_mutex);
  if (!g_client) g_client = make_livekit_media_client();
  return *g_client;
}

void set_media_client(std::shared_ptr<MediaClient> client) {
  std::lock_guard lock(g_client_mutex);
  g_client = std::move(client);
}

ShareValues derive_share_values(const ShareOptions& opts) {
  ShareValues v;
  // Out-of-range rates are pulled in, not refused: 0 becomes 5 and 240 becomes 120.
  v.fps = opts.fps ? std::clamp<std::uint32_t>(*opts.fps, 5, 120) : 30;
  // The width alone decides here. A height of 720 without a width announces 1920 × 1080, while the
  // limits below become 0 × 720.
  if (opts.width && *opts.width != 0) {
    v.declared_width = *opts.width;
    v.declared_height = opts.height.value_or(0);
  } else {
    v.declared_width = 1920;
    v.declared_height = 1080;
  }
  v.limit_width = opts.width.value_or(0);
  v.limit_height = opts.height.value_or(0);
  v.max_bitrate =
      opts.bitrate ? std::clamp<std::uint64_t>(*opts.bitrate, 500'000, 40'000'000) : 6'000'000;
  v.max_framerate = static_cast<double>(v.fps);
  return v;
}

core::Task<core::Result<void>> screen_start(core::ApplicationHandle app, ShareOptions opts) {
  // 1. The running share, if any, ends first.
  co_await stop_share(app, std::string(kReasonReplaced));

  // 2.
  auto source = parse_source_id(opts.source_id);
  // The old share has already ended at this point, so even a start with an unknown source stops
  // what was running.
  if (!source) co_return core::make_error(kUnknownSource);

  // 3.–5.
  const ShareValues values = derive_share_values(opts);
  MediaClient& client = media_client();
  auto video_source = client.create_video_source(values.declared_width, values.declared_height);
  // stop_share recognizes a share by this very object, so the thread and the stored share must get
  // the same pointer.
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::promise<std::optional<std::string>> report;
  // Taken before the promise moves into `start`; afterwards `report` has no state left and
  // get_future would throw.
  auto report_future = report.get_future();

  // 6.
  CaptureStart start{app,          source->kind,       source->id,
                     values.fps,   values.limit_width, values.limit_height,
                     video_source, stop_flag,          std::move(report)};
  if (auto started = start_capture_thread(std::move(start)); !started) co_return started.error();

  // 7. The wait holds a thread of the blocking pool, never a runtime worker.
  // The job is a named object: GCC 12 mishandles a temporary holding move-only state inside a
  // co_await expression.
  std::function<std::optional<std::optional<std::string>>()> wait_report =
      [future = std::make_shared<std::future<std::optional<std::string>>>(
           std::move(report_future))]() -> std::optional<std::optional<std::string>> {
    // The future sits in a shared_ptr because std::function needs a callable that can be copied.
    if (future->wait_for(kStartReportWait) != std::future_status::ready) return std::nullopt;
    try {
      return future->get();
    } catch (const std::future_error&) {
      return std::nullopt;  // the thread ended without a report
    }
  };
  auto outcome = co_await core::run_blocking(wait_report);
  // The outer optional is empty when no report came within 10 seconds or the promise was dropped.
  // A report that is itself empty means the capture started; one with text carries the error to
  // show.
  if (!outcome) {
    // After a timeout the thread may still be starting up, and the flag tells it to give up.
    stop_flag->exchange(true);
    co_return core::make_error(kCaptureDidNotStart);
  }
  if (*outcome) co_return core::make_error(**outcome);

  // 8.
  RoomOptions room_options;
  room_options.auto_subscribe = false;
  auto joined = co_await client.join(opts.url, opts.token, room_options);
  if (!joined) {
    stop_flag->exchange(true);
    co_return core::make_error(kJoinFailed + joined.error().text, joined.error().context);
  }
  std::shared_ptr<MediaRoom> room = std::move(joined).value();

  // 9.
  PublishOptions publish{values.max_bitrate, values.max_framerate};
  auto published = co_await room->publish_screen(video_source, publish);
  if (!published) {
    // The room is not in ScreenState yet, so no other stop could close it.
    co_await room->close();
    stop_flag->exchange(true);
    co_return core::make_error(kPublishFailed + published.error().text, published.error().context);
  }

  // 10. Only a start running at the same time can have stored a share since step 1.
  std::optional<ActiveShare> displaced;
  {
    auto& state = app.state<ScreenState>();
    std::lock_guard lock(state.mutex);
    // Two starts can both find nothing to stop in step 1. If A stores first, B gets A's share back
    // here and ends it as replaced, after the lock is released. B's live event follows that end,
    // so the page does not take A's stop for its own.
    displaced = std::exchange(state.current_share, ActiveShare{stop_flag, room});
  }
  // 11.
  if (displaced) co_await end_share(app, std::move(*displaced), std::string(kReasonReplaced));
  // 12., 13.
  emit_screen_event(app, true, "");
  // Started only after the share is stored, since the watcher finds it by its room. A disconnect
  // that came earlier still reaches it, as an event or as the end of the stream.
  core::spawn(watch_room_events(app, room));
  co_return core::Result<void>{};
}

// Names no particular share, so whichever is stored is ended; with none stored, no event is sent.
core::Task<void> screen_stop(core::ApplicationHandle app) {
  co_await stop_share(std::move(app), std::string(kReasonStopped));
}

}  // namespace screen
