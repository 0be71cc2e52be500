// The tray layer's costs: converting the icon to the item's wire form, and handing a change to
// the main thread from a task and waiting for it (what every tooltip and item change from the
// update task pays).

#include <benchmark/benchmark.h>
#include <glib.h>

#include <future>
#include <thread>

#include "shell/sni/main_thread.hpp"
#include "shell/sni/status_notifier_item.hpp"

namespace {

void BM_PixmapFromRgba(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4, 0x7f);
  for (auto _ : state) {
    auto p = shell::sni::pixmap_from_rgba(side, side, rgba);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rgba.size()));
}
BENCHMARK(BM_PixmapFromRgba)->Arg(32)->Arg(256);

// A thread that runs the default main context, as the GTK main thread does.
struct MainLoopThread {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::promise<const shell::sni::MainThread*> ready;
  std::thread thread{[this] {
    shell::sni::MainThread main;
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<std::pair<MainLoopThread*, shell::sni::MainThread*>*>(p);
          self->first->ready.set_value(self->second);
          delete self;
          return G_SOURCE_REMOVE;
        },
        new std::pair<MainLoopThread*, shell::sni::MainThread*>(this, &main));
    g_main_loop_run(loop);
  }};
  ~MainLoopThread() {
    g_main_loop_quit(loop);
    thread.join();
    g_main_loop_unref(loop);
  }
};

void BM_HandOverAndWait(benchmark::State& state) {
  MainLoopThread main_loop;
  const auto* main = main_loop.ready.get_future().get();
  int counter = 0;
  for (auto _ : state) {
    bool ok = main->run([&] { ++counter; });
    benchmark::DoNotOptimize(ok);
  }
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_HandOverAndWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
