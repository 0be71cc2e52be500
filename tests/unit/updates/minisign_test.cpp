// The verifier against signatures made by the real minisign CLI.

#include "updates/minisign.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base64.hpp"
#include "support/updates_test_support.hpp"

namespace {

using namespace updates_test;
using updates::minisign::parse_public_key;
using updates::minisign::verify;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Splits at line feeds and drops them. Text ending in a feed gets no empty last element: "a\nb\n"
// gives {"a", "b"}, because start then equals the size and the loop ends.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    // When no feed is left, lf is npos and substr cuts the huge count to the rest of the text. The
    // break must precede lf + 1, which would wrap to 0.
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// Puts eol after the last line too, so joining the result of lines() restores a text that ended in
// a line feed.
std::string join(const std::vector<std::string>& ls, const std::string& eol = "\n") {
  std::string out;
  for (const auto& l : ls) out += l + eol;
  return out;
}

// Flips one bit of the decoded bytes of a base64 line.
std::string flip_in_base64(const std::string& line, std::size_t byte) {
  auto raw = core::base64_decode(line);
  (*raw)[byte] ^= 1;
  // Encoding again keeps the line well formed and equally long, so a refusal comes from the
  // signature check and not from the layout check.
  return core::base64_encode(*raw);
}

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share the keys and one signature and edit only copies of
  // the text. sign takes a path, which is why the message also goes to disk.
  static void SetUpTestSuite() {
    dir = new TempDir();
    key = new MinisignKey(dir->path(), "release");
    other = new MinisignKey(dir->path(), "other");
    message = "the package\x00\x01\x02 bytes";
    write_file(dir->path() / "msg", message);
    write_file(dir->path() / "empty", "");
    signed_text = new std::string(key->sign(dir->path() / "msg", "timestamp:1 file:pkg.deb"));
  }
  // The directory goes last, because both keys were created from its path.
  static void TearDownTestSuite() {
    delete signed_text;
    delete other;
    delete key;
    delete dir;
  }
  static updates::minisign::PublicKey public_key() {
    auto k = parse_public_key(key->pubkey_base64());
    EXPECT_TRUE(k.ok());
    return *k;
  }
  static inline TempDir* dir = nullptr;
  static inline MinisignKey* key = nullptr;
  static inline MinisignKey* other = nullptr;
  static inline std::string message;
  static inline std::string* signed_text = nullptr;
};

TEST_F(MinisignTest, AcceptsWhatMinisignSigned) {
  const auto k = public_key();
  EXPECT_TRUE(verify(bytes_of(message), b64(*signed_text), k).ok());
  // The outer layer may come without its padding.
  std::string unpadded = b64(*signed_text);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  EXPECT_TRUE(verify(bytes_of(message), unpadded, k).ok());
  // Legacy signatures ("Ed", over the message itself) and an empty message.
  const auto legacy = key->sign(dir->path() / "msg", "legacy", true);
  // Element 1 is the second line, the signature record, whose first two bytes name the algorithm.
  auto legacy_record = core::base64_decode(lines(legacy)[1]);
  ASSERT_TRUE(legacy_record);
  EXPECT_EQ(std::string(legacy_record->begin(), legacy_record->begin() + 2), "Ed");
  EXPECT_TRUE(verify(bytes_of(message), b64(legacy), k).ok());
  EXPECT_TRUE(verify({}, b64(key->sign(dir->path() / "empty", "empty")), k).ok());
  // CRLF line ends and a missing final line feed; an edited untrusted comment is not signed.
  auto ls = lines(*signed_text);
  EXPECT_TRUE(verify(bytes_of(message), b64(join(ls, "\r\n")), k).ok());
  std::string no_final_lf = join(ls);
  no_final_lf.pop_back();
  EXPECT_TRUE(verify(bytes_of(message), b64(no_final_lf), k).ok());
  ls[0] = "untrusted comment: anything else";
  EXPECT_TRUE(verify(bytes_of(message), b64(join(ls)), k).ok());
}

