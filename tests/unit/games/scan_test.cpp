// One detection pass over a given process table.

#include <gtest/gtest.h>

#include <random>

#include "fake_process_table.hpp"
#include "fakes/recording_shell.hpp"
#include "games/icon_key.hpp"
#include "games/scan.hpp"
#include "games/watch.hpp"
#include "temp_dir.hpp"

namespace games {
namespace {

using testing::FakeProcessTable;
using testing::TempDir;

// Runs whole detection passes over invented process tables and checks which game and application
// come out. A fixture joins a detector with a fake table, a fixed clock and an empty Epic folder;
// each scan replaces the rows, while the detector and the shared state carry over, so list
// changes, icon paths and previous choices can be followed from pass to pass. Other tests compare
// the list index with a plain walk over the entries. The last test runs the watch pass and reads
// the scripts that reach a recording shell.
ProcessInfo proc(std::uint32_t pid, std::string name, std::optional<std::string> path = {}) {
  return ProcessInfo{pid, std::move(name), std::move(path)};
}

// The optional fields stay unset here; tests that need steam, path or prefix assign them
// afterwards.
Entry entry(std::string id, std::string name, std::vector<std::string> exe,
            std::string kind = "game") {
  return Entry{std::move(id), std::move(name), std::move(kind), std::move(exe),
               std::nullopt,  std::nullopt,    std::nullopt};
}

struct Fixture {
  Shared shared;
  Detector detector;
  // Points into the object owned by detector.processes, so it is valid only as long as the
  // detector keeps that table.
  FakeProcessTable* table;
  TempDir empty_programdata;

