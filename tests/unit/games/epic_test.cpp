// Epic Games Launcher manifests under PROGRAMDATA.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "games/epic.hpp"
#include "games/scan.hpp"
#include "temp_dir.hpp"

namespace games {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Builds manifest JSON by hand. The location gets its backslashes doubled, so C:\a is written as
// C:\\a, while name and categories go in as given and must already be valid JSON text. An empty
// categories argument leaves the key out, which differs from passing "[]".
std::string item(const std::string& name, const std::string& location,
                 const std::string& categories = R"(["public","games"])") {
  std::string loc;
  for (char c : location) loc += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string out = "{\"DisplayName\":\"" + name + "\",\"InstallLocation\":\"" + loc + "\"";
  if (!categories.empty()) out += ",\"AppCategories\":" + categories;
  return out + "}";
}

// Usable locations come out in lower case, with forward slashes and exactly one at the end:
// "C:\Games\FooBar/" becomes "c:/games/foobar/". A bare drive root is refused, as it would match
// any program on that drive. A category array must contain "games", so "[]" is refused, but a
// missing key or a value that is not an array does not exclude the game.
TEST(EpicManifest, UsableManifests) {
  EpicSource plain;
  struct Case {
    std::string text;
    std::optional<std::string> location;
  } cases[] = {
      {item("Fortnite", "C:\\Program Files\\Epic Games\\Fortnite"),
       "c:/program files/epic games/fortnite/"},
      {item("Foo", "C:\\Games\\FooBar/"), "c:/games/foobar/"},
      {item("Bare", "C:\\"), std::nullopt},
      {item("Four", "C:\\a"), "c:/a/"},
      {item("Apps", "C:\\Apps", R"(["applications"])"), std::nullopt},
      {item("Both", "C:\\Both", R"(["games","applications"])"), "c:/both/"},
      {item("Empty", "C:\\Empty", "[]"), std::nullopt},
      {item("Missing", "C:\\Missing", ""), "c:/missing/"},
      {item("String", "C:\\String", R"("applications")"), "c:/string/"},
      {R"({"DisplayName":7,"InstallLocation":"C:\\Games\\X"})", std::nullopt},
      {R"({"DisplayName":"X"})", std::nullopt},
      {R"(["not","an","object"])", std::nullopt},
      {"{not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = parse_epic_manifest(c.text, plain);
    // Stops on a mismatch, so the location below is read only when both sides have one.
    ASSERT_EQ(g.has_value(), c.location.has_value()) << c.text;
    if (g) {
      EXPECT_EQ(g->install_location, *c.location) << c.text;
    }
  }
}

// The closing slash in each location keeps Foo from claiming FooBar's files: "c:/games/foo/" is no
// prefix of "c:/games/foobar/bin/x.exe". The first matching entry wins, even when a later one is
// longer, and the program path is compared without regard to case.
TEST(EpicManifest, MatchesByInstallLocationPrefixInListOrder) {
  std::vector<EpicGame> games = {{"c:/games/foo/", "Foo"},
                                 {"c:/games/foobar/", "FooBar"},
                                 {"c:/games/", "All Games"},
                                 {"c:/games/foobar/deep/", "Deeper"}};
  EXPECT_EQ(match_epic_game(games, "C:/Games/FooBar/bin/x.exe"), "FooBar");
  EXPECT_EQ(match_epic_game(games, "C:/Games/FooBar/deep/x.exe"), "FooBar");  // first listed
  EXPECT_EQ(match_epic_game(games, "C:/Games/Foo/x.exe"), "Foo");
  EXPECT_FALSE(match_epic_game(games, "D:/Games/Foo/x.exe"));
}

// Sets or removes an environment variable for the length of a scope and puts the earlier state
// back afterwards, including the state of not being set. The name is kept as a pointer, so it must
// outlive the object; the tests pass literals.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : m_name(name) {
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (m_old)
      ::setenv(m_name, m_old->c_str(), 1);
    else
      ::unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Of these files only A.item counts. The extension must be exactly ".item" in lower case and at
// the end, a name that is nothing but the extension is skipped, and D.item is refused for a byte
// that is not valid UTF-8.
TEST(EpicManifests, ReadsTheFolderUnderProgramData) {
  TempDir dir;
  EnvVar programdata("PROGRAMDATA", dir.path().string());
  const std::string folder = "Epic/EpicGamesLauncher/Data/Manifests/";
  dir.write(folder + "A.item", item("Fortnite", "C:\\Program Files\\Epic Games\\Fortnite"));
  dir.write(folder + "B.ITEM", item("Upper", "C:\\Upper"));
  dir.write(folder + "C.bak", item("Bak", "C:\\Bak"));
  dir.write(folder + "x.item.bak", item("Double", "C:\\Double"));
  dir.write(folder + ".item", item("Hidden", "C:\\Hidden"));
  dir.write(folder + "D.item", "{\"DisplayName\":\"Bad \xFF\",\"InstallLocation\":\"C:\\\\Bad\"}");

  const EpicSource source = epic_source_from_environment();
  EXPECT_EQ(source.manifest_folder,
            (dir.path() / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests").string());
  const auto games = read_epic_manifests(source);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].display_name, "Fortnite");

  // Through the detector: read once, kept for 300 s, read again after that.
  Detector d;
  SteadyTime t{std::chrono::hours(2)};
  // Captures t by reference, so advancing t moves the detector's clock without any real waiting.
  d.now = [&] { return t; };
  d.epic_source = epic_source_from_environment;
  const std::string game =
      "C:/Program Files/Epic Games/Fortnite/FortniteGame/Binaries/Win64/game.exe";
  EXPECT_EQ(epic_candidate(d, game), "Fortnite");
  dir.write(folder + "E.item", item("Later", "C:\\Later"));
  t += 300s;
  // At exactly 300 s the kept list still answers, so the new manifest is not seen. One second more
  // makes it stale.
  EXPECT_FALSE(epic_candidate(d, "C:/Later/x.exe"));
  t += 1s;
  EXPECT_EQ(epic_candidate(d, "C:/Later/x.exe"), "Later");
}

TEST(EpicManifests, UnreadableFolderGivesAnEmptyListHeldLikeAnyOther) {
  TempDir dir;
  EnvVar programdata("PROGRAMDATA", (dir.path() / "missing").string());
  Detector d;
  SteadyTime t{std::chrono::hours(2)};
  d.now = [&] { return t; };
  d.epic_source = epic_source_from_environment;
  EXPECT_FALSE(epic_candidate(d, "C:/x.exe"));
  // The failed read still stores a list. Present but empty differs from never read, and so it is
  // held for the same time.
  ASSERT_TRUE(d.epic_games);
  EXPECT_TRUE(d.epic_games->empty());
}

// Lays out a small Wine prefix in which dosdevices/c: links to drive_c. The manifest writes the
// folder in lower case, while on disk it is Games/Foo, so finding it needs a search that ignores
// case.
TEST(EpicManifests, WithoutProgramDataReadsTheWinePrefixDriveC) {
  TempDir dir;
  const auto prefix = dir.path() / "pfx";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_c" / "Games" / "Foo");
  std::filesystem::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
  dir.write("pfx/drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/f.item",
            item("Foo", "C:\\games\\foo"));
  // Has to be unset, or the fallback to the prefix would not be reached.
  EnvVar programdata("PROGRAMDATA", std::nullopt);
  EnvVar wineprefix("WINEPREFIX", prefix.string());

  const auto games = read_epic_manifests(epic_source_from_environment());
  ASSERT_EQ(games.size(), 1u);
  // The install location is the real folder, found case-insensitively like Wine does.
  const std::string real = std::filesystem::canonical(prefix / "drive_c" / "Games" / "Foo");
  std::string expected;
  // The stored location is in lower case, so the expected one is lowered too. The match afterwards
  // takes the real path in its mixed case.
  for (char c : real + "/") expected += static_cast<char>(std::tolower(c));
  EXPECT_EQ(games[0].install_location, expected);
  EXPECT_EQ(match_epic_game(games, real + "/bin/foo.exe"), "Foo");
}

}  // namespace
}  // namespace games
