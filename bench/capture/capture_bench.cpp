// The capture path at the X server's screen size: capture (MIT-SHM from the root window, or a
// Composite window of the same size), conversion to I420 straight from the segment, and
// scaling to 1280 × 720, beside a plain memcpy of the same bytes as the floor. Run it through
// bench/capture/run.sh, which starts an Xvfb of each size.

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "screen/capture_loop.hpp"
#include "screen/capturer.hpp"
#include "screen/i420.hpp"

namespace {

using namespace screen;

// Takes converted frames and drops them; handing the data pointer to DoNotOptimize keeps the
// compiler from treating the pixels as unused.
class NullSource : public NativeVideoSource {
 public:
  void push_frame(VideoFrame frame) override { benchmark::DoNotOptimize(frame.buffer.data.data()); }
};

// What the benchmarks know about the display: the first listed screen source and its size, learned
// from one probe capture. Width and height stay 0 when there is no capturer, no source or no
// successful capture, and the benchmarks test for that 0 to report "no display".
struct Desktop {
  std::unique_ptr<Capturer> lister = new_capturer(SourceKind::Screen, false);
  CaptureSource screen;
  std::int32_t width = 0, height = 0;
  Desktop() {
    if (!lister) return;
    auto list = lister->capture_sources();
    if (list.empty()) return;
    screen = list[0];
    auto probe = new_capturer(SourceKind::Screen, false);
    // The size comes from a delivered frame, so the buffers and the test window built from it
    // match what is captured.
    probe->begin_capture(screen, [this](CaptureResult r, const DesktopFrame* f) {
      if (r == CaptureResult::Success) {
        width = f->width;
        height = f->height;
      }
    });
    probe->capture_next_frame();
  }
};

Desktop& desktop() {
  // Built on the first call, which comes from inside a benchmark, so the probe runs once and not
  // during static initialisation.
  static Desktop d;
  return d;
}

std::string size_label() {
  return std::to_string(desktop().width) + "x" + std::to_string(desktop().height);
}

void finish(benchmark::State& state) {
  // kIsRate divides the iteration count by the measured time, which is wall time here because the
  // benchmarks are registered with UseRealTime: 300 passes in 2 s show as 150 fps.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(size_label());
}

void BM_Memcpy(benchmark::State& state) {
  // Four bytes per pixel, widened to size_t before multiplying: 1920 × 1080 gives 8,294,400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(desktop().width) * desktop().height * 4;
  // Both vectors are written in full here, so first-touch page faults fall outside the timed loop.
  std::vector<std::uint8_t> src(bytes, 0x5a), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    // Makes the compiler assume the copied bytes are read, so it can't remove or merge the copies.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  finish(state);
}

// mode 0: capture only; 1: capture + convert; 2: capture + convert + scale to 1280 × 720.
void run_capture(benchmark::State& state, SourceKind kind, std::uint64_t id) {
  const int mode = static_cast<int>(state.range(0));
  auto capturer = new_capturer(kind, false);
  if (!capturer) return state.SkipWithError("no capturer");
  auto sink = std::make_shared<NullSource>();
  // A target of 0 × 0 goes with mode 1, which converts without scaling; only mode 2 asks for 1280
  // × 720.
  FrameCallbackState cb{std::chrono::steady_clock::now(), sink,
                        std::make_shared<std::atomic<bool>>(false), mode == 2 ? 1280u : 0u,
                        mode == 2 ? 720u : 0u};
  bool failed = false;
  // The callback borrows cb, mode and failed by reference, so it may run only while this function
  // is active. It records a failure instead of reporting it, since only the loop below can end the
  // run.
  capturer->begin_capture(CaptureSource{id, "", -1}, [&](CaptureResult r, const DesktopFrame* f) {
    if (r != CaptureResult::Success) {
      failed = true;
      return;
    }
    if (mode == 0) {
      benchmark::DoNotOptimize(f->pixels.data());
    } else {
      on_capture_frame(cb, r, f);
    }
  });
  for (auto _ : state) {
    capturer->capture_next_frame();
    // Checked after every capture, so a broken capturer isn't timed as a very fast one. Returning
    // leaves the loop, as SkipWithError requires, and skips the fps counter.
    if (failed) return state.SkipWithError("capture failed");
  }
  finish(state);
}

void BM_ScreenCapture(benchmark::State& state) {
  if (desktop().width == 0) return state.SkipWithError("no display");
  run_capture(state, SourceKind::Screen, desktop().screen.id);
}

// A window of the screen's size, captured through its Composite pixmap.
void BM_WindowCapture(benchmark::State& state) {
  if (desktop().width == 0) return state.SkipWithError("no display");
  // The window belongs to this connection and the server destroys it on disconnect, so the
  // connection stays open until run_capture has returned.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  // Values must follow the order of the mask bits: background pixel first, then override-redirect.
  // The latter keeps a window manager from resizing or moving the window.
  const std::uint32_t values[] = {0x336699, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0,
                    static_cast<std::uint16_t>(desktop().width),
                    static_cast<std::uint16_t>(desktop().height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  // A round trip: the reply arrives only after the server has handled the create and map requests,
  // so the window exists before the capturer looks for it. The reply is malloc'ed, hence free.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  run_capture(state, SourceKind::Window, w);
  xcb_disconnect(c);
}

// Conversion and scaling alone, from ordinary memory.
void BM_ConvertOnly(benchmark::State& state) {
  // Clearing the lowest bit makes both sides even, so the half-size chroma planes come out whole:
  // 1367 becomes 1366, with 683 chroma samples per row.
  const auto w = static_cast<std::uint32_t>(desktop().width) & ~1u;
  const auto h = static_cast<std::uint32_t>(desktop().height) & ~1u;
  if (w == 0) return state.SkipWithError("no display");
  std::vector<std::uint8_t> argb(static_cast<std::size_t>(w) * h * 4, 0x40);
  for (auto _ : state) {
    // A new buffer on each pass, so its allocation is part of the measured time.
    I420Buffer b = new_i420_buffer(w, h, static_cast<int>(w), static_cast<int>(w / 2),
                                   static_cast<int>(w / 2));
    convert_argb_to_i420(argb, static_cast<int>(w * 4), b);
    if (state.range(0) == 2) b = scale_i420(b, 1280, 720);
    benchmark::DoNotOptimize(b.data.data());
  }
  finish(state);
}

// Wall time, because the X server does its share of a capture in another process, where this
// thread's CPU time would not show it.
BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenCapture)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowCapture)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOnly)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
