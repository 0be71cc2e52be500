// Measures a screen share end to end on this machine: an Xvfb window with typing-like content
// is shared into the LiveKit test server (tests/peers/livekit) over loopback.
//   - time from "screen_start" to live (the call's answer) and to the server's first RTP packet
//   - change-to-RTP latency: a full-window colour change until the first large frame arrives
//   - CPU of this whole process (capture, conversion, VP9, WebRTC) over a typing-like period
// Run with bench/share/run.sh (it provides the display). Prints one JSON object.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <thread>
#include <vector>

#include "../../tests/integration/capture/x_client.hpp"
#include "../../tests/integration/share/peer_process.hpp"
#include "../../tests/integration/share/screen_events.hpp"
#include "core/runtime.hpp"
#include "screen/commands.hpp"
#include "screen/livekit/room.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using screen::testing::Json;

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Draws a few "characters" (small rectangles) on a line, like someone typing.
void type_some(xcb_connection_t* c, xcb_window_t w, xcb_gcontext_t gc, int step) {
  const int col = step % 120, row = (step / 120) % 40;
  xcb_rectangle_t r{static_cast<int16_t>(40 + col * 14), static_cast<int16_t>(40 + row * 24), 9,
                    16};
  xcb_poly_fill_rectangle(c, w, gc, 1, &r);
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  screen::livekit::set_ice_loopback_only(true);
  screen::testing::PeerProcess peer;
  screen::testing::XClient x;
  auto win = x.window(0xffffff, 0, 0, 1920, 1080);
  x.set_utf8_title(win, "Bench window");
  xcb_gcontext_t gc = xcb_generate_id(x.get());
  const std::uint32_t black = 0x202020;
  xcb_create_gc(x.get(), gc, win, XCB_GC_FOREGROUND, &black);

  auto shell = std::make_shared<fakes::RecordingShell>();
  auto app = screen::testing::make_app(shell);

  std::vector<double> to_live, to_rtp, change_latency;
  double cores = -1;
  for (int run = 0; run < runs; ++run) {
    screen::ShareOptions o;
    o.source_id = "window:" + std::to_string(win);
    o.url = peer.url();
    o.token = peer.token();
    o.fps = 30;
    auto from = peer.mark();
    const double t0 = now_ms();
    auto r = core::block_on(screen::screen_start(app, o));
    const double t_live = now_ms();
    if (!r.ok()) {
      std::fprintf(stderr, "start failed: %s\n", r.error().text.c_str());
      return 1;
    }
    auto first = peer.wait_for([](const Json& e) { return e["event"] == "first_rtp"; }, 10s, from);
    to_live.push_back(t_live - t0);
    if (first) to_rtp.push_back((*first)["at"].get<double>() - t0);

    if (run == 0) {
      // CPU of the whole process over 10 s of typing-like content at 1920x1080, 30 fps.
      const double c0 = cpu_seconds();
      const auto w0 = Clock::now();
      for (int step = 0; Clock::now() - w0 < 10s; ++step) {
        type_some(x.get(), win, gc, step);
        std::this_thread::sleep_for(100ms);
      }
      const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
      cores = (cpu_seconds() - c0) / wall;
      auto s = peer.stats();
      std::fprintf(stderr, "typing: %.2f cores, server fps %.1f, size %dx%d, frames %d\n", cores,
                   s["fpsLast2s"].get<double>(), s["width"].get<int>(), s["height"].get<int>(),
                   s["frames"].get<int>());
    }
    // Change-to-RTP: flip the whole window's colour while the picture is otherwise still.
    std::this_thread::sleep_for(1500ms);
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t colour = (i % 2) ? 0xffffff : 0x3060c0;
      xcb_change_window_attributes(x.get(), win, XCB_CW_BACK_PIXEL, &colour);
      xcb_clear_area(x.get(), 0, win, 0, 0, 0, 0);
      x.sync();
      const double changed = now_ms();
      std::this_thread::sleep_for(700ms);
      auto s = peer.stats();
      for (const auto& f : s["frameLog"]) {
        if (f["at"].get<double>() >= changed && f["bytes"].get<int>() > 300) {
          change_latency.push_back(f["at"].get<double>() - changed);
          break;
        }
      }
    }

    core::block_on(screen::screen_stop(app));
  }
  Json out = {{"runs", runs},
              {"start_to_live_ms_median", median(to_live)},
              {"start_to_first_rtp_ms_median", median(to_rtp)},
              {"start_to_live_ms", to_live},
              {"start_to_first_rtp_ms", to_rtp},
              {"change_to_rtp_ms_median", median(change_latency)},
              {"change_to_rtp_ms", change_latency},
              {"cpu_cores_1080p30_typing", cores}};
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}
