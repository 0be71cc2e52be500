// The /proc table and the scan against real running processes: copies of a small program
// started under chosen names and paths, one of them the way Wine starts a Windows program.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <thread>

#include <chrono>
#include <filesystem>

#include "core/application_handle.hpp"
#include "fakes/recording_shell.hpp"
#include "games/commands.hpp"
#include "games/icon_key.hpp"
#include "games/scan.hpp"
#include "games/watch.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace games {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A started copy of the stand-in program; killed and reaped on destruction.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> argv,
        std::vector<std::string> extra_env = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_storage = std::move(extra_env);
    for (char** e = environ; *e; ++e) env_storage.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_storage) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns once the new program runs (or failed to start).
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), env.data()) != 0)
      throw std::runtime_error("posix_spawn failed for " + program.string());
    m_pid = pid;
    // posix_spawn may return while the kernel is still laying out the new program's arguments
    // (its executable is already switched then): wait until its command line reads back.
    std::string expected;
    for (const auto& a : argv) expected.append(a).push_back('\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (read_cmdline(pid).substr(0, expected.size()) != expected &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  ~Child() { stop(); }
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

 private:
  pid_t m_pid = -1;
};

fs::path install(const TempDir& dir, const std::string& relative) {
  const fs::path target = dir.path() / relative;
  fs::create_directories(target.parent_path());
  fs::copy_file(GAMES_SLEEPER, target, fs::copy_options::overwrite_existing);
  return fs::canonical(target);
}

// A Wine prefix with the drive links Wine makes: c: relative to drive_c, z: the root.
fs::path make_prefix(const TempDir& dir, const std::string& relative) {
  const fs::path prefix = dir.path() / relative;
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directory_symlink("/", prefix / "dosdevices" / "z:");
  return prefix;
}

