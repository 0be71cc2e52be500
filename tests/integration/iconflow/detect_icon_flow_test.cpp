// A program icon from the process scan to the page: a Windows executable with a known icon,
// started the way Wine starts it, found by a real scan of /proc through the page's list, and its
// icon fetched with "detect_icon" through the command dispatcher.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "config/app_context.hpp"
#include "core/base64.hpp"
#include "fakes/recording_shell.hpp"
#include "games/icon_key.hpp"
#include "games/scan.hpp"
#include "games/shared.hpp"
#include "pe_writer.hpp"
#include "shell/dispatcher.hpp"
#include "shell/startup.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace icons_test;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orbel-iconflow-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = fs::canonical(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// A started copy of the stand-in program; killed and reaped on destruction.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> argv, std::string extra_env) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_storage{std::move(extra_env)};
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_storage) env.push_back(e.data());
    env.push_back(nullptr);
    // posix_spawn returns once the new program runs (or failed to start).
    if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, args.data(), env.data()) != 0)
      throw std::runtime_error("posix_spawn failed for " + program.string());
  }
  ~Child() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t m_pid = -1;
};

struct Answer {
  bool ok = false;
  core::Json value;
  std::string error;
};

// Dispatches one page call and waits (with a deadline) for its one answer.
std::optional<Answer> call(const core::ApplicationHandle& app, const std::string& name,
                           core::Json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Invocation inv{
      name, std::move(args),
      std::make_shared<shell::Responder>([promise](bool ok, std::string v, std::string e) {
        promise->set_value(Answer{ok, core::Json::parse(v), std::move(e)});
      })};
  if (!shell::dispatch_command(app, std::move(inv))) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Four quadrants of different colour and alpha, so that a flipped, mirrored or channel-swapped
// answer shows. Red, green, blue, alpha.
std::array<std::uint8_t, 4> expected_rgba(int x, int y) {
  if (y < 64)
    return x < 64 ? std::array<std::uint8_t, 4>{200, 30, 10, 255}
                  : std::array<std::uint8_t, 4>{10, 180, 40, 128};
  return x < 64 ? std::array<std::uint8_t, 4>{20, 40, 220, 255}
                : std::array<std::uint8_t, 4>{250, 250, 0, 64};
}

TEST(IconFlow, DetectedWineProgramsIconReachesThePage) {
  TempDir dir;
  // The executable, named uniquely for this process so the page list matches nothing else.
  const std::string stem = "IconFlow-" + std::to_string(::getpid());
  const fs::path exe = dir.path() / "Games" / "Icon Flow" / (stem + ".exe");
  fs::create_directories(exe.parent_path());
  DibDesc image;
  image.width = image.height = 128;
  image.bits = 32;
  image.pixel = [](int x, int y) {
    const auto c = expected_rgba(x, y);
    return Bgra{c[2], c[1], c[0], c[3]};
  };
  image.and_bit = [](int, int) { return true; };  // alpha decides; the mask is not read
  write_file(exe.string(), single_group_pe({{{1, 128, 128, 32}, dib_image(image)}}));

  // A Wine prefix whose z: drive is the root, and the stand-in program as `wine64` holding the
  // Windows form of the executable's path as its command line.
  const fs::path prefix = dir.path() / "pfx";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
  const fs::path wine64 = dir.path() / "wine" / "wine64";
  fs::create_directories(wine64.parent_path());
  fs::copy_file(GAMES_SLEEPER, wine64);
  std::string windows_path = "Z:" + exe.string();
  for (char& c : windows_path)
    if (c == '/') c = '\\';
  Child wine(wine64, {windows_path}, "WINEPREFIX=" + prefix.string());

  core::ApplicationHandle app(std::make_shared<fakes::RecordingShell>(),
                              shell::register_shared_states());
  const core::Json list = {
      {"items", core::Json::array(
                    {{{"id", "iconflow"},
                      {"name", "Icon Flow"},
                      {"kind", "game"},
                      {"exe", core::Json::array({"iconflow-" + std::to_string(::getpid())})}}})}};
  auto set = call(app, "detect_set_list", list);
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->ok) << set->error;

  TempDir programdata;  // no Epic manifests
  games::Detector detector = games::make_detector();
  detector.epic_source = [folder = programdata.path().string()] {
    return games::EpicSource{folder, nullptr};
  };
  const games::ScanResult scan = games::scan_processes(detector, app.state<games::Shared>());
  ASSERT_TRUE(scan.game);
  EXPECT_EQ(scan.game->id, "iconflow");
  ASSERT_TRUE(scan.game->icon_key);
  EXPECT_EQ(*scan.game->icon_key, games::icon_key(exe.string()));

  auto icon = call(app, "detect_icon", {{"key", *scan.game->icon_key}});
  ASSERT_TRUE(icon) << "no answer within the deadline";
  ASSERT_TRUE(icon->ok) << icon->error;
  ASSERT_TRUE(icon->value.is_string()) << icon->value.dump();
  auto png = core::base64_decode(icon->value.get<std::string>());
  ASSERT_TRUE(png);
  std::string error;
  auto decoded = config::decode_png(*png, &error);
  ASSERT_TRUE(decoded) << error;
  ASSERT_EQ(decoded->width, 128);
  ASSERT_EQ(decoded->height, 128);
  ASSERT_EQ(decoded->rgba.size(), 128u * 128u * 4u);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 4;
      const auto want = expected_rgba(x, y);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), decoded->rgba.begin() + i))
          << "pixel " << x << "," << y;
    }

  // A well-formed key that the scan never paired answers null through the same path.
  auto missing = call(app, "detect_icon", {{"key", games::icon_key(exe.string() + ".other")}});
  ASSERT_TRUE(missing) << "no answer within the deadline";
  EXPECT_TRUE(missing->ok) << missing->error;
  EXPECT_TRUE(missing->value.is_null()) << missing->value.dump();
}

}  // namespace
