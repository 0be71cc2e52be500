// Verification of a staged package (BLAKE2b-512 prehash + Ed25519, as at check and again at
// install) by package size, and the manifest reader.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"

namespace {

// Both fields hold base64 of a whole minisign text file, whose own lines contain base64 again, so
// a reader has to decode twice.
struct Signed {
  std::string pubkey_b64;
  std::string signature_b64;
};

// A minisign key and "ED" signature made with libsodium, in minisign's file formats.
Signed sign(const std::vector<std::uint8_t>& message) {
  // libsodium must be initialised before the key generation and signing below.
  if (!core::sodium_ready()) std::abort();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  auto text = [](const unsigned char* p, std::size_t n) {
    // The length is passed because raw key and signature bytes may contain zeros, which would cut
    // a C string short.
    return std::string(reinterpret_cast<const char*>(p), n);
  };
  // The same id goes into the key and the signature record; minisign uses it to pair the two.
  const std::string key_id(8, '\x5a');
  // 2 + 8 + 32 = 42 bytes: algorithm, key id, public key.
  const std::string key_record = "Ed" + key_id + text(pk, sizeof pk);
  unsigned char digest[64];
  crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0);
  unsigned char sig[64];
  // Signs the 64-byte digest, not the message; "ED" in the record below, unlike "Ed", tells a
  // verifier to hash first.
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  const std::string sig_record = "ED" + key_id + text(sig, sizeof sig);
  const std::string comment = "timestamp:0\tfile:package.deb";
  // The second signature covers the raw first signature followed by the comment text, without its
  // "trusted comment: " label. The same comment string must go into the file, or this signature
  // won't match.
  const std::string global_message = text(sig, sizeof sig) + comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), sk);
  const std::string pub_file = "untrusted comment: minisign public key 5A5A5A5A5A5A5A5A\n" +
                               core::base64_encode(key_record) + "\n";
  const std::string sig_file = "untrusted comment: signature\n" + core::base64_encode(sig_record) +
                               "\ntrusted comment: " + comment + "\n" +
                               core::base64_encode(text(global, sizeof global)) + "\n";
  return {core::base64_encode(pub_file), core::base64_encode(sig_file)};
}

void BM_VerifyPackage(benchmark::State& state) {
  // The argument is in MiB: 32 << 20 gives 33,554,432 bytes.
  std::vector<std::uint8_t> package(static_cast<std::size_t>(state.range(0)) << 20);
  // The cast keeps the low byte, so index 9 gives 279 - 256 = 23. As 31 is odd, each run of 256
  // bytes holds every value once.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<std::uint8_t>(i * 31);
  const Signed s = sign(package);
  auto parsed = updates::minisign::parse_public_key(s.pubkey_b64);
  const auto key = *parsed;
  for (auto _ : state) {
    auto r = updates::minisign::verify(package, s.signature_b64, key);
    // A rejected signature is reported as an error, so the time of an early refusal can't pass for
    // the cost of a full verification.
    if (!r.ok()) state.SkipWithError("verification failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(package.size()));
}
BENCHMARK(BM_VerifyPackage)->Arg(1)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ParseManifest(benchmark::State& state) {
  // The signatures are filler of 460 characters; this benchmark reads the manifest and verifies no
  // package.
  const std::string manifest =
      R"({"version":"0.5.0","notes":"Fixes and improvements","pub_date":"2026-12-01T00:00:00Z",)"
      R"("platforms":{"windows-x86_64-nsis":{"url":"https://app.orbel.chat/d/x.exe","signature":")" +
      std::string(460, 'A') +
      R"("},"linux-x86_64-deb":{"url":"https://app.orbel.chat/d/x.deb","signature":")" +
      std::string(460, 'A') + R"("}}})";
  // Lower than the manifest's 0.5.0, so the manifest offers a newer version.
  const auto current = *config::SemVer::parse("0.4.0");
  const auto targets = updates::target_names();
  for (auto _ : state) {
    auto r = updates::parse_release_manifest(manifest, current, targets);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseManifest);

}  // namespace
