#pragma once
// Icon keys: 16 lower-case hex digits naming one executable path, equal for equal paths in
// every run (the hash has fixed keys and the path is fed component by component).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace games {

// Streaming SipHash with `C` compression and `D` finalisation rounds.
template <int C, int D>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : m_v0(k0 ^ 0x736f6d6570736575ULL),
        m_v1(k1 ^ 0x646f72616e646f6dULL),
        m_v2(k0 ^ 0x6c7967656e657261ULL),
        m_v3(k1 ^ 0x7465646279746573ULL) {}

  void write(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    m_length += n;
    while (n > 0) {
      m_tail |= static_cast<std::uint64_t>(*p++) << (8 * m_ntail);
      --n;
      if (++m_ntail == 8) {
        compress(m_tail);
        m_tail = 0;
        m_ntail = 0;
      }
    }
  }
  void write(std::string_view s) { write(s.data(), s.size()); }
  void write_u8(std::uint8_t b) { write(&b, 1); }
  void write_u64(std::uint64_t x) {
    unsigned char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(x >> (8 * i));
    write(le, 8);
  }

  std::uint64_t finish() const {
    SipHasher s = *this;
    const std::uint64_t b = (static_cast<std::uint64_t>(s.m_length & 0xff) << 56) | s.m_tail;
    s.compress(b);
    s.m_v2 ^= 0xff;
    for (int i = 0; i < D; ++i) s.round();
    return s.m_v0 ^ s.m_v1 ^ s.m_v2 ^ s.m_v3;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    m_v0 += m_v1;
    m_v1 = rotl(m_v1, 13);
    m_v1 ^= m_v0;
    m_v0 = rotl(m_v0, 32);
    m_v2 += m_v3;
    m_v3 = rotl(m_v3, 16);
    m_v3 ^= m_v2;
    m_v0 += m_v3;
    m_v3 = rotl(m_v3, 21);
    m_v3 ^= m_v0;
    m_v2 += m_v1;
    m_v1 = rotl(m_v1, 17);
    m_v1 ^= m_v2;
    m_v2 = rotl(m_v2, 32);
  }
  void compress(std::uint64_t m) {
    m_v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    m_v0 ^= m;
  }

  std::uint64_t m_v0, m_v1, m_v2, m_v3;
  std::uint64_t m_tail = 0;
  std::size_t m_ntail = 0;
  std::size_t m_length = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// The 64-bit hash of `path` (bytes as the process table reports them), fed as prefix,
// components and count; Windows prefixes (verbatim, device, UNC, drive) are recognised on
// every platform so a path spelled the Windows way keys the same everywhere.
std::uint64_t path_hash(std::string_view path);

// path_hash as 16 lower-case hexadecimal digits.
std::string icon_key(std::string_view path);

}  // namespace games
