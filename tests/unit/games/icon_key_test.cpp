// Icon keys: SipHash-1-3 (keys 0) over a path fed by prefix, components and count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/icon_key.hpp"

namespace games {
namespace {

// Sixteen digits with leading zeros, plus one byte for the terminator. Expected hashes are
// compared in this form because icon keys are such texts.
std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The lengths run from 0 to 16, which covers the empty message, partial blocks and one and two
// full blocks of eight bytes.
TEST(SipHash, ReferenceVectorsOfSipHash24) {
  // The reference implementation's vectors: key 00..0f, message 00..(n-1).
  const std::uint64_t expected[] = {
      0x726fdb47dd0e0e31ULL, 0x74f839c593dc67fdULL, 0x0d6c8009d9a94f5aULL, 0x85676696d7fb7e2dULL,
      0xcf2794e0277187b7ULL, 0x18765564cd99a68dULL, 0xcbc9466e58fee3ceULL, 0xab0200f58b01d137ULL,
      0x93f5f5799a932462ULL, 0x9e0082df0ba9e4b0ULL, 0x7a5dbbc594ddb9f3ULL, 0xf4b32f46226bada7ULL,
      0x751e8fbc860ee5fbULL, 0x14ea5627c0843d90ULL, 0xf723ca908e7af2eeULL, 0xa129ca6149be45e5ULL,
      0x3f2acc7f57c29bdbULL};
  // The key bytes 00 to 0f read as two little-endian words.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  unsigned char msg[32];
  for (int i = 0; i < 32; ++i) msg[i] = static_cast<unsigned char>(i);
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    SipHasher24 h(k0, k1);
    h.write(msg, n);
    EXPECT_EQ(h.finish(), expected[n]) << n;
  }
}

TEST(SipHash, SipHash13WithZeroKeys) {
  SipHasher13 empty;
  EXPECT_EQ(hex(empty.finish()), "d1fba762150c532c");
  SipHasher13 zero;
  // One zero byte must not hash like no input; SipHash mixes the length into its last block.
  zero.write_u8(0);
  EXPECT_EQ(hex(zero.finish()), "68a914128e01e473");
}

// Cuts the text at each position, both ends included, so one of the two writes may be empty. The
// hasher has to carry a partial block from one write to the next. Calling finish on the same
// object in each round also requires that it leaves the state unchanged.
TEST(SipHash, StreamingDoesNotDependOnChunking) {
  const std::string text = "C:/Program Files/Some Game/bin/game.exe";
  SipHasher13 whole;
  whole.write(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SipHasher13 parts;
    parts.write(std::string_view(text).substr(0, cut));
    parts.write(std::string_view(text).substr(cut));
    EXPECT_EQ(parts.finish(), whole.finish()) << cut;
  }
}

// Keys of Unix paths as Rust's std hashes a Path with its default hasher (which uses the same
// stream), computed with rustc 1.95.
TEST(IconKey, MatchesTheStandardPathHashOfUnixPaths) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/home/u/Games/x.exe", "7e9d064258d39bd6"},
      {"/home/u/./Games//x.exe", "7e9d064258d39bd6"},
      {"", "bd60acb658c79e45"},
      {"/", "bd60acb658c79e45"},
      {"a", "5efaa56e1b6d9df7"},
      {"./a/./b/.", "688796aecf15b483"},
      {"/usr/lib/wine/wine64", "57f78f054c799d97"},
      {"relative/dir/game", "aa6197a0d4a7a8a8"},
  };
  // The first two paths share a key, as a doubled slash and an inner "." add nothing. So do "" and
  // "/", since a lone root feeds no component.
  for (const auto& c : cases) EXPECT_EQ(icon_key(c.path), c.key) << c.path;
}

// Rotates right by two bits, moving the low two to the top: 5 becomes 0x4000000000000001. Used to
// build the count that closes the stream.
std::uint64_t rotr2(std::uint64_t v) { return (v >> 2) | (v << 62); }

// The stream spelled out by hand: prefix, runs, count.
TEST(IconKey, FeedsDrivePrefixComponentsAndCount) {
  SipHasher13 h;
  // A plain drive prefix is fed as the number 5 and then the letter as written.
  h.write_u64(5);
  h.write_u8('C');
  std::uint64_t count = 0;
  for (std::string_view run : {"Games", "X", "x.exe"}) {
    h.write(run);
    // The length is added before the rotation, so the count depends on the order of the lengths
    // and not just on their sum. After "Games" it is 0x4000000000000001, and after "X" it is
    // 0x9000000000000000.
    count = rotr2(count + run.size());
  }
  h.write_u64(count);
  EXPECT_EQ(icon_key("C:\\Games\\X\\x.exe"), hex(h.finish()));
}

