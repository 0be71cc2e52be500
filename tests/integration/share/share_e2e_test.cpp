// Screen sharing end to end: the share commands capture an Xvfb window, join the LiveKit test
// server (tests/peers/livekit) and publish VP9 to it over loopback.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../capture/x_client.hpp"
#include "core/runtime.hpp"
#include "peer_process.hpp"
#include "screen/commands.hpp"
#include "screen/livekit/room.hpp"
#include "screen/running_share.hpp"
#include "screen_events.hpp"

namespace screen {
namespace {

using namespace std::chrono_literals;
using testing::Json;

// Event details are compared as whole strings, so key order and spacing are part of what the tests
// check.
const std::string kLive = R"({"live":true,"reason":""})";
const std::string kStopped = R"({"live":false,"reason":"stopped"})";
const std::string kReplaced = R"({"live":false,"reason":"replaced"})";
const std::string kDisconnected = R"({"live":false,"reason":"disconnected"})";
const std::string kSourceClosed = R"({"live":false,"reason":"source-closed"})";

// The server, the X client and the window are shared by the tests of a suite, while the shell and
// the application are new for each test. The derived suites inherit the set-up functions, and each
// suite runs them for itself, so each has its own server process.
class ShareTest : public ::testing::Test {
 public:
  static testing::PeerProcess& peer() { return *s_peer; }

 protected:
  static void SetUpTestSuite() {
    livekit::set_ice_loopback_only(true);
    s_peer = new testing::PeerProcess();
    s_x = new testing::XClient();
    s_window = s_x->window(0x3366cc, 10, 10, 640, 360);
    s_x->set_utf8_title(s_window, "Shared test window");
    s_x->set_latin1_title(s_window, "Shared test window");
  }
  static void TearDownTestSuite() {
    delete s_x;
    delete s_peer;
  }

  void SetUp() override {
    // A new shell starts with no scripts, which lets tests compare the full list of events from
    // the first one on.
    shell = std::make_shared<fakes::RecordingShell>();
    app.emplace(testing::make_app(shell));
    // The server outlives a single test, so the settings that some tests change (endpoint, refused
    // tracks, pings, join reply) are put back before each one.
    peer().configure({{"singleEndpoint", true},
                      {"refuseTrack", nullptr},
                      {"answerPings", true},
                      {"pingInterval", 5},
                      {"pingTimeout", 15},
                      {"joinReply", "join"}});
  }
  void TearDown() override {
    // Runs after tests that left a share live as well as those where it has ended or never began,
    // so stopping with no share must be allowed.
    core::block_on(screen_stop(*app));
    // The capture threads end at their next pass; give the media time to wind down.
  }

  ShareOptions options(std::string source = "") {
    ShareOptions o;
    // An empty source means the suite's own window: an s_window of 123 gives "window:123".
    o.source_id = source.empty() ? "window:" + std::to_string(s_window) : source;
    o.url = peer().url();
    o.token = peer().token();
    o.fps = 10;
    return o;
  }

  core::Result<void> start(ShareOptions o) { return core::block_on(screen_start(*app, o)); }

  // Looks at the stored share under the state's own mutex. Tests check this beside the posted
  // events, because an end event alone does not show that the share was taken out of the state.
  bool stored() {
    auto& state = app->state<ScreenState>();
    std::lock_guard lock(state.mutex);
    return state.current_share.has_value();
  }

