/*
 * Checks that window settings survive the way through JSON text and a file, and that damaged or
 * absent content gives no entry instead of an error.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(WindowState, RoundTripsEverySetting) {
  shell::WindowStates states;
  // One number is negative, so the round trip covers the sign as well.
  states["main"] = shell::WindowState{900, 700, -20, 30, true, true, false, false, true};
  auto back = shell::parse_window_states(shell::serialize_window_states(states));
  EXPECT_EQ(back, states);
}

TEST(WindowState, DamagedTextMeansDefaults) {
  // One bad size costs the whole entry: width 0 next to a valid height, or 99999999999, which does
  // not fit in 32 bits, leaves no "main".
  for (const char* text : {"", "{", "[]", "null", "\"x\"", R"({"main": 5})",
                           R"({"main": {"width": "9"}})", R"({"main": {"width": 0, "height": 10}})",
                           R"({"main": {"width": 99999999999, "height": 1}})", "\xff\xfe"}) {
    auto states = shell::parse_window_states(text);
    EXPECT_EQ(states.count("main"), 0u) << text;
  }
}

TEST(WindowState, MissingFlagsTakeTheirDefaults) {
  auto states = shell::parse_window_states(R"({"main": {"width": 800, "height": 600}})");
  ASSERT_EQ(states.count("main"), 1u);
  const auto& s = states["main"];
  EXPECT_FALSE(s.has_position);
  EXPECT_FALSE(s.maximized);
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.decorated);
  EXPECT_FALSE(s.fullscreen);
}

TEST(WindowState, FileLivesInTheIdentifiersFolderAndIsReplacedWhole) {
  // The process id keeps parallel runs apart, and the removal below clears what an earlier run
  // with the same id left.
  auto dir = std::filesystem::temp_directory_path() / ("orbel-ws-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto path = shell::window_state_path(dir.string(), "com.tramsol.orbel");
  EXPECT_EQ(path, (dir / "com.tramsol.orbel" / ".window-state.json").string());
  EXPECT_TRUE(shell::load_window_states(path).empty());
  shell::WindowStates states;
  states["main"].width = 640;
  states["main"].height = 480;
  // The identifier's folder does not exist yet, so saving has to create it.
  ASSERT_TRUE(shell::save_window_states(path, states));
  EXPECT_EQ(shell::load_window_states(path), states);
  { std::ofstream(path, std::ios::trunc) << "garbage"; }
  EXPECT_TRUE(shell::load_window_states(path).empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
