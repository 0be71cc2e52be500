// Steam libraries: locating the install folder, reading manifests, the 300 s cache.

#include <gtest/gtest.h>

#include "games/steam.hpp"
#include "temp_dir.hpp"

namespace games {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Checks the path from a running program's file name to its Steam game. Manifest text is parsed
// into a folder, name and app id; a program path is split into library and install folder;
// steam_candidate joins the two through a cache with one entry per library path. The cache tests
// write real manifests into a temporary folder and move a fake clock by hand, so the age of an
// entry is exact and no test has to wait.
std::string manifest(const std::string& appid, const std::string& name, const std::string& dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid +
         "\"\n\t\"Universe\"\t\t\"1\"\n\t\"name\"\t\t\"" + name + "\"\n\t\"installdir\"\t\t\"" +
         dir + "\"\r\n}\n";
}

TEST(SteamManifest, ReadsTheFirstOfEachKey) {
  auto m = parse_steam_manifest(manifest("730", "Example Game: Deluxe", "Example Game"));
  ASSERT_TRUE(m);
  // The install folder is lower-cased for later comparison with folders taken from paths, while
  // the display name keeps its spelling.
  EXPECT_EQ(m->installdir, "example game");
  EXPECT_EQ(m->app.name, "Example Game: Deluxe");
  EXPECT_EQ(m->app.appid, 730u);

  // Keys at any depth, the first occurrence counts; a line needs five pieces.
  auto nested = parse_steam_manifest(
      "\"A\"\n{\n \"NAME\" \"First\"\n \"sub\" { \"name\" \"Second\" }\n \"installdir\" \"D\"\n"
      " \"appid\" \"x\"\n \"appid\"\n \"appid\" \"+12\"\n \"appid\" \"13\"\n}");
  // Key names match in any case, so "NAME" supplies the name. The value "x" is no number and the
  // lone "appid" has no value; both are passed over, and "+12" is taken before "13".
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->app.name, "First");
  EXPECT_EQ(nested->app.appid, 12u);

  // An escaped quotation mark cuts the value; the backslash stays.
  auto escaped =
      parse_steam_manifest("\"name\" \"Say \\\"hi\\\"\"\n\"installdir\" \"d\"\n\"appid\" \"1\"");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->app.name, "Say \\");
}

