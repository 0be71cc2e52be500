// The `opts` reader of "screen_start" and the values a share derives from it.

#include <gtest/gtest.h>

#include "screen/share_options.hpp"
#include "screen/share_values.hpp"

namespace screen {
namespace {

using core::Json;

// One input for the options reader with the expected outcome. fps and motion are compared only
// when the input is accepted, and their nullopt default means the field must come back absent.
struct ReadCase {
  const char* name;
  const char* json;
  const char* error;  // nullptr: accepted
  std::optional<std::uint32_t> fps = std::nullopt;
  std::optional<bool> motion = std::nullopt;
};

class ReadShareOptions : public ::testing::TestWithParam<ReadCase> {};

// A refusal must match the message word for word, so changing the wording in the reader breaks
// these cases.
TEST_P(ReadShareOptions, AcceptsOrRefusesWithTheReadersMessage) {
  const auto& c = GetParam();
  auto r = read_share_options(Json::parse(c.json));
  if (c.error) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error().text;
  // Every accepted case uses the same three required values, so they are written here and not in
  // the table.
  EXPECT_EQ(r->source_id, "screen:1");
  EXPECT_EQ(r->url, "wss://lk");
  EXPECT_EQ(r->token, "t");
  EXPECT_EQ(r->fps, c.fps);
  EXPECT_EQ(r->motion, c.motion);
  // No accepted case gives these a value other than null. The test is for presence, so even a
  // stored 0 would fail it.
  EXPECT_FALSE(r->width || r->height || r->bitrate);
}

// Null counts as absent for optional fields but is a type error for required ones, and unknown
// keys are ignored. Type errors win over missing fields: with "width":"wide" and no sourceId, the
// width is reported. If several fields are missing, only one is named, url before token. The array
// form goes by position and needs exactly 8 elements; fps is the sixth and motion the eighth.
// Numbers must be integers that fit, so 30.0 and 4294967296, one above the u32 maximum, are both
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadShareOptions,
    ::testing::Values(
        ReadCase{"only_required", R"({"sourceId":"screen:1","url":"wss://lk","token":"t"})",
                 nullptr},
        ReadCase{"nulls_and_extra_key",
                 R"({"sourceId":"screen:1","url":"wss://lk","token":"t","fps":null,
                     "width":null,"other":[1,{"x":2}]})",
                 nullptr},
        ReadCase{"missing_url_and_token", R"({"sourceId":"screen:1"})", "missing field `url`"},
        ReadCase{"missing_source_id", R"({"url":"wss://lk","token":"t"})",
                 "missing field `sourceId`"},
        ReadCase{"type_error_before_missing", R"({"url":"wss://lk","width":"wide"})",
                 "invalid type: string \"wide\", expected u32"},
        ReadCase{"array_form", R"(["screen:1","wss://lk","t",null,null,30,null,false])", nullptr,
                 30u, false},
        ReadCase{"array_too_short", R"(["screen:1","wss://lk","t"])",
                 "invalid length 3, expected struct ShareOptions with 8 elements"},
        ReadCase{"array_too_long", R"(["screen:1","wss://lk","t",null,null,null,null,null,1])",
                 "invalid length 9, expected fewer elements in array"},
        ReadCase{"array_bad_element", R"([1,"wss://lk","t",null,null,null,null,null])",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"negative_fps", R"({"sourceId":"screen:1","url":"wss://lk","token":"t","fps":-1})",
                 "invalid value: integer `-1`, expected u32"},
        ReadCase{"width_too_big",
                 R"({"sourceId":"screen:1","url":"wss://lk","token":"t","width":4294967296})",
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{"fps_float", R"({"sourceId":"screen:1","url":"wss://lk","token":"t","fps":30.0})",
                 "invalid type: floating point `30.0`, expected u32"},
        ReadCase{"fps_zero", R"({"sourceId":"screen:1","url":"wss://lk","token":"t","fps":0})",
                 nullptr, 0u},
        ReadCase{"motion_text",
                 R"({"sourceId":"screen:1","url":"wss://lk","token":"t","motion":"yes"})",
                 "invalid type: string \"yes\", expected a boolean"},
        ReadCase{"motion_true",
                 R"({"sourceId":"screen:1","url":"wss://lk","token":"t","motion":true})", nullptr,
                 std::nullopt, true},
        ReadCase{"null_required", R"({"sourceId":null,"url":"wss://lk","token":"t"})",
                 "invalid type: null, expected a string"},
        ReadCase{"text", R"("screen:1")",
                 "invalid type: string \"screen:1\", expected struct ShareOptions"},
        ReadCase{"number", "5", "invalid type: integer `5`, expected struct ShareOptions"},
        ReadCase{"null", "null", "invalid type: null, expected struct ShareOptions"},
        ReadCase{"boolean", "true", "invalid type: boolean `true`, expected struct ShareOptions"}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives all eight fields a value, unlike the table above. An empty sourceId is accepted, since
// required means present and not non-empty.
TEST(ReadShareOptionsValues, ReadsEveryField) {
  auto r = read_share_options(Json::parse(
      R"({"sourceId":"","url":"u","token":"k","width":1280,"height":720,"fps":60,
          "bitrate":18446744073709551615,"motion":false})"));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->source_id, "");
  EXPECT_EQ(r->width, 1280u);
  EXPECT_EQ(r->height, 720u);
  EXPECT_EQ(r->fps, 60u);
  // The largest 64-bit value must survive exactly; a detour through double would round it.
  EXPECT_EQ(r->bitrate, 18446744073709551615ull);
  // An explicit false has to stay distinct from an absent field, which would not compare equal to
  // false.
  EXPECT_EQ(r->motion, false);
}

// Options as the reader would deliver them, paired with the values a share should derive from
// them.
struct DeriveCase {
  const char* name;
  ShareOptions opts;
  ShareValues want;
};

// Passing {} leaves a field absent, while 0 is a value that was given. The cases rely on this
// difference: an absent fps becomes 30, but 0 is raised to 5.
ShareOptions with(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h,
                  std::optional<std::uint32_t> fps, std::optional<std::uint64_t> bitrate) {
  ShareOptions o;
  o.width = w;
  o.height = h;
  o.fps = fps;
  o.bitrate = bitrate;
  return o;
}

// The arguments are the frame rate, the declared size, the size limit and the bitrate. The maximum
// frame rate is not an argument because it must always equal fps, only as a double.
ShareValues values(std::uint32_t fps, std::uint32_t dw, std::uint32_t dh, std::uint32_t lw,
                   std::uint32_t lh, std::uint64_t bitrate) {
  return ShareValues{fps, dw, dh, lw, lh, bitrate, static_cast<double>(fps)};
}

class DeriveShareValues : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveShareValues, ClampsAndDefaults) {
  const auto& c = GetParam();
  auto v = derive_share_values(c.opts);
  EXPECT_EQ(v.fps, c.want.fps);
  EXPECT_EQ(v.declared_width, c.want.declared_width);
  EXPECT_EQ(v.declared_height, c.want.declared_height);
  EXPECT_EQ(v.limit_width, c.want.limit_width);
  EXPECT_EQ(v.limit_height, c.want.limit_height);
  EXPECT_EQ(v.max_bitrate, c.want.max_bitrate);
  // Compared as a double with gtest's small tolerance; the other fields are integers and must
  // match exactly.
  EXPECT_DOUBLE_EQ(v.max_framerate, c.want.max_framerate);
}

// fps defaults to 30 and is held within 5 to 120, so 4 gives 5 and 121 gives 120. Bitrate defaults
// to 6000000 and is held within 500000 to 40000000, so 499999 gives 500000. The width alone
// decides the declared size: if it is absent or 0, 1920x1080 is declared even when a height of 720
// was given, and that height remains only as a limit. A width without a height declares 1280 by 0.
// In the limits, 0 stands for a side that was not given.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeriveShareValues,
    ::testing::Values(
        DeriveCase{"defaults", with({}, {}, {}, {}), values(30, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps0", with({}, {}, 0, {}), values(5, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps4", with({}, {}, 4, {}), values(5, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps5", with({}, {}, 5, {}), values(5, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps120", with({}, {}, 120, {}), values(120, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps121", with({}, {}, 121, {}), values(120, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"fps1000", with({}, {}, 1000, {}), values(120, 1920, 1080, 0, 0, 6000000)},
        DeriveCase{"bitrate0", with({}, {}, {}, 0), values(30, 1920, 1080, 0, 0, 500000)},
        DeriveCase{"bitrate499999", with({}, {}, {}, 499999), values(30, 1920, 1080, 0, 0, 500000)},
        DeriveCase{"bitrate40M", with({}, {}, {}, 40000000),
                   values(30, 1920, 1080, 0, 0, 40000000)},
        DeriveCase{"bitrate40M1", with({}, {}, {}, 40000001),
                   values(30, 1920, 1080, 0, 0, 40000000)},
        DeriveCase{"size1280x720", with(1280, 720, {}, {}),
                   values(30, 1280, 720, 1280, 720, 6000000)},
        DeriveCase{"height_only", with({}, 720, {}, {}), values(30, 1920, 1080, 0, 720, 6000000)},
        DeriveCase{"width0_height720", with(0, 720, {}, {}),
                   values(30, 1920, 1080, 0, 720, 6000000)},
        DeriveCase{"width_only", with(1280, {}, {}, {}), values(30, 1280, 0, 1280, 0, 6000000)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
