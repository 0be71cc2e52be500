// The program itself, ended from its tray: started under Xvfb with openbox on the private bus,
// it registers its icon with the test watcher, shows its window, and "Quit Orbel" ends the
// process with status 0 while the window is still on screen.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bus_peers.hpp"

extern char** environ;

namespace {

using namespace tray_test;
namespace fs = std::filesystem;

constexpr const char* kMenuPath = "/MenuBar";

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// The output of a command (its standard output), or "" when it failed.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool window_on_screen() {
  return !output_of("xdotool search --onlyvisible --name '^Orbel$' 2>/dev/null").empty();
}

TEST(TrayProgram, QuitEndsTheProcessWithZeroWhileTheWindowIsVisible) {
  const fs::path home = fs::temp_directory_path() / ("orbel-tray-home-" + std::to_string(getpid()));
  fs::create_directories(home);
  // The program keeps its window state and web data under the user folders: private ones here.
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  TestWatcher watcher;
  ASSERT_TRUE(watcher.wait_owned());

  const pid_t child = spawn({ORBEL_BINARY_DIR "/src/orbel-client"});
  ASSERT_GT(child, 0);
  int status = 0;
  bool ended = false;
  auto reap = [&] {
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
    return ended;
  };

  Client client;
  const bool registered =
      pump_until([&] { return reap() || !watcher.registrations().empty(); }, 60s);
  std::vector<LayoutEntry> layout;
  if (registered && !ended)
    layout = wait_layout(client, watcher.registrations()[0].sender, kMenuPath);
  const bool visible =
      !ended && pump_until([&] { return reap() || window_on_screen(); }, 30s) && !ended;
  int quit_id = -1;
  for (const auto& e : layout)
    if (e.label == "Quit Orbel") quit_id = e.id;
  if (visible && quit_id >= 0) {
    EXPECT_TRUE(click(client, watcher.registrations()[0].sender, kMenuPath, quit_id));
  }
  pump_until(reap, 30s);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  fs::remove_all(home);

  ASSERT_TRUE(registered);
  ASSERT_TRUE(visible);
  ASSERT_GE(quit_id, 0);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
