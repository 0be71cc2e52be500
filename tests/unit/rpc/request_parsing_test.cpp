/*
 * Checks the text layer of the RPC server without opening a socket: UTF-8 validation, splitting a
 * request head into method, path and headers, reading the body length, and rendering a response.
 * The tables pin what malformed input turns into, which is an empty field or a length of 0 and not
 * an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/generated.hpp"
#include "rpc/request_handler.hpp"
#include "rpc/rpc_server.hpp"

namespace {

using rpc::parse_request_head;

TEST(RequestParsing, Utf8IsStrict) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", true},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // U+FFFF, U+10FFFF
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\x80", false},              // lone continuation
      {"\xE2\x82", false},          // cut short
  };
  // Validity is about encoding only, so the noncharacter U+FFFF passes, while a longer form than
  // needed, such as C0 AF for '/', does not.
  for (const auto& c : cases) EXPECT_EQ(rpc::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// Fields are split at single spaces, so the double space in "GET  /rpc" leaves an empty path. The
// path is cut at '?', but a '#' with no '?' before it is kept and %20 is not decoded.
TEST(RequestParsing, RequestLine) {
  struct Case {
    std::string line, method, path;
  } cases[] = {
      {"GET /rpc HTTP/1.1", "GET", "/rpc"},
      {"GET /rpc", "GET", "/rpc"},
      {"GET /rpc?x=1#y HTTP/1.1", "GET", "/rpc"},
      {"GET /a%20b#frag HTTP/1.1", "GET", "/a%20b#frag"},
      {"GET  /rpc HTTP/1.1", "GET", ""},
      {"GET", "GET", ""},
      {"", "", ""},
      {"POST /rpc/activity HTTP/1.0 extra", "POST", "/rpc/activity"},
      {"GET ?q", "GET", ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_request_head(c.line);
    EXPECT_EQ(r.method, c.method) << c.line;
    EXPECT_EQ(r.path, c.path) << c.line;
  }
}

TEST(RequestParsing, HeadersAreTrimmedLowerCasedAndTheLastOneCounts) {
  const auto r = parse_request_head(
      "GET /rpc HTTP/1.1\r\n"
      "  HoSt \t:  127.0.0.1:6473 \r\n"
      "no colon here\r\n"
      "X-Space:\xC2\xA0value\xE3\x80\x80\r\n"  // U+00A0 before, U+3000 after
      "Content-Length: 10\r\n"
      "content-length: 20\r\n"
      "Empty:\r\n"
      "X-Colon: a:b: c\r\n"
      "\xC3\x89t\xC3\xA9: kept\r\n");  // only ASCII letters are lower-cased
  EXPECT_EQ(r.headers.at("host"), "127.0.0.1:6473");
  EXPECT_EQ(r.headers.at("x-space"), "value");
  EXPECT_EQ(r.headers.at("content-length"), "20");
  EXPECT_EQ(r.headers.at("empty"), "");
  EXPECT_EQ(r.headers.at("x-colon"), "a:b: c");
  EXPECT_EQ(r.headers.at("\xC3\x89t\xC3\xA9"), "kept");
  // Six remain because the line without a colon is skipped and the two content-length lines share
  // one key. The request line is not counted.
  EXPECT_EQ(r.headers.size(), 6u);
}

// One leading plus and leading zeros are accepted; other non-digits give 0. The largest 64-bit
// value is kept, and one more gives 0 instead of wrapping.
TEST(RequestParsing, ContentLength) {
  struct Case {
    std::string value;
    std::uint64_t length;
  } cases[] = {
      {"0", 0},
      {"16384", 16384},
      {"+12", 12},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-1", 0},
      {"12a", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999999", 0},
  };
  for (const auto& c : cases) {
    rpc::Request r;
    // The key is lower case because that is how the parser stores header names.
    r.headers["content-length"] = c.value;
    EXPECT_EQ(rpc::content_length(r), c.length) << c.value;
  }
  EXPECT_EQ(rpc::content_length(rpc::Request{}), 0u);
}

TEST(RequestParsing, ResponsesAreByteExact) {
  EXPECT_EQ(rpc::render_response({404, R"({"error":"Not found."})"}),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 22\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n"
            "\r\n"
            R"({"error":"Not found."})");
  // The status line is 30 characters plus CRLF, hence 32.
  EXPECT_EQ(rpc::render_response({413, "{}"}).substr(0, 32), "HTTP/1.1 413 Payload Too Large\r\n");
}

TEST(RequestParsing, TheIdentityCarriesTheProgramsVersion) {
  EXPECT_EQ(rpc::kVersionText, config::generated::kVersion);
}

}  // namespace
