// Start-up measurement of the program under an X server (run it through run.sh):
//   - time from process start to the start page's first paint, taken as the moment the page's
//     background colour (#16171d) appears on screen inside the centred main window;
//   - the main process's resident memory 10 s after start (VmRSS; the web content processes
//     are separate and not counted).
// Prints each run and the medians.
//   shell_startup_bench PROGRAM [RUNS]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kPageBackground = 0x16171d;

std::optional<std::uint32_t> pixel(xcb_connection_t* c, xcb_window_t root, int x, int y) {
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x),
                              static_cast<int16_t>(y), 1, 1, ~0u);
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(c, cookie, nullptr), &std::free);
  if (!reply || xcb_get_image_data_length(reply.get()) < 4) return std::nullopt;
  const std::uint8_t* d = xcb_get_image_data(reply.get());
  return static_cast<std::uint32_t>(d[2]) << 16 | static_cast<std::uint32_t>(d[1]) << 8 | d[0];
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // Left of the centred start page's icon, inside the 1280-pixel-wide window.
  const int x = screen->width_in_pixels / 2 - 300;
  const int y = screen->height_in_pixels / 2;

  std::vector<double> paints, rss;
  for (int i = 0; i < runs; ++i) {
    auto home = std::filesystem::temp_directory_path() / ("orbel-bench-" + std::to_string(i));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const auto started = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", home.c_str(), 1);
      if (!freopen("/dev/null", "w", stderr)) _exit(127);
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::optional<double> paint;
    while (Clock::now() - started < std::chrono::seconds(10)) {
      if (!paint && pixel(c, screen->root, x, y) == kPageBackground)
        paint = std::chrono::duration<double>(Clock::now() - started).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(paint ? 50 : 2));
    }
    const long kib = rss_kib(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(home);
    std::printf("run %d: first paint %s s, resident %.1f MB\n", i + 1,
                paint ? std::to_string(*paint).c_str() : "none", kib / 1024.0);
    if (paint) paints.push_back(*paint);
    if (kib > 0) rss.push_back(kib / 1024.0);
  }
  if (!paints.empty()) std::printf("median first paint: %.3f s\n", median(paints));
  if (!rss.empty()) std::printf("median resident memory after 10 s: %.1f MB\n", median(rss));
  xcb_disconnect(c);
  return paints.empty() ? 1 : 0;
}
