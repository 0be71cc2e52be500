/*
 * Feeds JSON values to the typed readers and pins the exact text of their errors, since callers
 * pass these messages on unchanged. A reader returns a result holding either the value or an
 * error, and the optional reader takes another reader as its argument. Float formatting is tested
 * apart because the messages quote floats with it.
 */
#include "core/json_read.hpp"

#include <gtest/gtest.h>

namespace {

using core::Json;

struct Case {
  const char* json;
  const char* message;
};

// A number is judged by its kind first and its range second. Thus -1 and 4294967296 are integers
// with an invalid value, while 30.0 and 1e3 are floats and so have an invalid type, even though
// they are whole.
TEST(JsonRead, U32MessagesNameTheValueLikeTheDeserialiser) {
  const Case cases[] = {
      {R"(-1)", "invalid value: integer `-1`, expected u32"},
      {R"(4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"(30.0)", "invalid type: floating point `30.0`, expected u32"},
      {R"(1e3)", "invalid type: floating point `1000.0`, expected u32"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected u32"},
      {R"(1e20)", "invalid type: floating point `1e20`, expected u32"},
      {R"("abc")", "invalid type: string \"abc\", expected u32"},
      {R"("a\"b")", "invalid type: string \"a\\\"b\", expected u32"},
      {R"(true)", "invalid type: boolean `true`, expected u32"},
      {R"(null)", "invalid type: null, expected u32"},
      {R"([1])", "invalid type: sequence, expected u32"},
      {R"({"a":1})", "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = core::read_u32(Json::parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().text, c.message) << c.json;
  }
  EXPECT_EQ(core::read_u32(Json::parse("4294967295")).value(), 4294967295u);
  EXPECT_EQ(core::read_u32(Json::parse("0")).value(), 0u);
}

// The cases sit on both sides of the switch to exponents: 1e15 is written out but 1e16 is not, and
// 0.00001 is written out but 0.000001 becomes "1e-6". Whole values keep ".0", which marks them as
// floats.
TEST(JsonRead, FloatsUseShortestRoundTripNotation) {
  const std::pair<double, const char*> cases[] = {
      {30.0, "30.0"},       {0.1, "0.1"},          {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.25e17, "1.25e17"},   {0.0001, "0.0001"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},    {-2.5, "-2.5"},         {123.456, "123.456"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(core::format_float(v), text) << v;
}

TEST(JsonRead, OtherReadersAndFieldMessages) {
  EXPECT_EQ(core::read_bool(Json(1)).error().text, "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(core::read_string(Json(false)).error().text,
            "invalid type: boolean `false`, expected a string");
  EXPECT_EQ(core::read_string_list(Json("x")).error().text,
            "invalid type: string \"x\", expected a sequence");
  // One bad element fails the whole list, with the element's own message.
  EXPECT_EQ(core::read_string_list(Json::parse(R"(["a",2])")).error().text,
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(core::missing_field("sourceId").text, "missing field `sourceId`");
  EXPECT_EQ(core::invalid_length(2, "struct Entry with 7 elements").text,
            "invalid length 2, expected struct Entry with 7 elements");
  // A null pointer stands for an absent key. It and a JSON null both succeed with no value.
  auto none = core::read_optional(nullptr, core::read_u32);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());
  Json null_value = nullptr;
  EXPECT_FALSE(core::read_optional(&null_value, core::read_u32).value().has_value());
}

}  // namespace