  std::shared_ptr<fakes::RecordingShell> shell;
  std::optional<core::ApplicationHandle> app;
  static inline testing::PeerProcess* s_peer = nullptr;
  static inline testing::XClient* s_x = nullptr;
  static inline xcb_window_t s_window = 0;
};

struct EndpointCase {
  const char* name;
  bool single;
  const char* path;  // base path of the server address
};

class ShareEndpointTest : public ShareTest, public ::testing::WithParamInterface<EndpointCase> {};

TEST_P(ShareEndpointTest, GoesLiveSendsFramesAndStopsOnce) {
  const auto& c = GetParam();
  peer().configure({{"singleEndpoint", c.single}});
  // Marked before the start: the waits below then skip events of earlier tests but still find
  // those that arrived while start() was running.
  auto from = peer().mark();
  auto o = options();
  // The address is given with http here, where options() gives ws, so the join must work from both
  // schemes.
  o.url = peer().url("http", c.path);
  auto r = start(o);
  ASSERT_TRUE(r.ok()) << r.error().text;
  // Checked without a wait: the live event has to be posted by the time screen_start gives its
  // result.
  EXPECT_EQ(testing::screen_events(*shell), std::vector<std::string>{kLive});
  EXPECT_TRUE(stored());

  auto join = peer().wait_for([](const Json& e) { return e["event"] == "join"; }, 5s, from);
  ASSERT_TRUE(join);
  EXPECT_EQ((*join)["endpoint"], c.single ? "single" : "classic");
  // A base path of "/base/" must arrive as "/base", without doubling or keeping the last slash; an
  // empty path adds no prefix.
  EXPECT_EQ((*join)["prefix"], std::string(c.path).empty() ? "" : "/base");
  EXPECT_TRUE((*join)["tokenInQuery"].get<bool>());
  EXPECT_TRUE((*join)["tokenInHeader"].get<bool>());
  EXPECT_EQ((*join)["query"]["auto_subscribe"], "0");
  EXPECT_EQ((*join)["query"]["protocol"], "17");
  EXPECT_EQ((*join)["query"]["sdk"], "cpp");
  if (c.single) {
    EXPECT_EQ((*join)["joinRequest"]["clientInfo"]["protocol"], 17);
    EXPECT_EQ((*join)["joinRequest"]["clientInfo"]["sdk"], "CPP");
    // The defaults let either field be absent, which counts as false. Only an explicit true fails.
    EXPECT_NE((*join)["joinRequest"]
                  .value("connectionSettings", Json::object())
                  .value("autoSubscribe", false),
              true);
  } else {
    // The subscriber connection's data channels must open on the two-connection endpoint.
    EXPECT_TRUE(peer().wait_for(
        [](const Json& e) { return e["event"] == "subscriber_channel_open"; }, 10s, from));
  }

  // This wait and the one for the offer both search from the same mark, so they prove that the
  // events came, not in which order.
  auto add = peer().wait_for([](const Json& e) { return e["event"] == "add_track"; }, 5s, from);
  ASSERT_TRUE(add);
  const Json& req = (*add)["request"];
  EXPECT_EQ(req["name"], "screen");
  EXPECT_EQ(req["type"], "VIDEO");
  EXPECT_EQ(req["source"], "SCREEN_SHARE");
  // The options set no width, height or bitrate, so the track is announced with the defaults of
  // 1920x1080 and 6 Mbit/s, although the window is only 640x360.
  EXPECT_EQ(req["width"], 1920);
  EXPECT_EQ(req["height"], 1080);
  ASSERT_EQ(req["layers"].size(), 1u);
  EXPECT_EQ(req["layers"][0]["bitrate"], 6000000);
  auto offer = peer().wait_for([](const Json& e) { return e["event"] == "offer"; }, 5s, from);
  ASSERT_TRUE(offer);
  EXPECT_TRUE((*offer)["cidMatches"].get<bool>()) << offer->dump();
  EXPECT_TRUE((*offer)["sendonly"].get<bool>());
  EXPECT_TRUE((*offer)["vp9"].get<bool>());

  // Frames keep the captured window's size (no width was given), at about the asked rate.
  auto key = peer().wait_for(
      [](const Json& e) { return e["event"] == "keyframe" && e["width"] == 640; }, 10s, from);
  ASSERT_TRUE(key) << peer().stats().dump();
  EXPECT_EQ((*key)["height"], 360);
  auto s0 = peer().stats();
  // A predicate that never holds makes this a two-second pause, while the reader thread goes on
  // collecting events.
  peer().wait_for([](const Json&) { return false; }, 2000ms);
  auto s1 = peer().stats();
  // The server's clock is in milliseconds. 20 more frames between samples 2000 ms apart give 20 /
  // 2 = 10 per second; the measured span is used because the pause and the round trips do not take
  // exactly two seconds.
  const double seconds = (s1["now"].get<double>() - s0["now"].get<double>()) / 1000.0;
  const double fps = (s1["frames"].get<double>() - s0["frames"].get<double>()) / seconds;
  EXPECT_GT(fps, 4.0) << s1.dump();   // a loaded machine may capture late
  EXPECT_LT(fps, 12.0) << s1.dump();  // but never faster than asked

  // Stop: one event, even when asked twice; the server sees our leave.
  core::block_on(screen_stop(*app));
  core::block_on(screen_stop(*app));
  EXPECT_EQ(testing::screen_events(*shell), (std::vector<std::string>{kLive, kStopped}));
  EXPECT_FALSE(stored());
  auto leave = peer().wait_for([](const Json& e) { return e["event"] == "leave"; }, 5s, from);
  ASSERT_TRUE(leave);
  EXPECT_EQ((*leave)["reason"], 1);  // CLIENT_INITIATED
}

INSTANTIATE_TEST_SUITE_P(Endpoints, ShareEndpointTest,
                         ::testing::Values(EndpointCase{"single", true, ""},
                                           EndpointCase{"classic", false, ""},
                                           EndpointCase{"single_base_path", true, "/base/"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareTest, SizeLimitShapesLayerAndFrames) {
  auto from = peer().mark();
  auto o = options();
  // Half of the 640x360 window in both directions, so the shape is kept and the frames should come
  // out at exactly 320x180.
  o.width = 320;
  o.height = 180;
  o.bitrate = 100;  // raised to 500 kbit/s
  ASSERT_TRUE(start(o).ok());
  auto add = peer().wait_for([](const Json& e) { return e["event"] == "add_track"; }, 5s, from);
  ASSERT_TRUE(add);
  EXPECT_EQ((*add)["request"]["width"], 320);
  EXPECT_EQ((*add)["request"]["height"], 180);
  // The option is in kbit/s and the layer in bit/s: 100 is raised to 500, which is announced as
  // 500000.
  EXPECT_EQ((*add)["request"]["layers"][0]["bitrate"], 500000);
  auto key = peer().wait_for(
      [](const Json& e) { return e["event"] == "keyframe" && e["width"] == 320; }, 10s, from);
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["height"], 180);
}

TEST_F(ShareTest, SecondStartReplacesTheFirst) {
  ASSERT_TRUE(start(options()).ok());
  ASSERT_TRUE(start(options()).ok());
  // The first share is ended before the second goes live, hence "replaced" between the two live
  // events.
  EXPECT_EQ(testing::screen_events(*shell), (std::vector<std::string>{kLive, kReplaced, kLive}));
  EXPECT_TRUE(stored());
}

TEST_F(ShareTest, OverlappingStartsLeaveOneShare) {
  // Both threads ask the peer for a token at once and replies are matched by kind, so one may take
  // the other's. That makes no difference here, as both ask for the same room and grants.
  auto a = std::async(std::launch::async, [&] { return start(options()); });
  auto b = std::async(std::launch::async, [&] { return start(options()); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_TRUE(stored());
  auto events = testing::screen_events(*shell);
  // Which start wins is not fixed, so the events are counted: both go live at some time, and one
  // of them is replaced by the other.
  EXPECT_EQ(std::count(events.begin(), events.end(), kLive), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), kReplaced), 1);
  core::block_on(screen_stop(*app));
  // Only the surviving share is left to stop, so its event must be the last one.
  EXPECT_EQ(testing::screen_events(*shell).back(), kStopped);
}

// A case ends the session either by a command sent once the share is live or by settings made
// before the start; the one not used is null.
struct DropCase {
  const char* name;
  Json command;
  Json config;
};

class ShareDropTest : public ShareTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ShareDropTest, ServerEndingTheSessionDisconnects) {
  const auto& c = GetParam();
  // Settings go in before the start so that they hold for the join, whereas a drop or leave
  // command needs a joined session to end.
  if (!c.config.is_null()) peer().configure(c.config);
  ASSERT_TRUE(start(options()).ok());
  if (!c.command.is_null()) peer().command(c.command);
  // The server brings about the end, so it arrives some time after start() has returned. Two
  // events are awaited because the live event is the first; the unanswered pings have a timeout of
  // 2 against the 10 seconds allowed here.
  ASSERT_TRUE(testing::wait_screen_events(*shell, 2, 10s)) << testing::screen_events(*shell).size();
  EXPECT_EQ(testing::screen_events(*shell), (std::vector<std::string>{kLive, kDisconnected}));
  // Checked with no further wait, so the share must already be out of the state when its end event
  // is posted.
  EXPECT_FALSE(stored());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ShareDropTest,
    ::testing::Values(DropCase{"socket_closed", {{"cmd", "drop"}}, nullptr},
                      DropCase{"leave", {{"cmd", "leave"}}, nullptr},
                      DropCase{"pings_unanswered",
                               nullptr,
                               {{"answerPings", false}, {"pingInterval", 1}, {"pingTimeout", 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareTest, DestroyedWindowEndsTheShareAsSourceClosed) {
  // A window of its own, since destroying s_window would take the source away from the other tests
  // of the suite.
  auto win = s_x->window(0xcc3333, 700, 10, 200, 100);
  s_x->set_utf8_title(win, "Window that goes away");
  ASSERT_TRUE(start(options("window:" + std::to_string(win))).ok());
  s_x->destroy(win);
  ASSERT_TRUE(testing::wait_screen_events(*shell, 2, 10s));
  EXPECT_EQ(testing::screen_events(*shell), (std::vector<std::string>{kLive, kSourceClosed}));
  EXPECT_FALSE(stored());
}

TEST_F(ShareTest, MalformedSourceStopsTheRunningShareThenFails) {
  ASSERT_TRUE(start(options()).ok());
  auto r = start(options("screen:"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Unknown screen or window.");
  // The running share is taken down before the new source is found to be malformed: it ends as
  // "replaced" although no other share follows.
  EXPECT_EQ(testing::screen_events(*shell), (std::vector<std::string>{kLive, kReplaced}));
  EXPECT_FALSE(stored());
}

TEST_F(ShareTest, UnlistedSourceFailsWithTheCaptureText) {
  // 4294967295 is 2^32 - 1, a well-formed number, but X resource ids leave the top three bits
  // clear, so no window can have it. The failure is therefore "gone" and not "unknown", as it is
  // for a malformed source.
  auto r = start(options("window:4294967295"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "That screen or window is gone.");
  EXPECT_TRUE(testing::screen_events(*shell).empty());
}

// One way for a start to fail: an edit of the options, server settings or both, with null settings
// leaving the defaults of SetUp in place. The expected text is split into a prefix for the failed
// step and pieces that must occur somewhere in it.
struct RefusalCase {
  const char* name;
  // A function and not ready-made options, because the cases are built before the suite starts its
  // server, and a token can only come from a running one.
  std::function<void(ShareOptions&)> change;
  Json config;
  std::string prefix;
  std::vector<std::string> contains;
};

class ShareRefusalTest : public ShareTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ShareRefusalTest, FailsWithTheStepsText) {
  const auto& c = GetParam();
  if (!c.config.is_null()) peer().configure(c.config);
  auto o = options();
  c.change(o);
  auto r = start(o);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 matches only at the very start, so the prefix shows whether joining or
  // publishing failed.
  EXPECT_EQ(r.error().text.rfind(c.prefix, 0), 0u) << r.error().text;
  for (const auto& piece : c.contains) {
    EXPECT_NE(r.error().text.find(piece), std::string::npos) << r.error().text;
  }
  // A start that fails must post nothing at all, not even an end event, because the page never
  // heard of a live share.
  EXPECT_TRUE(testing::screen_events(*shell).empty());
  EXPECT_FALSE(stored());
}

// The apostrophe here and in the next text is the curly one, not ASCII; the comparison is by
// bytes, so a plain one would not match.
const std::string kJoin = "Couldn’t reach the voice server: ";
const std::string kPublish = "Couldn’t start the stream: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareRefusalTest,
    ::testing::Values(
        RefusalCase{"bad_token",
                    [](ShareOptions& o) {
                      o.token = testing::PeerProcess::token_with_secret(
                          ShareTest::peer(), "not-the-secret-of-this-server-0123456789");
                    },
                    nullptr,
                    kJoin,
                    {"401", "invalid token"}},
        RefusalCase{"unknown_room",
                    [](ShareOptions& o) {
                      // The token is signed with the server's usual secret, so it is the room and
                      // not the signature that is refused: 404 where the case above gets 401.
                      o.token = ShareTest::peer().token(Json::object(), "no-such-room");
                    },
                    nullptr,
                    kJoin,
                    {"404", "requested room does not exist"}},
        RefusalCase{"leave_instead_of_join",
                    [](ShareOptions&) {},
                    {{"joinReply", "leave"}},
                    kJoin,
                    {"refused the join"}},
        RefusalCase{
            "no_join_answer", [](ShareOptions&) {}, {{"joinReply", "silent"}}, kJoin, {"in time"}},
        RefusalCase{"bad_scheme",
                    [](ShareOptions& o) { o.url = "ftp://127.0.0.1/"; },
                    nullptr,
                    kJoin,
                    {"ftp"}},
        RefusalCase{"not_allowed",
                    [](ShareOptions&) {},
                    {{"refuseTrack", "NOT_ALLOWED"}},
                    kPublish,
                    {"NOT_ALLOWED"}},
        RefusalCase{"source_not_granted",
                    [](ShareOptions& o) {
                      // This token still lets the client join; the refusal comes only when the
                      // screen track is asked for, hence the publish prefix.
                      o.token = ShareTest::peer().token({{"canPublishSources", {"camera"}}});
                    },
                    nullptr,
                    kPublish,
                    {"NOT_ALLOWED"}},
        RefusalCase{"limit_exceeded",
                    [](ShareOptions&) {},
                    {{"refuseTrack", "LIMIT_EXCEEDED"}},
                    kPublish,
                    {"LIMIT_EXCEEDED"}},
        RefusalCase{"no_answer_to_the_track",
                    [](ShareOptions&) {},
                    {{"refuseTrack", "silent"}},
                    kPublish,
                    {"in time"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace screen
