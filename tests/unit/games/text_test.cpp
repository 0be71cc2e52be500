// Text conversions of process names.

#include <gtest/gtest.h>

#include "games/scan.hpp"
#include "games/text.hpp"
#include "games/utf8.hpp"

namespace games {
namespace {

// Checks how raw process names become comparable text: invalid UTF-8 is replaced by U+FFFD,
// letters are lower-cased by Unicode rules and a final ".exe" is removed.
TEST(Text, LossyConversionReplacesMaximalSubparts) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  // After \xED the byte \xA0 is not allowed, so no valid start is formed and each of the three
  // bytes gets its own mark.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_utf8("Grand Theft Auto V \xE2\x84\xA2"));
  EXPECT_FALSE(is_utf8("\x80"));
}

TEST(Text, NamesAreLowerCasedByFullRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Cs2.EXE", "cs2"},
      {"Explorer.EXE", "explorer"},
      {".exe", ""},
      {"game.exe.exe", "game.exe"},
      {"GTA5.exe", "gta5"},
      {"\xC3\x89TOILE.EXE", "\xC3\xA9toile"},    // É
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},   // İ becomes i + combining dot
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // final sigma
      {"bad\xFFname", "bad\xEF\xBF\xBDname"},
  };
  // Lower-casing comes into play before the ending is compared, so ".EXE" goes too, and only one
  // ending is removed: "game.exe.exe" keeps the first.
  for (const auto& c : cases) EXPECT_EQ(normalise_process_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace games