TEST(IconKey, FeedsUncAndVerbatimParts) {
  // Feeds the length ahead of the text, so that neighbouring parts cannot run together.
  auto part = [](SipHasher13& h, std::string_view s) {
    h.write_u64(s.size());
    h.write(s);
  };
  {
    SipHasher13 h;
    h.write_u64(4);
    part(h, "server");
    part(h, "share");
    h.write("x.exe");
    // A single run of five characters, "x.exe", so one rotation of its length is the whole count.
    h.write_u64(rotr2(5));
    EXPECT_EQ(icon_key("\\\\server\\share\\x.exe"), hex(h.finish()));
    EXPECT_EQ(icon_key("\\\\server/share/x.exe"), hex(h.finish()));
  }
  {
    SipHasher13 h;
    h.write_u64(1);
    part(h, "srv");
    part(h, "sh");
    h.write("a/b");  // a slash is no separator after a verbatim prefix
    // "a/b" is one run of three characters here, not two runs of one.
    h.write_u64(rotr2(3));
    EXPECT_EQ(icon_key("\\\\?\\UNC\\srv\\sh\\a/b"), hex(h.finish()));
  }
  {
    SipHasher13 h;
    h.write_u64(2);
    h.write_u8('D');
    std::uint64_t count = 0;
    for (std::string_view run : {"a", ".", "b"}) {  // no "." skipping after a verbatim prefix
      h.write(run);
      count = rotr2(count + run.size());
    }
    h.write_u64(count);
    EXPECT_EQ(icon_key("\\\\?\\D:\\a\\.\\b"), hex(h.finish()));
  }
  {
    SipHasher13 h;
    h.write_u64(0);
    part(h, "pipe");
    h.write("x");
    h.write_u64(rotr2(1));
    EXPECT_EQ(icon_key("\\\\?\\pipe\\x"), hex(h.finish()));
  }
  {
    SipHasher13 h;
    h.write_u64(3);
    part(h, "COM1");
    // Nothing follows the prefix, so no run is fed and the count stays zero.
    h.write_u64(0);
    EXPECT_EQ(icon_key("\\\\.\\COM1"), hex(h.finish()));
  }
  {
    // A UNC path without a share: an empty part, the prefix ends after the server.
    SipHasher13 h;
    h.write_u64(4);
    part(h, "server");
    part(h, "");
    h.write_u64(0);
    EXPECT_EQ(icon_key("\\\\server"), hex(h.finish()));
    EXPECT_EQ(icon_key("\\\\server\\"), hex(h.finish()));
  }
}

// Equal keys come from spellings that split into the same components: either separator, doubled or
// trailing ones, and a "." in the middle. Letter case is kept, so changing it changes the key, and
// a verbatim prefix is fed differently from a plain drive.
TEST(IconKey, EqualPathsGiveEqualKeys) {
  EXPECT_EQ(icon_key("C:\\Games\\X\\x.exe"), icon_key("C:/Games/./X/x.exe"));
  EXPECT_NE(icon_key("C:\\Games\\X\\x.exe"), icon_key("c:\\games\\x\\x.exe"));
  EXPECT_NE(icon_key("C:\\Games\\X\\x.exe"), icon_key("c:\\Games\\X\\x.exe"));  // letter as written
  EXPECT_EQ(icon_key("C:\\Games\\X\\x.exe"), icon_key("C:\\Games\\\\X\\x.exe\\"));
  EXPECT_NE(icon_key("\\\\?\\C:\\Games\\x.exe"), icon_key("C:\\Games\\x.exe"));
  // Both paths feed the bytes "abc". The lengths 2 and 1 give the count 0x6000000000000000, while
  // 1 and 2 give 0x9000000000000000.
  EXPECT_NE(icon_key("/ab/c"), icon_key("/a/bc"));  // the count separates the runs
  // For each kind of prefix the key is sixteen lower-case hex digits and repeats on a second call.
  for (const char* p : {"C:\\a", "/home/u/a", "\\\\s\\h\\a", "\\\\?\\C:\\a"}) {
    const std::string k = icon_key(p);
    EXPECT_EQ(k.size(), 16u);
    EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(k, icon_key(p));
  }
}

}  // namespace
}  // namespace games
