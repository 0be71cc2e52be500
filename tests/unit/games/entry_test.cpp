// Reading the page's detection list: every accepted form and every message.

#include <gtest/gtest.h>

#include "games/commands.hpp"
#include "games/entry.hpp"

namespace games {
namespace {

using core::Json;

// One refused input and the exact error text it must give.
struct Refusal {
  const char* json;
  const char* message;
};

// The fixture has no state of its own; it only makes each Refusal available through GetParam.
class EntryRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(EntryRefusal, GivesTheReadersMessage) {
  auto r = read_entry(Json::parse(GetParam().json));
  // Stops here when the entry is accepted, as there is then no error to read. The JSON is printed
  // to tell which case failed.
  ASSERT_FALSE(r.ok()) << GetParam().json;
  EXPECT_EQ(r.error().text, GetParam().message) << GetParam().json;
}

// The messages also pin the order of the checks. With several required fields absent, "id" is
// named before "kind". In the array form elements are read in turn and length is judged as reading
// goes: ["a",2] fails on the 2 and not on its length, and an eight-element array with -5 in
// seventh place reports the -5, not the extra element. Null is accepted for the last three
// positions but not for the fourth, "exe".
INSTANTIATE_TEST_SUITE_P(
    Messages, EntryRefusal,
    ::testing::Values(
        Refusal{R"("cs2")", R"(invalid type: string "cs2", expected struct Entry)"},
        Refusal{"null", "invalid type: null, expected struct Entry"},
        Refusal{"true", "invalid type: boolean `true`, expected struct Entry"},
        Refusal{"7", "invalid type: integer `7`, expected struct Entry"},
        Refusal{"1.5", "invalid type: floating point `1.5`, expected struct Entry"},
        Refusal{R"({"name":"A","kind":"game"})", "missing field `id`"},
        Refusal{R"({"name":"A"})", "missing field `id`"},
        Refusal{R"({"id":"a","kind":"game"})", "missing field `name`"},
        Refusal{R"({"id":"a","name":"A"})", "missing field `kind`"},
        Refusal{R"({"id":1,"name":"A","kind":"game"})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"({"id":"a","name":null,"kind":"game"})", "invalid type: null, expected a string"},
        Refusal{R"({"id":"a","name":"A","kind":["game"]})",
                "invalid type: sequence, expected a string"},
        // Keys are read in byte order: "exe" comes before "steam".
        Refusal{R"({"steam":"730","exe":"cs2","id":"a","name":"A","kind":"game"})",
                R"(invalid type: string "cs2", expected a sequence)"},
        Refusal{R"({"id":"a","name":"A","kind":"game","exe":null})",
                "invalid type: null, expected a sequence"},
        Refusal{R"({"id":"a","name":"A","kind":"game","exe":["x",1]})",
                "invalid type: integer `1`, expected a string"},
        Refusal{R"({"id":"a","name":"A","kind":"game","path":"x"})",
                R"(invalid type: string "x", expected a sequence)"},
        Refusal{R"({"id":"a","name":"A","kind":"game","prefix":{}})",
                "invalid type: map, expected a sequence"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":4294967296})",
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":-1})",
                "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":1.5})",
                "invalid type: floating point `1.5`, expected u32"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":730.0})",
                "invalid type: floating point `730.0`, expected u32"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":7e2})",
                "invalid type: floating point `700.0`, expected u32"},
        Refusal{R"({"id":"a","name":"A","kind":"game","steam":"730"})",
                R"(invalid type: string "730", expected u32)"},
        Refusal{R"(["a","A"])", "invalid length 2, expected struct Entry with 7 elements"},
        Refusal{R"([])", "invalid length 0, expected struct Entry with 7 elements"},
        Refusal{R"(["a",2])", "invalid type: integer `2`, expected a string"},
        Refusal{R"(["a","A","game",[],null,null,null,"extra"])",
                "invalid length 8, expected fewer elements in array"},
        Refusal{R"(["a","A","game",[],null,null,-5,"extra"])",
                "invalid value: integer `-5`, expected u32"},
        Refusal{R"(["a","A","game",null])", "invalid type: null, expected a sequence"}));

// Unknown keys such as "zzz" and "a" are skipped whatever they hold. Values are not judged here:
// an empty id passes, and "App" keeps its capital. An absent "exe" becomes an empty list, while
// the other absent fields stay without a value.
TEST(EntryReading, ObjectFormWithDefaultsAndExtraKeys) {
  auto r = read_entry(
      Json::parse(R"({"zzz":{"any":[1,2]},"id":"","name":"Game","kind":"App","a":null})"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->id, "");
  EXPECT_EQ(r->name, "Game");
  EXPECT_EQ(r->kind, "App");
  EXPECT_TRUE(r->exe.empty());
  EXPECT_FALSE(r->path);
  EXPECT_FALSE(r->prefix);
  EXPECT_FALSE(r->steam);
}

// The steam number is the largest a u32 can hold, one below the value refused above.
TEST(EntryReading, ObjectFormWithEveryField) {
  auto r = read_entry(
      Json::parse(R"({"id":"cs","name":"CS","kind":"game","exe":["cs2"],"path":[],"prefix":null,)"
                  R"("steam":4294967295})"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->exe, std::vector<std::string>{"cs2"});
  ASSERT_TRUE(r->path);  // an empty array is a present, empty list
  EXPECT_TRUE(r->path->empty());
  EXPECT_FALSE(r->prefix);  // null is none
  EXPECT_EQ(r->steam, 4294967295u);
}

TEST(EntryReading, ArrayForms) {
  // Three elements are enough, since the remaining four have defaults. Two are refused above
  // because "kind" has none.
  auto three = read_entry(Json::parse(R"(["a","A","game"])"));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->kind, "game");
  EXPECT_TRUE(three->exe.empty());
  EXPECT_FALSE(three->path || three->prefix || three->steam);

  // Positions follow the order id, name, kind, exe, path, prefix, steam. The JSON text "\\p\\"
  // stands for \p\, which is the same string the C++ literal below spells.
  auto seven = read_entry(Json::parse(R"(["a","A","app",["x"],["\\p\\"],["pre"],0])"));
  ASSERT_TRUE(seven.ok()) << seven.error().text;
  EXPECT_EQ(seven->path, std::vector<std::string>{"\\p\\"});
  EXPECT_EQ(seven->prefix, std::vector<std::string>{"pre"});
  // Zero is a present value and must stay distinct from none.
  EXPECT_EQ(seven->steam, 0u);
}

// An object is refused even if it looks like a single entry. In a list, the good first item does
// not save the result: the null after it makes the whole read fail, with the message a lone null
// would give.
TEST(EntryReading, ListNeedsAnArrayAndFailsWhole) {
  auto not_list = read_entry_list(Json::parse(R"({"id":"a"})"));
  ASSERT_FALSE(not_list.ok());
  EXPECT_EQ(not_list.error().text, "invalid type: map, expected a sequence");

  auto bad_item = read_entry_list(Json::parse(R"([["a","A","game"], null])"));
  ASSERT_FALSE(bad_item.ok());
  EXPECT_EQ(bad_item.error().text, "invalid type: null, expected struct Entry");

  auto empty = read_entry_list(Json::parse("[]"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The steps share one Shared object and build on each other: none, then empty, then 20000 entries,
// then a refused list, then a short one. Their order matters, because the refused call is proved
// by the size left from the call before it.
TEST(DetectSetList, StoresUpToTwentyThousandEntries) {
  Shared shared;
  EXPECT_FALSE(shared.custom_list());

  detect_set_list(shared, {});
  ASSERT_TRUE(shared.custom_list());  // present and empty is not none
  EXPECT_TRUE(shared.custom_list()->empty());

  // The three trailing values are path, prefix and steam, left unset.
  Entry e{"id", "Name", "game", {"x"}, std::nullopt, std::nullopt, std::nullopt};
  // Exactly 20000 is still accepted, so the limit is inclusive.
  detect_set_list(shared, std::vector<Entry>(20000, e));
  EXPECT_EQ(shared.custom_list()->size(), 20000u);

  // One entry over the limit drops the whole call and does not cut the list to 20000. The two
  // would show the same size here, but the entries are identical, so size is what can be compared.
  detect_set_list(shared, std::vector<Entry>(20001, e));
  EXPECT_EQ(shared.custom_list()->size(), 20000u);  // ignored, the stored list stays

  detect_set_list(shared, std::vector<Entry>(3, e));
  EXPECT_EQ(shared.custom_list()->size(), 3u);  // replaced whole
}

}  // namespace
}  // namespace games
