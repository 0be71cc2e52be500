#pragma once
// Verification of minisign signatures (Ed25519, libsodium) for release packages.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `text` is the base64 of a whole minisign public key file (padded or not): a comment line of
// any text, then the base64 of the 42-byte record "Ed" ‖ key id ‖ Ed25519 key.
core::Result<PublicKey> parse_public_key(std::string_view text);

// The key id as minisign prints it: the little-endian u64 in upper-case hex.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

struct Signature {
  std::string algorithm;  // "ED" (BLAKE2b-512 prehash) or "Ed" (legacy, the message itself)
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the base64 (padded or not) of a whole four-line minisign signature file. Checks
// the layout only; the algorithm is read, not judged.
core::Result<Signature> parse_signature(std::string_view text);

// Verifies `message` against the base64 signature file with `key`, in minisign's order:
// layout, algorithm, key id, signature, then the global signature over the trusted comment.
// Both algorithms are accepted: release tools still write legacy "Ed" signatures.
core::Result<void> verify(std::span<const std::uint8_t> message, std::string_view signature_base64,
                          const PublicKey& key);

}  // namespace updates::minisign
