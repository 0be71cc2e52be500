/*
 * Parses minisign public keys and signature files, each wrapped in an outer layer of base64, and
 * verifies a message against them with libsodium. Parsing checks only layout and sizes; verify
 * then decides on the algorithm, compares key ids and checks two signatures, one over the message
 * and one that binds the trusted comment to the first. Success requires both, and each failure
 * returns its own error text.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base64.hpp"

namespace updates::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

constexpr std::string_view kBadKey = "The update key is not a minisign public key.";
constexpr std::string_view kNotBase64 = "The update's signature is not valid base64.";
constexpr std::string_view kBadLayout = "The update's signature is not a minisign signature file.";
constexpr std::string_view kBadAlgorithm =
    "The update's signature uses an unsupported signature algorithm.";
constexpr std::string_view kBadSignature = "The update's signature does not match the package.";
constexpr std::string_view kBadComment =
    "The trusted comment of the update's signature does not match its global signature.";

// Splits a file's text into lines, tolerating CRLF line ends and a missing final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b", as does "a\r\nb". An empty
  // line in the middle is kept and counts towards the layout checks.
  while (!text.empty()) {
    auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// The view borrows the bytes, so the decoded buffer must outlive it and the lines cut from it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Prints the id from its last byte to its first, as a little-endian number: bytes 01 02 03 04 05
// 06 07 08 become "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0xf]);
  }
  return out;
}

core::Result<PublicKey> parse_public_key(std::string_view text) {
  auto file = core::base64_decode(text, core::Padding::Optional);
  if (!file) return core::make_error(std::string(kBadKey), "outer base64");
  auto lines = lines_of(as_text(*file));
  // Requires a comment line and a key line; the comment's wording is not checked here.
  if (lines.size() != 2) return core::make_error(std::string(kBadKey), "layout");
  auto record = core::base64_decode(lines[1]);
  // The record is 2 algorithm bytes, 8 key id bytes and 32 key bytes, 42 in total. The exact size
  // check keeps the copies below within bounds.
  if (!record || record->size() != 42 || (*record)[0] != 'E' || (*record)[1] != 'd')
    return core::make_error(std::string(kBadKey), "key record");
  PublicKey key;
  std::copy_n(record->begin() + 2, 8, key.key_id.begin());
  std::copy_n(record->begin() + 10, 32, key.key.begin());
  return key;
}

core::Result<Signature> parse_signature(std::string_view text) {
  if (text.empty()) return core::make_error(std::string(kNotBase64), "empty");
  auto file = core::base64_decode(text, core::Padding::Optional);
  if (!file) return core::make_error(std::string(kNotBase64), "outer base64");
  auto lines = lines_of(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return core::make_error(std::string(kBadLayout), "layout");
  auto record = core::base64_decode(lines[1]);
  // Here the record holds 2 algorithm bytes, 8 key id bytes and a 64-byte signature, which makes
  // 74.
  if (!record || record->size() != 74) return core::make_error(std::string(kBadLayout), "line 2");
  auto global = core::base64_decode(lines[3]);
  if (!global || global->size() != 64) return core::make_error(std::string(kBadLayout), "line 4");
  Signature sig;
  // Stored without judging it, so that verify can report an unsupported algorithm separately from
  // a broken layout.
  sig.algorithm.assign(record->begin(), record->begin() + 2);
  std::copy_n(record->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(record->begin() + 10, 64, sig.signature.begin());
  // The prefix is cut off because the global signature covers only the comment's text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

core::Result<void> verify(std::span<const std::uint8_t> message, std::string_view signature_base64,
                          const PublicKey& key) {
  if (!core::sodium_ready())
    return core::make_error("The signature check could not start.", "sodium_init");
  auto parsed = parse_signature(signature_base64);
  if (!parsed) return parsed.error();
  const Signature& sig = *parsed;
  // "ED" signs a BLAKE2b digest of the message, "Ed" the message itself; the case of the second
  // letter is the whole difference.
  const bool prehashed = sig.algorithm == "ED";
  if (!prehashed && sig.algorithm != "Ed") return core::make_error(std::string(kBadAlgorithm));
  // The id is not covered by either signature. Comparing it gives a clearer error, while the proof
  // comes from the checks below.
  if (sig.key_id != key.key_id)
    return core::make_error("The update was signed with another key (key id " +
                            key_id_text(sig.key_id) + ", expected " + key_id_text(key.key_id) +
                            ").");
  int rc;
  if (prehashed) {
    // The digest length must be the 64 bytes minisign signs; a shorter digest would never match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                     key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                     key.key.data());
  }
  if (rc != 0) return core::make_error(std::string(kBadSignature));
  // Rebuilds what the global signature covers: the 64 signature bytes followed directly by the
  // comment. A 20-byte comment gives 84 bytes. A comment taken from another signature therefore
  // fails.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0)
    return core::make_error(std::string(kBadComment));
  return {};
}

}  // namespace updates::minisign
