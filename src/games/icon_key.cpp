#include "games/icon_key.hpp"

#include <optional>

namespace games {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_verbatim_sep(char c) { return c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Prefix {
  std::size_t length = 0;  // bytes of the path the prefix takes
  bool verbatim = false;
};

// Position of the first separator at or after `from`, or the end.
std::size_t next_sep(std::string_view s, std::size_t from, bool verbatim) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (verbatim ? is_verbatim_sep(s[i]) : is_sep(s[i])) return i;
  return s.size();
}

void feed_part(SipHasher13& h, std::string_view part) {
  h.write_u64(part.size());
  h.write(part);
}

// Recognises a Windows prefix at the start of `p` and feeds it; none leaves the hasher as it is.
std::optional<Prefix> feed_prefix(SipHasher13& h, std::string_view p) {
  if (p.size() >= 4 && p.substr(0, 4) == "\\\\?\\") {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 4 && rest.substr(0, 4) == "UNC\\") {
      // Verbatim UNC: server, backslash, share.
      std::size_t server_end = next_sep(rest, 4, true);
      std::string_view server = rest.substr(4, server_end - 4);
      std::string_view share;
      std::size_t end = server_end;
      if (server_end < rest.size()) {
        std::size_t share_end = next_sep(rest, server_end + 1, true);
        share = rest.substr(server_end + 1, share_end - server_end - 1);
        // An empty share is no part of the prefix, which then ends after the server.
        if (!share.empty()) end = share_end;
      }
      h.write_u64(1);
      feed_part(h, server);
      feed_part(h, share);
      return Prefix{4 + end, true};
    }
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':' &&
        (rest.size() == 2 || rest[2] == '\\')) {
      h.write_u64(2);
      h.write_u8(static_cast<std::uint8_t>(rest[0]));
      return Prefix{6, true};
    }
    std::size_t name_end = next_sep(rest, 0, true);
    h.write_u64(0);
    feed_part(h, rest.substr(0, name_end));
    return Prefix{4 + name_end, true};
  }
  if (p.size() >= 4 && p.substr(0, 4) == "\\\\.\\") {
    std::string_view rest = p.substr(4);
    std::size_t name_end = next_sep(rest, 0, false);
    h.write_u64(3);
    feed_part(h, rest.substr(0, name_end));
    return Prefix{4 + name_end, false};
  }
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    std::string_view rest = p.substr(2);
    std::size_t server_end = next_sep(rest, 0, false);
    // A UNC prefix needs a server name.
    if (server_end == 0) return std::nullopt;
    std::string_view server = rest.substr(0, server_end);
    std::string_view share;
    std::size_t end = server_end;
    if (server_end < rest.size()) {
      std::size_t share_end = next_sep(rest, server_end + 1, false);
      share = rest.substr(server_end + 1, share_end - server_end - 1);
      // An empty share is no part of the prefix, which then ends after the server.
      if (!share.empty()) end = share_end;
    }
    h.write_u64(4);
    feed_part(h, server);
    feed_part(h, share);
    return Prefix{2 + end, false};
  }
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') {
    h.write_u64(5);
    h.write_u8(static_cast<std::uint8_t>(p[0]));
    return Prefix{2, false};
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t path_hash(std::string_view path) {
  SipHasher13 h;
  const auto prefix = feed_prefix(h, path);
  const bool verbatim = prefix && prefix->verbatim;
  std::string_view bytes = path.substr(prefix ? prefix->length : 0);
  auto sep = [&](char c) { return verbatim ? is_verbatim_sep(c) : is_sep(c); };

  std::uint64_t count = 0;
  auto feed_run = [&](std::string_view run) {
    h.write(run);
    count += run.size();
    count = (count >> 2) | (count << 62);
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!sep(bytes[i])) continue;
    if (i > start) feed_run(bytes.substr(start, i - start));
    start = i + 1;
    // A lone "." after a separator is no component of its own.
    if (!verbatim && start < bytes.size() && bytes[start] == '.' &&
        (start + 1 == bytes.size() || is_sep(bytes[start + 1])))
      start += 1;
  }
  if (start < bytes.size()) feed_run(bytes.substr(start));
  h.write_u64(count);
  return h.finish();
}

std::string icon_key(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t v = path_hash(path);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = kHex[v & 0xf];
  return out;
}

}  // namespace games