std::string windows_form(const fs::path& unix_path) {
  std::string out = "Z:" + unix_path.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

struct Expect {
  std::string name;
  std::optional<std::string> path;
};

TEST(ProcfsTable, NamesRealProcesses) {
  TempDir dir;
  const fs::path cs2 = install(dir, "bin/cs2");
  const fs::path gta = install(dir, "Games/GTA V/GTA5.exe");
  const fs::path long_name = install(dir, "bin/averyveryverylongprogramname");
  const fs::path bad = install(dir, "bin/bad\xFFname");
  const fs::path wine64 = install(dir, "wine/wine64");
  const fs::path preloader = install(dir, "wine/wine64-preloader");
  const fs::path prefix = make_prefix(dir, "pfx");
  const fs::path program = dir.path() / "pfx/drive_c/Games/Sleepy Game/Sleepy Game.exe";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "MZ";
  const fs::path compat = dir.path() / "compat";
  make_prefix(dir, "compat/pfx");
  const fs::path proton_program = dir.path() / "compat/pfx/drive_c/Proton Game/pg.exe";
  fs::create_directories(proton_program.parent_path());
  std::ofstream(proton_program) << "MZ";
  const std::string wineprefix = "WINEPREFIX=" + prefix.string();

  Child c_cs2(cs2, {"cs2"});
  Child c_gta(gta, {"GTA5.exe"});
  Child c_long(long_name, {"x"});
  Child c_bad(bad, {"bad"});
  // Wine rewrites its command line to the program's; the first two have done so.
  Child c_wine_c(wine64, {"C:\\Games\\Sleepy Game\\Sleepy Game.exe"}, {wineprefix});
  Child c_wine_z(wine64, {windows_form(fs::canonical(program))}, {wineprefix});
  // Not (yet) rewritten, drive letters and names in other case, as Wine finds files.
  Child c_wine_case(preloader,
                    {"wine64-preloader", "wine64", "c:\\GAMES\\sleepy game\\SLEEPY GAME.EXE"},
                    {wineprefix});
  Child c_wine_unmapped(wine64, {"D:\\Elsewhere\\Lost.exe"}, {wineprefix});
  Child c_wine_unix(wine64, {fs::canonical(program).string()}, {wineprefix});
  Child c_proton(wine64, {"C:\\Proton Game\\pg.exe"},
                 {"STEAM_COMPAT_DATA_PATH=" + compat.string()});

  auto table = make_process_table();
  table->refresh_all();
  const std::string sleepy = fs::canonical(program).string();
  const std::vector<std::pair<const Child*, Expect>> cases = {
      {&c_cs2, {"cs2", cs2.string()}},
      {&c_gta, {"GTA5.exe", gta.string()}},
      {&c_long, {"averyveryverylongprogramname", long_name.string()}},
      {&c_bad, {"bad\xEF\xBF\xBDname", bad.string()}},
      {&c_wine_c, {"Sleepy Game.exe", sleepy}},
      {&c_wine_z, {"Sleepy Game.exe", sleepy}},
      {&c_wine_case, {"SLEEPY GAME.EXE", sleepy}},
      {&c_wine_unmapped, {"Lost.exe", std::nullopt}},
      {&c_wine_unix, {"Sleepy Game.exe", sleepy}},
      {&c_proton, {"pg.exe", fs::canonical(proton_program).string()}},
  };
  for (const auto& [child, expect] : cases) {
    const ProcessInfo* p = table->find(child->pid());
    ASSERT_NE(p, nullptr) << expect.name;
    EXPECT_EQ(p->name, expect.name);
    EXPECT_EQ(p->exe_path, expect.path) << expect.name;
  }
  // The raw path keeps the bytes that are not text.
  EXPECT_EQ(table->find(c_bad.pid())->exe_path->find("\xEF\xBF\xBD"), std::string::npos);

  // Refresh of one process, as the rich-presence store uses it.
  const std::uint32_t gone = c_gta.pid();
  c_gta.stop();
  EXPECT_FALSE(table->refresh_pid(gone));
  EXPECT_EQ(table->find(gone), nullptr);
  EXPECT_TRUE(table->refresh_pid(c_cs2.pid()));
  EXPECT_TRUE(table->refresh_pid(current_process_id()));
  EXPECT_NE(table->find(current_process_id()), nullptr);
}

struct ScanFixture {
  TempDir dir;
  TempDir programdata;
  Shared shared;
  Detector detector = make_detector();
  ScanFixture() {
    const std::string folder = programdata.path().string();
    detector.epic_source = [folder] { return EpicSource{folder, nullptr}; };
  }
};

TEST(ScanOfRealProcesses, TableSteamListOwnAndExcludedRules) {
  ScanFixture f;
  const fs::path cs2 = install(f.dir, "bin/cs2");
  const fs::path gta = install(f.dir, "Games/GTA V/GTA5.exe");
  const fs::path steam = install(f.dir, "bin/steam");
  const fs::path game = install(f.dir, "lib/steamapps/common/Example Game/bin/game.bin");
  f.dir.write("lib/steamapps/appmanifest_730.acf",
              "\"AppState\"\n{\n\t\"appid\"\t\"730\"\n\t\"name\"\t\"Example Game: Deluxe\"\n"
              "\t\"installdir\"\t\"example game\"\n}\n");
  const fs::path wine64 = install(f.dir, "wine/wine64");
  const fs::path prefix = make_prefix(f.dir, "pfx");
  const fs::path program = f.dir.path() / "pfx/drive_c/Games/Sleepy Game/Sleepy Game.exe";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "MZ";

  Child c_cs2(cs2, {"cs2"});
  Child c_gta(gta, {"GTA5.exe"});
  Child c_steam(steam, {"steam"});
  Child c_game(game, {"game.bin"});
  Child c_wine(wine64, {"C:\\Games\\Sleepy Game\\Sleepy Game.exe"},
               {"WINEPREFIX=" + prefix.string()});

  // Without a page list: the built-in table, best name first.
  ScanResult r = scan_processes(f.detector, f.shared);
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->name, "Counter-Strike 2");
  EXPECT_EQ(r.game->icon_key, icon_key(cs2.string()));
  EXPECT_EQ(f.shared.icon_path(icon_key(cs2.string())), cs2.string());
  EXPECT_EQ(f.shared.icon_path(icon_key(gta.string())), gta.string());
  EXPECT_FALSE(f.shared.icon_path(icon_key(steam.string())));  // excluded: no pair

  // Our own process is left out.
  f.detector.own_pid = c_cs2.pid();
  r = scan_processes(f.detector, f.shared);
  EXPECT_EQ(r.game->name, "Grand Theft Auto V");

  // With the table's games gone, the Steam library names the game.
  c_cs2.stop();
  c_gta.stop();
  r = scan_processes(f.detector, f.shared);
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->name, "Example Game: Deluxe");
  EXPECT_EQ(r.game->steam, 730u);
  EXPECT_FALSE(r.game->icon_key);
  EXPECT_FALSE(r.app);

  // A page list that names the Windows program as an application, by path.
  Entry sleepy{"sleepy",
               "Sleepy Game",
               "app",
               {"sleepy game"},
               std::vector<std::string>{"\\Games\\Sleepy Game\\"},
               std::nullopt,
               std::nullopt};
  detect_set_list(f.shared, {sleepy});
  r = scan_processes(f.detector, f.shared);
  ASSERT_TRUE(r.app);
  EXPECT_EQ(r.app->id, "sleepy");
  EXPECT_EQ(r.app->icon_key, icon_key(fs::canonical(program).string()));
  EXPECT_EQ(f.shared.icon_path(*r.app->icon_key), fs::canonical(program).string());
  EXPECT_EQ(r.game->name, "Example Game: Deluxe");
}

TEST(GameWatch, FirstPassIsSentAtOnce) {
  TempDir dir;
  const fs::path probe = install(dir, "bin/orbel-watch-probe");
  Child child(probe, {"probe"});

  auto shell = std::make_shared<fakes::RecordingShell>();
  auto states = std::make_shared<core::StateRegistry>();
  auto shared = std::make_shared<Shared>();
  // A page list that only the probe matches keeps other programs on this machine out.
  shared->replace_custom_list(
      {Entry{"probe", "Watch Probe", "game", {"orbel-watch-probe"}, {}, {}, 42}});
  states->manage(shared);
  start_game_watch(core::ApplicationHandle(shell, states));

  ASSERT_TRUE(shell->wait_for_scripts(1, std::chrono::seconds(5)));
  EXPECT_EQ(
      shell->scripts().front(),
      std::string(kGameEventPrefix) +
          R"({"game":{"id":"probe","name":"Watch Probe","kind":"game","steam":42},"app":null})" +
          " }))");
  EXPECT_TRUE(shared->icon_path(icon_key(probe.string())));
}

}  // namespace
}  // namespace games