TEST_F(MinisignTest, RefusesEverythingElse) {
  const auto k = public_key();
  auto ls = lines(*signed_text);
  auto with_line = [&](std::size_t i, std::string text) {
    auto copy = ls;
    copy[i] = std::move(text);
    return b64(join(copy));
  };
  // Changes only the two algorithm bytes. Under "Ed" the signature is checked over the message
  // itself instead of its hash, so the same signature bytes no longer match.
  auto alg_swapped = [&](const char* alg) {
    auto raw = core::base64_decode(ls[1]);
    (*raw)[0] = static_cast<std::uint8_t>(alg[0]);
    (*raw)[1] = static_cast<std::uint8_t>(alg[1]);
    return with_line(1, core::base64_encode(*raw));
  };
  std::string changed = message;
  changed[3] ^= 1;
  const std::string bad_sig = "The update's signature does not match the package.";
  const std::string bad_layout = "The update's signature is not a minisign signature file.";
  const std::string bad_comment =
      "The trusted comment of the update's signature does not match its global signature.";
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    std::string error;  // a prefix of the expected text
  };
  // The signature record is 2 algorithm bytes, 8 key id bytes and 64 signature bytes: 74 in all,
  // or 100 base64 characters with one "=" at the end. So byte 40 lies in the signature, 90
  // characters are a cut record, and dropping one character removes just the padding. The global
  // signature covers the signature as well as the trusted comment, yet a flipped signature expects
  // bad_sig, so the package signature is judged first. substr(17) skips "trusted comment: ".
  const std::vector<Case> cases = {
      {"byte changed", changed, b64(*signed_text), bad_sig},
      {"byte added", message + "x", b64(*signed_text), bad_sig},
      {"byte removed", message.substr(1), b64(*signed_text), bad_sig},
      {"other key", message, b64(other->sign(dir->path() / "msg", "x")),
       "The update was signed with another key (key id "},
      {"trusted comment edited", message, with_line(2, "trusted comment: timestamp:2 file:pkg.deb"),
       bad_comment},
      {"trusted comment trailing space", message, with_line(2, ls[2] + " "), bad_comment},
      {"global signature flipped", message, with_line(3, flip_in_base64(ls[3], 5)), bad_comment},
      {"signature flipped", message, with_line(1, flip_in_base64(ls[1], 40)), bad_sig},
      {"ED swapped to Ed", message, alg_swapped("Ed"), bad_sig},
      {"unknown algorithm", message, alg_swapped("XX"),
       "The update's signature uses an unsupported signature algorithm."},
      {"line 2 truncated", message, with_line(1, ls[1].substr(0, 90)), bad_layout},
      {"line 2 without padding", message, with_line(1, ls[1].substr(0, ls[1].size() - 1)),
       bad_layout},
      {"line 4 with a stray character", message, with_line(3, ls[3] + "!"), bad_layout},
      {"three lines", message, b64(join({ls[0], ls[1], ls[2]})), bad_layout},
      {"five lines", message, b64(join({ls[0], ls[1], ls[2], ls[3], "more"})), bad_layout},
      {"bad prefix", message, with_line(2, "trusted: " + ls[2].substr(17)), bad_layout},
      {"a public key as signature", message, key->pubkey_base64(), bad_layout},
      {"raw signature text", message, *signed_text, "The update's signature is not valid base64."},
      {"outer base64 with a star", message, "*" + b64(*signed_text),
       "The update's signature is not valid base64."},
      {"empty", message, "", "The update's signature is not valid base64."},
  };
  for (const auto& c : cases) {
    auto r = verify(bytes_of(c.message), c.signature, k);
    ASSERT_FALSE(r.ok()) << c.name;
    // Compares only as many characters as the case gives, so "other key" can stop before the key
    // id itself.
    EXPECT_EQ(r.error().text.substr(0, c.error.size()), c.error)
        << c.name << ": " << r.error().text;
  }
}

TEST_F(MinisignTest, ReadsTheKeyInEveryForm) {
  const std::string file = read_file(dir->path() / "release.pub");
  const auto ls = lines(file);
  std::string unpadded = b64(file);
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Built to a known length: 40 characters of comment, 16 of key id, a line feed, 56 of key and a
  // line feed make 114 bytes.
  const std::string colon_form = "untrusted comment: minisign public key: " +
                                 updates::minisign::key_id_text(public_key().key_id) + "\n" +
                                 ls[1] + "\n";
  // A minisign public key carries "Ed" even when its signatures are "ED", so a key record starting
  // with "ED" has to be refused.
  auto ed_record = core::base64_decode(ls[1]);
  (*ed_record)[1] = 'D';
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // The truncated case keeps 100 characters, a multiple of 4, so it still decodes, to 75 bytes; it
  // has to fail because the key line is cut short.
  const std::vector<Case> cases = {
      {"padded", b64(file), true},
      {"unpadded", unpadded, true},
      {"colon form, 114 bytes", b64(colon_form), true},
      {"any comment", b64("anything at all\n" + ls[1] + "\n"), true},
      {"CRLF", b64(join(ls, "\r\n")), true},
      {"ED record", b64(ls[0] + "\n" + core::base64_encode(*ed_record) + "\n"), false},
      {"truncated", b64(file).substr(0, 100), false},
      {"no comment line", b64(ls[1] + "\n"), false},
      {"not base64", "%%%", false},
  };
  for (const auto& c : cases) {
    auto k = parse_public_key(c.text);
    EXPECT_EQ(k.ok(), c.ok) << c.name;
    if (k.ok()) {
      EXPECT_EQ(k->key_id, public_key().key_id) << c.name;
    } else {
      EXPECT_EQ(k.error().text, "The update key is not a minisign public key.") << c.name;
    }
  }
  // The key id text is what minisign prints in its comment line.
  // (minisign 0.11 leaves out leading zeros.)
  std::string id = updates::minisign::key_id_text(public_key().key_id);
  // An id of 0012AB... is searched for as 12AB..., which as a substring also matches a comment
  // that prints the zeros.
  id.erase(0, id.find_first_not_of('0'));
  EXPECT_NE(ls[0].find(id), std::string::npos);
}

}  // namespace
