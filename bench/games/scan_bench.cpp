// One detection pass over 1,000 processes with a page list of 20,000 entries and a Steam
// library of 500 manifests, with the library cached and read anew on every pass.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fake_process_table.hpp"
#include "games/scan.hpp"
#include "temp_dir.hpp"

namespace {
// Total calls to the operator new below. Relaxed order is enough, as the counter guards no other
// data.
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Replaces the global operator new for the whole program, so allocations inside the scanned code
// and the standard library are counted too.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
  // byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above came from malloc, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace games {
namespace {

constexpr int kProcesses = 1000;
constexpr int kListEntries = 20000;
constexpr int kManifests = 500;

// The fixed input shared by the benchmarks: manifests on disk, a made-up process list and the
// page's list. The names are numbered so that it is known in advance which process belongs to
// which manifest or entry.
struct World {
  testing::TempDir dir;
  testing::TempDir programdata;
  std::vector<ProcessInfo> processes;
  std::vector<Entry> list;

  World() {
    // Must name the directory the manifests are written to, since the process paths below are
    // built from it.
    const std::string lib = (dir.path() / "SteamLibrary" / "steamapps").string();
    for (int i = 0; i < kManifests; ++i) {
      const std::string n = std::to_string(i);
      dir.write("SteamLibrary/steamapps/appmanifest_" + n + ".acf",
                "\"AppState\"\n{\n\t\"appid\"\t\t\"" + n +
                    "\"\n\t\"Universe\"\t\t\"1\"\n"
                    "\t\"name\"\t\t\"Steam Game " +
                    n +
                    "\"\n\t\"StateFlags\"\t\t\"4\"\n"
                    "\t\"installdir\"\t\t\"Steam Game " +
                    n +
                    "\"\n\t\"SizeOnDisk\"\t\t\"123456\"\n"
                    "\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n");
    }
    // Half the processes run from the Steam library, a few match the page's list near its end,
    // the rest match nothing.
    for (int i = 0; i < kProcesses; ++i) {
      const std::string n = std::to_string(i);
      if (i % 2 == 0) {
        // Even i maps to manifest i / 2, so 1,000 processes cover manifests 0 to 499 once each:
        // process 998 runs from "Steam Game 499".
        processes.push_back(
            {static_cast<std::uint32_t>(100 + i), "Game" + n + ".exe",
             lib + "/common/Steam Game " + std::to_string(i / 2) + "/bin/Game" + n + ".exe"});
      } else if (i % 97 == 1) {
        // Reached only by odd i, which leaves six processes: 1, 195, 389, 583, 777 and 971.
        processes.push_back({static_cast<std::uint32_t>(100 + i), "ListGame" + n + ".exe",
                             "C:\\Games\\List Game " + n + "\\ListGame" + n + ".exe"});
      } else {
        processes.push_back(
            {static_cast<std::uint32_t>(100 + i), "helper-" + n, "/usr/lib/helpers/helper-" + n});
      }
    }
    for (int i = 0; i < kListEntries; ++i) {
      // Numbers run downwards, so low ones sit at the end: entry 195, the partner of process 195,
      // is at index 19,804 of 20,000.
      const std::string n = std::to_string(kListEntries - 1 - i);
      Entry e{"id" + n,         "List Game " + n, i % 10 == 0 ? "app" : "game",
              {"listgame" + n}, std::nullopt,     std::nullopt,
              std::nullopt};
      // The optional fields are spread over different strides, so the list mixes entries with
      // none, some and all of them.
      if (i % 3 == 0) e.prefix = std::vector<std::string>{"listgame" + n + "-"};
      if (i % 5 == 0) e.path = std::vector<std::string>{"\\Games\\", "/opt/games/"};
      if (i % 7 == 0) e.steam = static_cast<std::uint32_t>(i);
      list.push_back(std::move(e));
    }
  }
};

World& world() {
  static World w;
  return w;
}

// The detector keeps a reference to the caller's clock, so the clock must outlive it, and moving
// the clock changes the time the detector sees.
Detector make_bench_detector(SteadyTime& clock) {
  Detector d;
  d.processes = std::make_unique<testing::FakeProcessTable>(world().processes);
  // The made-up processes have ids from 100 to 1099, so none of them is taken for the detector
  // itself.
  d.own_pid = 1;
  d.now = [&clock] { return clock; };
  // Nothing is written to this folder, so the Epic source has no files to find.
  const std::string folder = world().programdata.path().string();
  d.epic_source = [folder] { return EpicSource{folder, nullptr}; };
  return d;
}

void run(benchmark::State& state, bool with_list, bool cached) {
  SteadyTime clock{std::chrono::hours(1)};
  Detector detector = make_bench_detector(clock);
  Shared shared;
  if (with_list) shared.replace_custom_list(world().list);
  // Run before the timed loop, so one-time work doesn't count towards the passes.
  benchmark::DoNotOptimize(scan_processes(detector, shared));  // first pass: index, caches
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    // The clock is simulated, so this jump costs no waiting; it makes the library be read anew on
    // this pass.
    if (!cached) clock += std::chrono::seconds(301);
    const std::uint64_t before = g_allocations.load();
    auto result = scan_processes(detector, shared);
    // Only the difference across the scan is added, which leaves out allocations made by the
    // benchmark library between passes.
    allocations += g_allocations.load() - before;
    benchmark::DoNotOptimize(result);
  }
  // An average: 5,000 allocations over 10 passes show as 500.
  state.counters["allocs/pass"] = benchmark::Counter(static_cast<double>(allocations) /
                                                     static_cast<double>(state.iterations()));
}

void BM_ScanListCached(benchmark::State& s) { run(s, true, true); }
void BM_ScanListUncached(benchmark::State& s) { run(s, true, false); }
void BM_ScanBuiltInCached(benchmark::State& s) { run(s, false, true); }

// The pass after the page replaced its list: the copy is shared, the index is built once.
void BM_IndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    ListIndex index(world().list);
    benchmark::DoNotOptimize(index);
  }
}

// The real table of this machine: one refresh of every process in /proc.
void BM_ProcfsRefresh(benchmark::State& state) {
  auto table = make_process_table();
  for (auto _ : state) {
    table->refresh_all();
    benchmark::DoNotOptimize(table->processes().data());
  }
  // The count from the last refresh, for reading the time in proportion to how busy the machine
  // is.
  state.counters["processes"] = static_cast<double>(table->processes().size());
}

BENCHMARK(BM_ScanListCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanListUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanBuiltInCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcfsRefresh)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace games

BENCHMARK_MAIN();
