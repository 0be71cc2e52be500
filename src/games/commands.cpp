#include "games/commands.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/page_event.hpp"
#include "games/scan.hpp"
#include "games/watch.hpp"

namespace games {

void detect_set_list(Shared& state, std::vector<Entry> items) {
  // A longer list is dropped whole; the stored one stays and the page still gets null.
  if (items.size() > kMaxListEntries) return;
  state.replace_custom_list(std::move(items));
}

void game_watch_pass(const core::ApplicationHandle& app, Detector& detector) {
  Shared& shared = app.state<Shared>();
  const ScanResult result = scan_processes(detector, shared);
  std::string detail;
  try {
    detail = write_scan_result(result);
  } catch (const std::exception&) {
    detail = "null";  // the page then gets a null detail rather than nothing
  }
  // Dropped by the shell when the window "main" does not exist.
  core::send_page_event(app, kGameEventPrefix, detail);
}

[[noreturn]] void game_watch_loop(core::ApplicationHandle app) {
  Detector detector = make_detector();
  for (;;) {
    game_watch_pass(app, detector);
    std::this_thread::sleep_for(kWatchInterval);
  }
}

void start_game_watch(core::ApplicationHandle app) {
  try {
    std::thread(game_watch_loop, std::move(app)).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] cannot start the game watcher: %s\n", e.what());
    std::abort();
  }
}

}  // namespace games
