/*
 * Parses URLs of several shapes and checks the parts, with scheme and host lowered and the path
 * kept as written.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace {

// Query, fragment and user info are left out of the compared parts. Without "//" there is no host,
// and what follows the colon is the path. An IPv6 host keeps its brackets, so its inner colons are
// not taken for the port.
TEST(Url, SchemeHostPortPath) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;  // -1: none
    const char* path;
  } cases[] = {
      {"https://App.Orbel.chat/me?x=1#y", "https", "app.orbel.chat", -1, "/me"},
      {"http://localhost:8080/", "http", "localhost", 8080, "/"},
      {"HTTP://user:pw@host.example:443", "http", "host.example", 443, ""},
      {"mailto:someone@example.com", "mailto", "", -1, "someone@example.com"},
      {"orbel://localhost/index.html", "orbel", "localhost", -1, "/index.html"},
      {"http://[::1]:99/a", "http", "[::1]", 99, "/a"},
      {"about:blank", "about", "", -1, "blank"},
  };
  for (const auto& c : cases) {
    auto u = core::parse_url(c.text);
    ASSERT_TRUE(u) << c.text;
    EXPECT_EQ(u->scheme, c.scheme) << c.text;
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->port ? static_cast<int>(*u->port) : -1, c.port) << c.text;
    EXPECT_EQ(u->path, c.path) << c.text;
  }
  EXPECT_FALSE(core::parse_url("no scheme here"));
  // The port must fit 16 bits, at most 65535.
  EXPECT_FALSE(core::parse_url("http://host:99999/"));
  // A scheme has to begin with a letter.
  EXPECT_FALSE(core::parse_url("1http://x"));
}

}  // namespace
