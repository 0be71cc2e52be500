// LiveKit signaling addresses and the offer's track id.

#include <gtest/gtest.h>

#include "screen/gst/webrtc_peer.hpp"
#include "screen/livekit/candidate.hpp"
#include "screen/livekit/signal_url.hpp"

namespace screen::livekit {
namespace {

// A server address as given and the signaling address expected for one kind of endpoint.
struct UrlCase {
  const char* given;
  Endpoint endpoint;
  const char* want;  // nullptr: refused
};

class EndpointUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(EndpointUrl, MapsSchemeAndKeepsBasePath) {
  const auto& c = GetParam();
  auto r = endpoint_url(c.given, c.endpoint);
  if (!c.want) {
    // The message reads *r only when the check fails, which is exactly when r holds a value.
    EXPECT_FALSE(r.ok()) << *r;
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(*r, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointUrl,
    ::testing::Values(UrlCase{"wss://lk.example", Endpoint::Single, "wss://lk.example/rtc/v1"},
                      UrlCase{"wss://lk.example/", Endpoint::Classic, "wss://lk.example/rtc"},
                      UrlCase{"https://lk.example:7880/base/", Endpoint::Classic,
                              "wss://lk.example:7880/base/rtc"},
                      UrlCase{"http://127.0.0.1:7880", Endpoint::Single,
                              "ws://127.0.0.1:7880/rtc/v1"},
                      UrlCase{"WS://h/a/b?x=1#f", Endpoint::Classic, "ws://h/a/b/rtc"},
                      UrlCase{"ftp://h", Endpoint::Single, nullptr},
                      UrlCase{"lk.example", Endpoint::Single, nullptr},
                      UrlCase{"wss://", Endpoint::Single, nullptr},
                      UrlCase{"", Endpoint::Single, nullptr}));

TEST(EndpointQuery, CarriesTokenSubscriptionAndClient) {
  // The space in the token is escaped as %20 while the dot stays. With an empty last argument
  // there is no join_request key at all.
  EXPECT_EQ(endpoint_query(Endpoint::Classic, "a.b c", false, ""),
            "access_token=a.b%20c&auto_subscribe=0&sdk=cpp&version=" ORBEL_VERSION
            "&protocol=17&client_protocol=0&os=linux");
  // Of the characters in AB-_==, only the equals signs are escaped.
  EXPECT_EQ(endpoint_query(Endpoint::Single, "t", false, "AB-_=="),
            "access_token=t&auto_subscribe=0&sdk=cpp&version=" ORBEL_VERSION
            "&protocol=17&client_protocol=0&os=linux&join_request=AB-_%3D%3D");
}

// The second part of the ssrc msid, webrtctransceiver0, becomes the track id while the stream name
// before it is kept. The same pair is added as an a=msid line directly after a=mid, and the cname
// line is left alone.
TEST(OfferTrackId, RewritesSsrcMsidAndAddsMediaMsid) {
  const std::string offer =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=sendonly\r\n"
      "a=ssrc:123 msid:user1@host webrtctransceiver0\r\na=ssrc:123 cname:x\r\n";
  const std::string got = gst::set_offer_track_id(offer, "TR_abc");
  EXPECT_EQ(got,
            "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\n"
            "a=msid:user1@host TR_abc\r\na=sendonly\r\n"
            "a=ssrc:123 msid:user1@host TR_abc\r\na=ssrc:123 cname:x\r\n");
}

}  // namespace
}  // namespace screen::livekit

namespace screen::livekit {
namespace {

TEST(CandidateInit, ReadsTheServersTrickle) {
  auto c = parse_candidate_init(
      R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMid":"0",)"
      R"("sdpMLineIndex":0,"usernameFragment":null})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->mline, 0u);
  EXPECT_EQ(c->candidate, "candidate:1 1 udp 1 127.0.0.1 5000 typ host");
  // A null line index counts as 0, and sdpMid may be missing.
  auto nulls = parse_candidate_init(R"({"candidate":"candidate:x","sdpMLineIndex":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->mline, 0u);
  // An empty or null candidate, JSON that is not an object, and broken JSON all give an empty
  // result and do not throw.
  EXPECT_FALSE(parse_candidate_init(R"({"candidate":""})"));
  EXPECT_FALSE(parse_candidate_init(R"({"candidate":null})"));
  EXPECT_FALSE(parse_candidate_init("[1]"));
  EXPECT_FALSE(parse_candidate_init("{"));
}

}  // namespace
}  // namespace screen::livekit
