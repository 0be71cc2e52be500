// Ranking: priority, then the previous choice's name, then byte order; stable.

#include <gtest/gtest.h>

#include "games/detection.hpp"

namespace games {
namespace {

// Checks how candidate rows are ranked and how a scan result is written as JSON. Small helpers
// build rows and previous choices, and a table of cases feeds them to choose_detection, which must
// give the first row of a stable order, or nothing when there are no rows. The pairwise comparator
// is then tested directly. The JSON tests compare whole strings, so key order, escaping and
// left-out keys all count. The tests share no state.
Candidate row(std::uint8_t priority, std::string name, std::string id = {}) {
  Candidate c;
  c.priority = priority;
  c.detection.name = std::move(name);
  c.detection.kind = kKindGame;
  if (!id.empty()) c.detection.id = std::move(id);
  return c;
}

// The id stays unset, so a previous choice built here can be recognised by its name alone.
std::optional<Detection> named(std::string name) {
  Detection d;
  d.name = std::move(name);
  d.kind = kKindGame;
  return d;
}

struct RankCase {
  const char* what;
  std::vector<Candidate> rows;
  std::optional<Detection> previous;
  std::optional<std::string> chosen_name;
  std::optional<std::string> chosen_id;
};

TEST(Ranking, ChoosesTheFirstRowOfTheStableOrder) {
  // The previous name counts only among rows of the best priority: Beta at 3 wins although Alpha
  // at 2 was chosen before. Names compare as unsigned bytes: \xC3 is 195 and comes after 'z'
  // (122), while as a signed char it would be -61 and come first.
  const std::vector<RankCase> cases = {
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt},
      {"one row", {row(2, "Solo")}, named("Other"), "Solo", std::nullopt},
      {"priority first", {row(2, "Alpha"), row(3, "Beta")}, named("Alpha"), "Beta", std::nullopt},
      {"name without previous",
       {row(3, "Beta"), row(3, "Alpha")},
       std::nullopt,
       "Alpha",
       std::nullopt},
      {"previous name wins",
       {row(3, "Alpha"), row(3, "Beta")},
       named("Beta"),
       "Beta",
       std::nullopt},
      {"case-sensitive previous",
       {row(3, "chess"), row(3, "Apple")},
       named("Chess"),
       "Apple",
       std::nullopt},
      {"capitals first", {row(3, "alpha"), row(3, "Zeta")}, std::nullopt, "Zeta", std::nullopt},
      {"shorter first", {row(3, "Game 2"), row(3, "Game")}, std::nullopt, "Game", std::nullopt},
      {"bytes unsigned", {row(3, "\xC3\xA9"), row(3, "z")}, std::nullopt, "z", std::nullopt},
      {"stable among equals",
       {row(3, "Same", "first"), row(3, "Same", "second")},
       named("Same"),
       "Same",
       "first"},
      {"stable without previous",
       {row(2, "B"), row(2, "A", "one"), row(2, "A", "two")},
       std::nullopt,
       "A",
       "one"},
      {"previous from another source",
       {row(2, "Other"), row(2, "Picked", "steam"), row(2, "Aaa")},
       named("Picked"),
       "Picked",
       "steam"},
  };
  for (const auto& c : cases) {
    auto chosen = choose_detection(c.rows, c.previous);
    ASSERT_EQ(chosen.has_value(), c.chosen_name.has_value()) << c.what;
    if (!chosen) continue;
    EXPECT_EQ(chosen->name, *c.chosen_name) << c.what;
    // The ids are compared as optionals, so a case without chosen_id also requires that the chosen
    // row carries no id.
    EXPECT_EQ(chosen->id, c.chosen_id) << c.what;
  }
}

TEST(Ranking, OrderEntriesIsAConsistentComparator) {
  EXPECT_EQ(order_entries(row(3, "a"), row(2, "a"), std::nullopt), Order::first);
  EXPECT_EQ(order_entries(row(2, "a"), row(3, "a"), std::nullopt), Order::second);
  EXPECT_EQ(order_entries(row(3, "a"), row(3, "a"), named("a")), Order::equal);
  EXPECT_EQ(order_entries(row(3, "b"), row(3, "a"), named("b")), Order::first);
  EXPECT_EQ(order_entries(row(3, "b"), row(3, "a"), std::nullopt), Order::second);
}

TEST(DetailJson, KeysInRecordOrderWithoutNulls) {
  ScanResult none;
  EXPECT_EQ(write_scan_result(none), R"({"game":null,"app":null})");

  ScanResult r;
  r.game = Detection{std::nullopt, "Counter-Strike 2", "game", 730, std::nullopt};
  EXPECT_EQ(write_scan_result(r),
            R"({"game":{"name":"Counter-Strike 2","kind":"game","steam":730},"app":null})");

  r.game = Detection{"zz", "A \"quoted\" \\ name\n", "game", std::nullopt, "00ff00ff00ff00ff"};
  // An id that is set but empty is still written, unlike an unset one. 4294967295 is the largest
  // 32-bit value, which a signed conversion would print as -1.
  r.app = Detection{"", "Editor", "app", 4294967295u, "0123456789abcdef"};
  EXPECT_EQ(write_scan_result(r),
            R"({"game":{"id":"zz","name":"A \"quoted\" \\ name\n","kind":"game",)"
            R"("iconKey":"00ff00ff00ff00ff"},"app":{"id":"","name":"Editor","kind":"app",)"
            R"("steam":4294967295,"iconKey":"0123456789abcdef"}})");
}

}  // namespace
}  // namespace games