  Fixture() {
    // The raw pointer is taken before the move, because t is null afterwards.
    auto t = std::make_unique<FakeProcessTable>();
    table = t.get();
    detector.processes = std::move(t);
    // Process id 1 stands for the program itself, so test rows meant to be detected use other ids.
    detector.own_pid = 1;
    // The clock stands still, so nothing cached by time grows old between two scans of one
    // fixture.
    detector.now = [] { return SteadyTime{std::chrono::hours(5)}; };
    const std::string folder = empty_programdata.path().string();
    // The lambda holds its own copy of the folder name, so it does not depend on the fixture's
    // address. The folder is empty, so no Epic game can add a row to the results.
    detector.epic_source = [folder] { return EpicSource{folder, nullptr}; };
  }
  ScanResult scan(std::vector<ProcessInfo> rows) {
    table->set(std::move(rows));
    return scan_processes(detector, shared);
  }
};

TEST(Tables, AreTheFixedOnes) {
  // Pins both ends of the exclusion list and one position in the game table, so a reordering or an
  // entry added at either end shows up here.
  EXPECT_EQ(EXCLUDED_PROCESSES.front(), "unitycrashhandler64");
  EXPECT_EQ(EXCLUDED_PROCESSES.back(), "steam");
  EXPECT_EQ(KNOWN_GAMES[5].stem, "cs2");
  EXPECT_EQ(KNOWN_GAMES[5].name, "Counter-Strike 2");
}

TEST(Scan, BuiltInTableWhileThePageSentNoList) {
  Fixture f;
  auto r = f.scan({proc(1, "cs2", "/own/cs2"),  // our own process is left out
                   proc(10, "gta5launcher.exe", "C:\\x\\gta5launcher.exe"),
                   proc(11, "GTA5.exe", "C:\\Games\\GTA V\\GTA5.exe")});
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->name, "Grand Theft Auto V");
  EXPECT_FALSE(r.game->id);
  // The key is computed from the path exactly as the process reports it, with capitals and
  // backslashes, and not from a normalised form.
  EXPECT_EQ(r.game->icon_key, icon_key("C:\\Games\\GTA V\\GTA5.exe"));
  EXPECT_FALSE(r.app);
  EXPECT_EQ(f.shared.icon_path(icon_key("C:\\Games\\GTA V\\GTA5.exe")),
            "C:\\Games\\GTA V\\GTA5.exe");
  EXPECT_EQ(f.shared.icon_path_count(), 2u);  // the launcher's key too, not our own
  EXPECT_EQ(f.table->refreshes, 1);
}

TEST(Scan, SkipsEmptyAndExcludedNames) {
  Fixture f;
  // Names are normalised before they are checked: "Explorer.EXE" becomes "explorer", which is
  // excluded, and ".exe" becomes an empty name, which is skipped. Skipped rows leave no icon path
  // behind, so of these five only "notes" is counted.
  auto r =
      f.scan({proc(2, "Explorer.EXE", "C:\\Windows\\explorer.exe"), proc(3, ".exe", "/x/.exe"),
              proc(4, "steam.exe", "C:\\Steam\\steam.exe"),
              proc(5, "wineserver", "/usr/bin/wineserver"), proc(6, "notes", "/usr/bin/notes")});
  EXPECT_FALSE(r.game);
  EXPECT_EQ(f.shared.icon_path_count(), 1u);  // only the process that is considered
  EXPECT_TRUE(f.shared.icon_path(icon_key("/usr/bin/notes")));
}

struct MatchCase {
  const char* what;
  Entry entry;
  ProcessInfo process;
  bool matches;
};

Entry with(Entry e, std::optional<std::vector<std::string>> path,
           std::optional<std::vector<std::string>> prefix) {
  e.path = std::move(path);
  e.prefix = std::move(prefix);
  return e;
}

TEST(Matching, EntryAgainstProcess) {
  // The process name is lower-cased but the entry's exe is not, so an entry "Game" can never
  // match. An empty prefix is ignored, yet an empty path fragment is found in any path. Fragments
  // are normalised like paths: "\Steam\" becomes "/steam/", which occurs in "d:/steam/x/game.exe".
  // A list of path fragments is a further condition on top of the name, and it fails when the
  // process has no known path.
  const std::vector<MatchCase> cases = {
      {"exe equal", entry("g", "G", {"game"}), proc(2, "Game.exe"), true},
      {"exe upper never", entry("g", "G", {"Game"}), proc(2, "game.exe"), false},
      {"prefix", with(entry("g", "G", {}), std::nullopt, std::vector<std::string>{"", "ga"}),
       proc(2, "game.exe"), true},
      {"empty prefix alone", with(entry("g", "G", {}), std::nullopt, std::vector<std::string>{""}),
       proc(2, "game.exe"), false},
      {"prefix longer than name",
       with(entry("g", "G", {}), std::nullopt, std::vector<std::string>{"gamer"}), proc(2, "game"),
       false},
      {"path needs a path", with(entry("g", "G", {"game"}), std::vector<std::string>{"x"}, {}),
       proc(2, "game.exe"), false},
      {"path fragment normalised",
       with(entry("g", "G", {"game"}), std::vector<std::string>{"\\Steam\\"}, {}),
       proc(2, "game.exe", "D:\\STEAM\\x\\game.exe"), true},
      {"path fragment missing",
       with(entry("g", "G", {"game"}), std::vector<std::string>{"/epic/"}, {}),
       proc(2, "game.exe", "D:\\STEAM\\x\\game.exe"), false},
      {"empty fragment found everywhere",
       with(entry("g", "G", {"game"}), std::vector<std::string>{""}, {}),
       proc(2, "game.exe", "/x/game"), true},
      {"empty path list is no test",
       with(entry("g", "G", {"game"}), std::vector<std::string>{}, {}), proc(2, "game.exe"), true},
  };
  for (const auto& c : cases) {
    const RunningProcess p = make_running_process(c.process);
    EXPECT_EQ(entry_matches(c.entry, p), c.matches) << c.what;
    // An index over this one entry must give the same verdict as the direct test, so every rule in
    // the table is checked on both routes.
    ListIndex index({c.entry});
    EXPECT_EQ(index.first_match(p).has_value(), c.matches) << c.what;
  }
}

TEST(Scan, PageListRows) {
  Fixture f;
  Entry steam_entry = entry("cs", "CS", {"cs2"});
  steam_entry.steam = 730;
  Entry app_entry = entry("ed", "Editor", {"code"}, "app");
  // The kind is compared with regard to case, so this entry is ranked among the games although its
  // kind reads "App".
  Entry upper_app = entry("up", "Upper", {"upper"}, "App");
  f.shared.replace_custom_list(
      {steam_entry, entry("second", "Second", {"cs2"}), app_entry, upper_app});
  auto r = f.scan({proc(2, "cs2", "/games/cs2")});
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->id, "cs");  // the first entry in list order
  EXPECT_EQ(r.game->steam, 730u);
  EXPECT_FALSE(r.game->icon_key);  // an entry with a Steam id gives no key…
  EXPECT_TRUE(f.shared.icon_path(icon_key("/games/cs2")));  // …but the map still gets it

  r = f.scan({proc(3, "code", "/usr/bin/code"), proc(4, "upper", "/usr/bin/upper")});
  ASSERT_TRUE(r.app);
  EXPECT_EQ(r.app->kind, "app");
  EXPECT_EQ(r.app->icon_key, icon_key("/usr/bin/code"));
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->kind, "game");  // "App" is not "app"
  EXPECT_EQ(r.game->id, "up");
}