TEST(SteamManifest, AppIdRules) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {{"730", 730u},
               {"+730", 730u},
               {"0", 0u},
               {"00042", 42u},
               {"4294967295", 4294967295u},
               {"4294967296", std::nullopt},
               {"-730", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {" 730", std::nullopt},
               {"7 30", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  // One leading plus sign and leading zeros are accepted, but no spaces and no minus sign.
  // 4294967295 is the largest value that fits in 32 bits; one more gives no id instead of wrapping
  // round to 0.
  for (const auto& c : cases) EXPECT_EQ(parse_steam_appid(c.text), c.id) << c.text;
  // Without a valid app id the whole manifest is refused, even though its name and folder could be
  // read.
  EXPECT_FALSE(parse_steam_manifest(manifest("-730", "N", "d")));
  EXPECT_FALSE(parse_steam_manifest(manifest("", "N", "d")));
  EXPECT_FALSE(parse_steam_manifest("\"name\" \"N\"\n\"installdir\" \"d\""));
}

TEST(SteamLocation, FindsTheInstallFolder) {
  // "steamapps/common" is found in any case, yet folder and library come back as spelled in the
  // path. The folder is the next component, even when it is a file, as with "tool.exe". An empty
  // component gives nothing, and neither do Steam's own tools such as SteamVR, Proton and the
  // Linux runtime.
  struct Case {
    const char* path;
    std::optional<std::string> folder, library;
  } cases[] = {
      {"D:/SteamLibrary/steamapps/common/Example Game/bin/win64/game.exe", "Example Game",
       "D:/SteamLibrary/steamapps"},
      {"/home/u/.local/share/Steam/SteamApps/Common/Game/x", "Game",
       "/home/u/.local/share/Steam/SteamApps"},
      {"/lib/steamapps/common/tool.exe", "tool.exe", "/lib/steamapps"},
      {"/lib/steamapps/common/", std::nullopt, std::nullopt},
      {"/lib/steamapps/common//x", std::nullopt, std::nullopt},
      {"/lib/steamapps/common/steamvr/bin/x", std::nullopt, std::nullopt},
      {"/lib/steamapps/common/SteamVR/bin/x", std::nullopt, std::nullopt},
      {"/lib/steamapps/common/Proton 9.0/x", std::nullopt, std::nullopt},
      {"/lib/steamapps/common/SteamLinuxRuntime_sniper/x", std::nullopt, std::nullopt},
      {"/lib/steamapps/commonx/Game/x", std::nullopt, std::nullopt},
      {"/opt/games/x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto where = locate_steam_path(c.path);
    ASSERT_EQ(where.has_value(), c.folder.has_value()) << c.path;
    // The assertion above has shown that a missing location was expected, so there is nothing left
    // to compare.
    if (!where) continue;
    EXPECT_EQ(where->folder, *c.folder);
    EXPECT_EQ(where->library, *c.library);
  }
}

struct FakeClock {
  SteadyTime t{std::chrono::hours(1)};
  SteadyTime operator()() const { return t; }
};

TEST(SteamCandidate, NamesFromManifestsAndCachesFor300Seconds) {
  TempDir dir;
  const std::string lib = (dir.path() / "SteamLibrary" / "steamapps").string();
  dir.write("SteamLibrary/steamapps/appmanifest_730.acf",
            manifest("730", "Example Game: Deluxe", "example game"));
  // This manifest and the three after it must be ignored: the file name has capitals, the ending
  // is not .acf, the app id is negative, or the text is not valid UTF-8. Their games are then
  // named after their folders.
  dir.write("SteamLibrary/steamapps/AppManifest_10.acf", manifest("10", "Capital", "capital"));
  dir.write("SteamLibrary/steamapps/appmanifest_11.acf.bak", manifest("11", "Backup", "backup"));
  dir.write("SteamLibrary/steamapps/appmanifest_12.acf", manifest("-12", "Bad Id", "bad id"));
  dir.write("SteamLibrary/steamapps/appmanifest_13.acf",
            "\"name\" \"Bad \xFF text\"\n\"installdir\" \"bad text\"\n\"appid\" \"13\"");

  SteamLibraries cache;
  FakeClock clock;
  // Takes the clock by reference, so each call sees the time as last moved by the test.
  auto ask = [&](const std::string& tail) {
    return steam_candidate(cache, lib + "/common/" + tail, clock);
  };

  auto found = ask("Example Game/bin/win64/game.exe");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Example Game: Deluxe");
  EXPECT_EQ(found->appid, 730u);

  for (const char* folder : {"Capital", "Backup", "Bad Id", "Bad Text"}) {
    auto by_folder = ask(std::string(folder) + "/x.exe");
    ASSERT_TRUE(by_folder) << folder;
    EXPECT_EQ(by_folder->name, folder);  // named after the folder as spelled in the path
    EXPECT_FALSE(by_folder->appid);
  }
  EXPECT_FALSE(ask("Proton 9.0/proton"));
  // Every path asked so far lies in the same library, so the folder was entered in the cache once,
  // whatever the answers were.
  EXPECT_EQ(cache.size(), 1u);

  // A manifest added later is not seen before the entry is 300 s old.
  dir.write("SteamLibrary/steamapps/appmanifest_99.acf", manifest("99", "Late", "capital"));
  // At an age of 299 s the old content still answers; one second later, at exactly 300 s, the
  // folder is read again and the new manifest for "capital" gives the name.
  clock.t += 299s;
  EXPECT_FALSE(ask("Capital/x.exe")->appid);
  clock.t += 1s;
  auto late = ask("Capital/x.exe");
  EXPECT_EQ(late->name, "Late");
  EXPECT_EQ(late->appid, 99u);
}

TEST(SteamCandidate, FolderCaseMakesItsOwnLibraryEntry) {
  TempDir dir;
  dir.write("L/steamapps/appmanifest_1.acf", manifest("1", "One", "game"));
  SteamLibraries cache;
  FakeClock clock;
  const std::string root = dir.path().string();
  auto lower = steam_candidate(cache, root + "/L/steamapps/common/Game/g", clock);
  // The manifest says "game" and the path says "Game", so the install folders are compared without
  // regard to case.
  EXPECT_EQ(lower->appid, 1u);
  // The other spelling is its own cache key; that folder does not exist here, so it reads empty.
  auto upper = steam_candidate(cache, root + "/L/SteamApps/Common/Game/g", clock);
  // A library that cannot be read still yields a candidate, named after the folder and without an
  // app id. This test needs a file system that tells upper and lower case apart.
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->name, "Game");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_TRUE(cache.count(root + "/L/SteamApps"));
  EXPECT_TRUE(cache.at(root + "/L/SteamApps").apps.empty());
}

}  // namespace
}  // namespace games
