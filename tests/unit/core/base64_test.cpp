/*
 * Pins the base64 encoder to known texts and the decoder to its two padding modes.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(core::base64_encode(std::string_view("")), "");
  EXPECT_EQ(core::base64_encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(core::base64_encode(std::string_view("foob")), "Zm9vYg==");
  // The bits 111110 111111 1111 give the values 62, 63 and, after two zero bits are added, 60:
  // "+", "/" and "8".
  EXPECT_EQ(core::base64_encode(std::string_view("\xfb\xff")), "+/8=");
}

TEST(Base64, DecodeWithAndWithoutPadding) {
  // Turns a refusal into a visible text, so both outcomes compare as strings.
  auto text = [](const std::optional<std::vector<std::uint8_t>>& v) {
    return v ? std::string(v->begin(), v->end()) : std::string("<none>");
  };
  EXPECT_EQ(text(core::base64_decode("Zm9vYg==")), "foob");
  EXPECT_EQ(text(core::base64_decode("Zm9vYg")), "<none>");
  EXPECT_EQ(text(core::base64_decode("Zm9vYg", core::Padding::Optional)), "foob");
  EXPECT_EQ(text(core::base64_decode("Zm9vYg==", core::Padding::Optional)), "foob");
  // Optional padding means complete or absent: one "=" where two are due is refused.
  EXPECT_EQ(text(core::base64_decode("Zm9vYg=", core::Padding::Optional)), "<none>");
  EXPECT_EQ(text(core::base64_decode("-_8=")), "<none>");
  EXPECT_EQ(text(core::base64_decode("Zm9v\nYg==")), "<none>");
}

}  // namespace