TEST(Scan, EmptyListDetectsNothingByNameButSteamStill) {
  Fixture f;
  TempDir dir;
  dir.write("lib/steamapps/appmanifest_1.acf",
            "\"appid\" \"1\"\n\"name\" \"Example Game\"\n\"installdir\" \"Example Game\"\n");
  // An empty list is still a list: it replaces the built-in table, so "cs2" is no longer
  // recognised by name. Steam is asked independently of the list and still finds the other
  // process.
  f.shared.replace_custom_list({});
  const std::string game = (dir.path() / "lib/steamapps/common/Example Game/g.exe").string();
  auto r = f.scan({proc(2, "cs2", "/x/cs2"), proc(3, "g.exe", game)});
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->name, "Example Game");
  EXPECT_EQ(r.game->steam, 1u);
  EXPECT_FALSE(r.game->icon_key);
}

TEST(Scan, ListBeatsSteamAndAListMatchIsNotAskedAgain) {
  Fixture f;
  TempDir dir;
  // No manifest is written in this test, so a Steam row can only be named after its install
  // folder, here "Aaa".
  const std::string game = (dir.path() / "lib/steamapps/common/Zed/zed.exe").string();
  f.shared.replace_custom_list({entry("z", "Zed From List", {"zed"})});
  auto r = f.scan({proc(2, "zed.exe", game),
                   proc(3, "other", (dir.path() / "lib/steamapps/common/Aaa/a").string())});
  ASSERT_TRUE(r.game);
  EXPECT_EQ(r.game->name, "Zed From List");  // priority 3 before the Steam row "Aaa"
  // The Steam library was read for "other" only; the list's match never reached Steam.
  EXPECT_EQ(f.detector.steam_libraries.size(), 1u);
}

TEST(Scan, PreviousChoiceCarriesToTheNextPassOnly) {
  Fixture f;
  f.shared.replace_custom_list({entry("b", "Beta", {"beta"}), entry("a", "Alpha", {"alpha"})});
  auto r = f.scan({proc(2, "beta")});
  EXPECT_EQ(r.game->name, "Beta");
  // Both entries have the same priority, and byte order alone would give Alpha; the choice of the
  // previous pass keeps Beta in front.
  r = f.scan({proc(2, "beta"), proc(3, "alpha")});
  EXPECT_EQ(r.game->name, "Beta");  // kept while still among the best
  // A pass that finds no game clears the remembered choice, so the next one falls back to name
  // order and Alpha wins.
  r = f.scan({});
  EXPECT_FALSE(r.game);
  EXPECT_FALSE(f.detector.prev_game);
  r = f.scan({proc(2, "beta"), proc(3, "alpha")});
  EXPECT_EQ(r.game->name, "Alpha");
}

TEST(Scan, GamesAndAppsAreRankedApart) {
  Fixture f;
  f.shared.replace_custom_list({entry("g1", "Zulu", {"zulu"}), entry("g2", "Alpha", {"alpha"}),
                                entry("a1", "Zulu", {"zapp"}, "app"),
                                entry("a2", "Beta", {"bapp"}, "app")});
  // If this name counted for games too, Zulu would win the pass below; without it, Alpha comes
  // first by name.
  f.detector.prev_app = Detection{std::nullopt, "Zulu", "app", std::nullopt, std::nullopt};
  auto r = f.scan({proc(2, "zulu"), proc(3, "alpha"), proc(4, "bapp")});
  EXPECT_EQ(r.game->name, "Alpha");  // the previous application does not count for games
  EXPECT_EQ(r.app->name, "Beta");
  f.detector.prev_game = Detection{std::nullopt, "Beta", "game", std::nullopt, std::nullopt};
  r = f.scan({proc(4, "bapp"), proc(5, "zapp")});
  EXPECT_EQ(r.app->name, "Beta");  // by name: the previous game does not count for apps
  EXPECT_FALSE(r.game);
}

TEST(Scan, IconMapIsEmptiedAboveTwoThousandEntries) {
  // The size is checked before the new pairs are added. With 2000 entries the map is kept and
  // grows to 2001; with 2001 it is emptied first and ends with the one new path.
  for (std::size_t before : {2000u, 2001u}) {
    Fixture f;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < before; ++i)
      pairs.emplace_back(std::to_string(i), "/p/" + std::to_string(i));
    f.shared.update_icon_paths(pairs);
    f.scan({proc(2, "nothing")});  // no pairs: the map is not touched
    EXPECT_EQ(f.shared.icon_path_count(), before);
    f.scan({proc(2, "thing", "/bin/thing")});
    EXPECT_EQ(f.shared.icon_path_count(), before == 2000u ? 2001u : 1u) << before;
    EXPECT_TRUE(f.shared.icon_path(icon_key("/bin/thing")));
  }
}

