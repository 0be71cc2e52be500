// The program itself under Xvfb with openbox and a private session bus: single instance,
// window-state restore and save, and the start-up failure text.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = ORBEL_BINARY_DIR "/src/orbel-client";

// Polls `done` every 50 ms until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock is looked at, so it is tested at least once even with
  // a timeout of zero, and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Runs the command through the shell and returns its stdout with the newlines kept. A command that
// cannot be started gives the same empty text as one that prints nothing.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Empty lines are left out, so "12\n\n34\n" gives two entries and an empty text gives none. The
// window counts below rely on this.
std::vector<std::string> lines(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// Searches the whole display, not just one process, by the exact title. Without visible_only,
// unmapped windows are listed too.
std::vector<std::string> orbel_windows(bool visible_only) {
  return lines(output_of(std::string("xdotool search ") + (visible_only ? "--onlyvisible " : "") +
                         "--name '^Orbel$' 2>/dev/null"));
}

// A plain record that does not own the process: dropping it leaves the program running, so tests
// finish with stop() or wait_exit().
struct Child {
  pid_t pid = -1;
  std::string err_path;
};

Child start_program(const fs::path& home, const std::vector<std::string>& extra_env = {},
                    const std::vector<std::string>& args = {}) {
  Child c;
  // The random number gives each start its own file, so the error texts of two programs in one
  // test are kept apart.
  c.err_path = (home / ("stderr-" + std::to_string(std::rand()) + ".txt")).string();
  c.pid = fork();
  if (c.pid == 0) {
    // Config and data live below the test's own directory, so a run neither reads nor changes the
    // user's settings.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // An entry with "=" sets a variable and one without removes it: "DISPLAY" is unset, while
    // "A=b=c" sets A to "b=c", as only the first "=" splits.
    for (const auto& kv : extra_env) {
      auto eq = kv.find('=');
      if (eq == std::string::npos)
        unsetenv(kv.c_str());
      else
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    FILE* err = freopen(c.err_path.c_str(), "w", stderr);
    (void)err;
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProgram.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the buffered output that
    // the fork copied from the test process; 127 is the shell's status for a command that was not
    // found.
    _exit(127);
  }
  return c;
}

// The exit status of `c`, or none when it still runs after `timeout`.
std::optional<int> wait_exit(const Child& c, std::chrono::milliseconds timeout) {
  int status = 0;
  std::optional<int> code;
  eventually(
      [&] {
        // waitpid gives 0 while the child runs. Once it has ended, this call reaps it, so its
        // status can be had only once.
        if (waitpid(c.pid, &status, WNOHANG) != c.pid) return false;
        // A death by signal is told as the shell does it: SIGTERM, 15, becomes 143.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return code;
}

// Waits after the signal so that the program's window is gone before the next test counts windows
// on the same display.
void stop(const Child& c) {
  kill(c.pid, SIGTERM);
  (void)wait_exit(c, 10s);
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("orbel-process-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(home);
    fs::create_directories(home / "config");
  }
  void TearDown() override { fs::remove_all(home); }
  fs::path state_file() const {
    return home / "config" / "com.tramsol.orbel" / ".window-state.json";
  }
  fs::path home;
};

TEST_F(Program, ASecondStartHandsOverAndExitsWithZero) {
  Child first = start_program(home);
  ASSERT_TRUE(eventually([] { return orbel_windows(true).size() == 1; }, 30s))
      << read_text(first.err_path);
  const std::string window = orbel_windows(true).at(0);
  // With the window unmapped the visible count falls to 0, so its later return to 1 shows that the
  // second start brought it back.
  output_of("xdotool windowunmap " + window);
  ASSERT_TRUE(eventually([] { return orbel_windows(true).empty(); }, 10s));

  Child second = start_program(home, {}, {"--some-flag", "with space"});
  auto code = wait_exit(second, 20s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end";
  EXPECT_EQ(*code, 0) << read_text(second.err_path);
  // The running instance shows its window again; the second start made none of its own.
  ASSERT_TRUE(eventually([] { return orbel_windows(true).size() == 1; }, 10s));
  for (const auto& id : orbel_windows(false))
    EXPECT_EQ(output_of("xdotool getwindowpid " + id), std::to_string(first.pid) + "\n");
  stop(first);
}

TEST_F(Program, RestoresTheSavedSizeAndSavesOnClose) {
  fs::create_directories(state_file().parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts. Its directory has to exist first, as a stream does not create one.
  std::ofstream(state_file()) << R"({"main":{"width":700,"height":600,"maximized":false,)"
                                 R"("visible":true,"decorated":true,"fullscreen":false}})";
  Child first = start_program(home);
  ASSERT_TRUE(eventually([] { return orbel_windows(true).size() == 1; }, 30s))
      << read_text(first.err_path);
  const std::string window = orbel_windows(true).at(0);
  auto geometry = output_of("xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.find("Geometry: 700x600"), std::string::npos) << geometry;
  // Removed so that a file found later can only have been written by the close. The size checks
  // then show that the restored 700x600 was saved again.
  fs::remove(state_file());
  // A close request (the window manager's close) hides the window and saves its state.
  output_of("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
  ASSERT_TRUE(eventually([] { return orbel_windows(true).empty(); }, 10s));
  ASSERT_TRUE(eventually([&] { return fs::exists(state_file()); }, 10s));
  // With exceptions off, broken JSON gives a discarded value that contains nothing, so the next
  // line fails the test in place of a throw.
  auto saved = nlohmann::json::parse(read_text(state_file()), nullptr, false);
  ASSERT_TRUE(saved.contains("main")) << saved;
  EXPECT_EQ(saved["main"]["width"], 700);
  EXPECT_EQ(saved["main"]["height"], 600);
  EXPECT_EQ(saved["main"]["maximized"], false);
  stop(first);
}

TEST_F(Program, ACorruptStateFileMeansDefaults) {
  fs::create_directories(state_file().parent_path());
  // The text breaks off before its closing braces and also has a string for the width, so no size
  // can be taken from it and the default of 1280x820 must appear.
  std::ofstream(state_file()) << "{\"main\": {\"width\": \"x\"";
  Child first = start_program(home);
  ASSERT_TRUE(eventually([] { return orbel_windows(true).size() == 1; }, 30s))
      << read_text(first.err_path);
  auto geometry = output_of("xdotool getwindowgeometry " + orbel_windows(true).at(0));
  EXPECT_NE(geometry.find("Geometry: 1280x820"), std::string::npos) << geometry;
  stop(first);
}

TEST_F(Program, NoDisplayEndsWithTheRunFailureText) {
  // Names without "=" are removed from the environment, which leaves the program no display to
  // open.
  Child c = start_program(home, {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"});
  auto code = wait_exit(c, 20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_EQ(read_text(c.err_path).rfind("error while running Orbel: ", 0), 0u)
      << read_text(c.err_path);
}

TEST_F(Program, RunsWithoutTheLocalEndpointWhenItsPortsAreTaken) {
  // Another program holds all ten ports (or they are already in use, which is the same here).
  std::vector<int> held;
  // 6473 to 6482 inclusive is ten ports. Only the sockets that could be taken here go into `held`.
  for (int port = 6473; port <= 6482; ++port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bind over connections of earlier tests that linger in TIME_WAIT; a port another program
    // listens on stays refused, and is taken all the same.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding alone does not hold the port: on Linux another socket with SO_REUSEADDR could still
    // bind it until one of them listens.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0)
      held.push_back(fd);
    else
      close(fd);
  }
  Child c = start_program(home);
  ASSERT_TRUE(eventually([] { return orbel_windows(true).size() == 1; }, 30s))
      << read_text(c.err_path);
  const std::string line = "[orbel] rich presence: ports 6473\u20136482 are all taken\n";
  // The dash is U+2013, three bytes in UTF-8, so the 53 characters make 55 bytes. This guards
  // against a compiler setting that encodes it otherwise, since the search below compares bytes.
  ASSERT_EQ(line.size(), 55u);
  ASSERT_TRUE(
      eventually([&] { return read_text(c.err_path).find(line) != std::string::npos; }, 10s))
      << read_text(c.err_path);
  const std::string err = read_text(c.err_path);
  // The first and the last find are at the same place only when the line occurs once.
  EXPECT_EQ(err.find(line), err.rfind(line)) << "written once";
  // The program goes on: the window stays up.
  EXPECT_FALSE(wait_exit(c, 1s).has_value());
  stop(c);
  // Held until the program has ended, so that no port becomes free while it runs.
  for (int fd : held) close(fd);
}

}  // namespace
