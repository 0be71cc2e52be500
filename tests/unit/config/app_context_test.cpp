/*
 * Builds the application context from the embedded assets and compares it with fixed expected
 * values, then probes two inputs on their own: the updater key and the PNG decoder. The plugin
 * settings are compared as dumped text, so key order and spacing count too.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"

namespace {

TEST(AppContext, IdentityAndSettings) {
  auto ctx = config::build_app_context(config::AssetTable(config::embedded_assets()));
  EXPECT_EQ(ctx.product_name, "Orbel");
  EXPECT_EQ(ctx.main_binary_name, "orbel-client");
  EXPECT_EQ(ctx.version, "0.4.0");
  EXPECT_EQ(ctx.identifier, "com.tramsol.orbel");
  EXPECT_EQ(ctx.frontend_dist, "../dist");
  EXPECT_EQ(ctx.bundle_icons.size(), 6u);
  EXPECT_EQ(ctx.package.version.to_string(), "0.4.0");
  EXPECT_EQ(ctx.package.description, "Orbel for desktop");
  EXPECT_EQ(ctx.package.crate_name, "orbel");
  EXPECT_EQ(ctx.plugins.dump(),
            R"({"updater":{"endpoints":[")" + std::string(config::service_url()) +
                R"(/download/latest.json"],"pubkey":")" + std::string(config::updater_pubkey()) +
                R"(","windows":{"installMode":"passive"}}})");
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 32);
  EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
}

// The sizes fit together: 114 bytes make 38 groups of three, which encode to 152 characters with
// no padding. The comment line with its newline fills offsets 0 to 56, so the key text starts at
// 57.
TEST(AppContext, UpdateKeyIsAMinisignPublicKeyFile) {
  auto key = config::updater_pubkey();
  ASSERT_EQ(key.size(), 152u);
  auto text = core::base64_decode(key, core::Padding::Optional);
  ASSERT_TRUE(text);
  std::string file(text->begin(), text->end());
  ASSERT_EQ(file.size(), 114u);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key", 0), 0u);
  EXPECT_EQ(file.substr(57, 2), "RW");  // base64 of "Ed"
}

TEST(AppContext, BrokenIconGivesNoIcon) {
  // Four bytes cannot even hold the eight-byte PNG signature.
  const unsigned char junk[] = {1, 2, 3, 4};
  std::string error;
  EXPECT_FALSE(config::decode_png(junk, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