TEST(Scan, ListIsReindexedWhenReplaced) {
  Fixture f;
  f.shared.replace_custom_list({entry("a", "A", {"one"})});
  EXPECT_EQ(f.scan({proc(2, "one")}).game->name, "A");
  // The detector lives on between the passes and must notice the new list; an index kept from the
  // old one would still find "one" and miss "two".
  f.shared.replace_custom_list({entry("b", "B", {"two"})});
  EXPECT_FALSE(f.scan({proc(2, "one")}).game);
  EXPECT_EQ(f.scan({proc(2, "two")}).game->name, "B");
}

// The index answers exactly as walking the list does, on random lists and names.
TEST(ListIndex, AgreesWithTheLinearWalk) {
  // The fixed seed produces the same lists on every run, so a failing round can be repeated. Each
  // of the 200 rounds asks for 9 names with and without a path, which makes 3600 lookups.
  std::mt19937 rng(7);
  // Many words are prefixes of others and one is empty, so exact names and prefixes of several
  // entries often compete for the same process.
  const std::vector<std::string> words = {"", "a", "ab", "abc", "b", "ba", "game", "ga", "x"};
  auto pick = [&] { return words[rng() % words.size()]; };
  for (int round = 0; round < 200; ++round) {
    std::vector<Entry> list;
    for (int i = 0; i < 12; ++i) {
      Entry e = entry(std::to_string(i), "N", {});
      // An entry gets none, one or two names, possibly equal or empty, so entries without any
      // usable name occur as well.
      for (unsigned k = rng() % 3; k > 0; --k) e.exe.push_back(pick());
      if (rng() % 2) e.prefix = std::vector<std::string>{pick(), pick()};
      // Normalised, both fragments occur in "/x/a/b/y", so an entry with a path list fails for the
      // process without a path and depends on its name for the other.
      if (rng() % 3 == 0) e.path = std::vector<std::string>{rng() % 2 ? "/A/" : "\\b\\"};
      list.push_back(e);
    }
    ListIndex index(list);
    for (const auto& name : words) {
      for (auto path : {std::optional<std::string>{}, std::optional<std::string>{"/x/a/b/y"}}) {
        // Built without make_running_process: the words and the path are already lower-case with
        // forward slashes, so there is nothing to convert.
        RunningProcess p{name, path, path};
        // Stays empty when no entry matches, and the index must then answer with an empty value as
        // well.
        std::optional<std::size_t> expected;
        for (std::size_t i = 0; i < list.size() && !expected; ++i)
          if (entry_matches(list[i], p)) expected = i;
        EXPECT_EQ(index.first_match(p), expected) << round << " " << name;
      }
    }
  }
}

}  // namespace
}  // namespace games

namespace games {
namespace {

TEST(WatchPass, SendsEveryPassAsTheGameEvent) {
  Fixture f;
  auto shell = std::make_shared<fakes::RecordingShell>();
  auto states = std::make_shared<core::StateRegistry>();
  auto shared = std::make_shared<Shared>();
  // The pass reaches its shared state through the application handle, so a separate Shared is
  // registered here and the fixture's own is not the one in use.
  states->manage(shared);
  core::ApplicationHandle app(shell, states);

  // Runs before any process has been set, and even this empty result must be sent.
  game_watch_pass(app, f.detector);
  f.table->set({proc(7, "r5apex.exe")});
  game_watch_pass(app, f.detector);
  game_watch_pass(app, f.detector);
  ASSERT_EQ(shell->scripts().size(), 3u);
  EXPECT_EQ(shell->scripts()[0],
            "window.dispatchEvent(new CustomEvent('orbel-desktop-game', { detail: "
            R"({"game":null,"app":null})"
            " }))");
  // No list was set, so the built-in table names the game. The entry has no id and the process has
  // no path, so neither "id" nor "iconKey" appears.
  const std::string apex =
      "window.dispatchEvent(new CustomEvent('orbel-desktop-game', { detail: "
      R"({"game":{"name":"Apex Legends","kind":"game"},"app":null})"
      " }))";
  EXPECT_EQ(shell->scripts()[1], apex);
  EXPECT_EQ(shell->scripts()[2], apex);  // sent again although nothing changed
}

}  // namespace
}  // namespace games
