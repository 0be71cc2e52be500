// The endpoint served on a real loopback socket: raw clients for exact bytes and malformed
// requests, libcurl for well-formed ones.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_client.hpp"

namespace {

using namespace std::chrono_literals;
using rpc_test::exchange;
using rpc_test::response;

// Drives one running endpoint over loopback TCP and compares its answers with strings built here,
// mostly as whole responses including the headers. Raw requests go out through exchange or a
// socket held open by the test, which allows broken heads, short bodies and silence; the libcurl
// helpers check that an ordinary client understands the same answers. After a post, several tests
// look into the endpoint's stored activities to see what the request really changed. The endpoint
// and its port are shared by all tests of the fixture, and the stored activities are cleared
// before each one.
std::string error_body(const std::string& text) { return R"({"error":")" + text + R"("})"; }

// These are 40 bytes, the Content-Length that the libcurl test spells out; a longer version text
// changes both.
const std::string kIdentity = R"({"name":"Orbel","v":1,"version":"0.4.0"})";
const std::string kOk = R"({"ok":true})";

struct EndpointTest : ::testing::Test {
  static rpc_test::TestEndpoint* endpoint;
  // Runs once for the whole suite. The endpoint stays allocated until the process ends, as its
  // detached accept thread does.
  static void SetUpTestSuite() { endpoint = new rpc_test::TestEndpoint(); }
  // Port 0 means that listening failed, so the test stops here instead of failing on each
  // connection. The map is cleared under its mutex because the serving threads use it too; without
  // the clearing, entries of an earlier test would count towards the 32 applications and the
  // stored totals.
  void SetUp() override {
    ASSERT_NE(endpoint->port, 0);
    std::lock_guard lock(endpoint->state->activities.mutex);
    endpoint->state->activities.map.clear();
  }
  std::uint16_t port() const { return endpoint->port; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  // The length is counted in bytes, so bodies with multi-byte or invalid UTF-8 are announced
  // correctly. Requests that need a wrong, repeated or absent Content-Length are written out by
  // hand instead.
  std::string post(const std::string& body, const std::string& type = "application/json") {
    return "POST /rpc/activity HTTP/1.1\r\n" + host() + "Content-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};
rpc_test::TestEndpoint* EndpointTest::endpoint = nullptr;

struct Case {
  const char* name;
  std::string request;
  std::string expected;
};

// Besides the texts, the cases fix which check wins when several would fail. An Origin header is
// refused even when Host is missing, a bad Host is refused even when the request line is empty,
// and an unknown path gives 404 even for DELETE, so 405 is left for known paths.
TEST_F(EndpointTest, RequestsAndTheirExactResponses) {
  const std::string p = std::to_string(port());
  const std::string h = host();
  const auto ok200 = response(200, "OK", kIdentity);
  const auto wrong_host = response(403, "Forbidden", error_body("Use http://127.0.0.1:<port>."));
  const auto web_page =
      response(403, "Forbidden", error_body("Web pages can't set rich presence."));
  const auto not_found = response(404, "Not Found", error_body("Not found."));
  const auto not_allowed = response(405, "Method Not Allowed", error_body("Method not allowed."));
  const auto too_large = response(413, "Payload Too Large", error_body("Bad request."));
  const auto bad_request = response(400, "Bad Request", error_body("Bad request."));
  const auto invalid_json = response(400, "Bad Request", error_body("Invalid JSON."));
  const auto not_json = response(415, "Unsupported Media Type",
                                 error_body("Send JSON (Content-Type: application/json)."));
  const auto bad_app =
      response(400, "Bad Request", error_body("app_id must be your Orbel application's id."));
  const auto bad_activity =
      response(400, "Bad Request", error_body("activity must be an object, or null to clear it."));
  const auto ok = response(200, "OK", kOk);
  const std::string json = "Content-Type: application/json\r\n";
  std::string padded = R"({"app_id":"5","activity":{"x":""}})";
  // Inserts between the two quotes of the empty string, three characters from the end. The text
  // has 34 bytes, so 16350 letters bring it to exactly 16384, the largest body accepted; the case
  // with 16385 gets 413.
  padded.insert(padded.size() - 3, 16384 - padded.size(), 'a');
  // The outer object is one level, so 127 arrays reach 128 levels. That still parses and is
  // refused only because an activity can't be an array, while one array more in too_deep already
  // fails as JSON.
  std::string deep =
      R"({"app_id":"5","activity":)" + std::string(127, '[') + std::string(127, ']') + "}";
  std::string too_deep =
      R"({"app_id":"5","activity":)" + std::string(128, '[') + std::string(128, ']') + "}";

  // The error text tells how much of the body was used. A body of {} that is really read gives the
  // app_id error, so "Invalid JSON." for an empty, negative or non-numeric Content-Length shows
  // that {} was not taken as the body. With the lengths 1000 and 2, the app_id error shows that
  // the second one was used.
  const std::vector<Case> cases = {
      {"identity", "GET /rpc HTTP/1.1\r\n" + h + "\r\n", ok200},
      {"host lower-cased", "GET /rpc HTTP/1.1\r\nHost: LOCALHOST:" + p + "\r\n\r\n", ok200},
      {"no protocol version", "GET /rpc\r\n" + h + "\r\n", ok200},
      {"query", "GET /rpc?x=1 HTTP/1.1\r\n" + h + "\r\n", ok200},
      {"unicode space around the host",
       "GET /rpc HTTP/1.1\r\nHost:\xC2\xA0"
       "127.0.0.1:" +
           p + "\xE3\x80\x80\r\n\r\n",
       ok200},
      {"host without port", "GET /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", wrong_host},
      {"ipv6 host", "GET /rpc HTTP/1.1\r\nHost: [::1]:" + p + "\r\n\r\n", wrong_host},
      {"other port",
       "GET /rpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port() + 1) + "\r\n\r\n",
       wrong_host},
      {"no host", "GET /rpc HTTP/1.1\r\n\r\n", wrong_host},
      {"empty head", "\r\n\r\n", wrong_host},
      {"origin", "GET /rpc HTTP/1.1\r\n" + h + "Origin: http://example.com\r\n\r\n", web_page},
      {"empty origin", "GET /rpc HTTP/1.1\r\n" + h + "Origin:\r\n\r\n", web_page},
      {"origin null", "POST /rpc/activity HTTP/1.1\r\n" + h + "origin: null\r\n\r\n", web_page},
      {"origin before host", "GET /nowhere HTTP/1.1\r\nOrigin: x\r\n\r\n", web_page},
      {"trailing slash", "GET /rpc/ HTTP/1.1\r\n" + h + "\r\n", not_found},
      {"lower-case get", "get /rpc HTTP/1.1\r\n" + h + "\r\n", not_allowed},
      {"head", "HEAD /rpc HTTP/1.1\r\n" + h + "\r\n", not_allowed},
      {"post identity", "POST /rpc HTTP/1.1\r\n" + h + "\r\n", not_allowed},
      {"get activity", "GET /rpc/activity HTTP/1.1\r\n" + h + "\r\n", not_allowed},
      {"delete other", "DELETE /other HTTP/1.1\r\n" + h + "\r\n", not_found},
      {"two spaces", "GET  /rpc HTTP/1.1\r\n" + h + "\r\n", not_found},
      {"head not utf-8", "GET /rpc HTTP/1.1\r\n" + h + "X-Name: \xFF\r\n\r\n", bad_request},
      {"content length above limit",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json + "Content-Length: 16385\r\n\r\n", too_large},
      {"content length at limit", post(padded), ok},
      {"empty content length",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json + "Content-Length:\r\n\r\n{}", invalid_json},
      {"negative content length",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json + "Content-Length: -5\r\n\r\n{}", invalid_json},
      {"content length not a number",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json + "Content-Length: ten\r\n\r\n{}",
       invalid_json},
      {"later content length counts",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json +
           "Content-Length: 1000\r\nContent-Length: 2\r\n\r\n{}",
       bad_app},
      {"chunked has no meaning",
       "POST /rpc/activity HTTP/1.1\r\n" + h + json + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}",
       invalid_json},
      {"content type with charset", post(R"({"app_id":"1"})", "Application/JSON; charset=utf-8"),
       ok},
      {"text/json", post(R"({"app_id":"1"})", "text/json"), not_json},
      {"no content type",
       "POST /rpc/activity HTTP/1.1\r\n" + h + "Content-Length: 14\r\n\r\n{\"app_id\":\"1\"}",
       not_json},
      {"not json", post("{app_id:1}"), invalid_json},
      {"two values", post("{} {}"), invalid_json},
      {"byte-order mark", post("\xEF\xBB\xBF{\"app_id\":\"1\"}"), invalid_json},
      {"invalid utf-8 in a string", post("{\"app_id\":\"1\",\"activity\":{\"a\":\"\xC3\"}}"),
       invalid_json},
      {"lone surrogate", post(R"({"app_id":"1","activity":{"a":"\ud800"}})"), invalid_json},
      {"nesting at the limit", post(deep), bad_activity},
      {"nesting beyond the limit", post(too_deep), invalid_json},
      {"white space after the value", post("{\"app_id\":\"1\"} \r\n\t"), ok},
      {"app_id of 20 digits", post(R"({"app_id":"12345678901234567890","activity":{}})"), bad_app},
      {"app_id number of 20 digits", post(R"({"app_id":12345678901234567890,"activity":{}})"),
       bad_app},
      {"empty app_id", post(R"({"app_id":"","activity":{}})"), bad_app},
      {"fraction app_id", post(R"({"app_id":1.5,"activity":{}})"), bad_app},
      {"negative app_id", post(R"({"app_id":-1,"activity":{}})"), bad_app},
      {"minus zero app_id", post(R"({"app_id":-0,"activity":{}})"), bad_app},
      {"exponent app_id", post(R"({"app_id":1e3,"activity":{}})"), bad_app},
      {"boolean app_id", post(R"({"app_id":true,"activity":{}})"), bad_app},
      {"non-ascii digits", post("{\"app_id\":\"\xD9\xA1\xD9\xA2\",\"activity\":{}}"), bad_app},
      {"missing app_id", post(R"({"activity":{}})"), bad_app},
      {"array body", post(R"([{"app_id":"1"}])"), bad_app},
      {"array activity", post(R"({"app_id":"1","activity":[]})"), bad_activity},
      {"string activity", post(R"({"app_id":"1","activity":"playing"})"), bad_activity},
      {"number activity", post(R"({"app_id":"1","activity":1})"), bad_activity},
      {"bytes after the body and a second request",
       post(R"({"app_id":"8","activity":{}})") + "garbage GET /rpc HTTP/1.1\r\n" + h + "\r\n", ok},
  };
  // Each case has its own connection, since the endpoint closes after one answer. A missing answer
  // ends the test because the next line dereferences it; a wrong answer is reported and the
  // remaining cases still run.
  for (const auto& c : cases) {
    const auto got = exchange(port(), c.request);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// A process id that can't be used doesn't fail the request: the activity is stored without one.
// The values cover zero, one above the largest 32-bit number (4294967296), a string, a negative
// number and a fraction form.
TEST_F(EndpointTest, ProcessIdsOutsideTheRangeAreNoProcessId) {
  const char* bodies[] = {
      R"({"app_id":"1","pid":0,"activity":{}})",
      R"({"app_id":"1","pid":4294967296,"activity":{}})",
      R"({"app_id":"1","pid":"77","activity":{}})",
      R"({"app_id":"1","pid":-3,"activity":{}})",
      R"({"app_id":"1","pid":12.0,"activity":{}})",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(*exchange(port(), post(body)), response(200, "OK", kOk)) << body;
    // Checked before the pid, so that a missing entry isn't mistaken for an entry without a
    // process id.
    ASSERT_TRUE(endpoint->entry("1").has_value()) << body;
    EXPECT_FALSE(endpoint->entry("1")->pid.has_value()) << body;
  }
  // 4294967295 is the largest unsigned 32-bit number and must be kept whole, not wrapped or
  // dropped.
  EXPECT_EQ(*exchange(port(), post(R"({"app_id":"1","pid":4294967295,"activity":{}})")),
            response(200, "OK", kOk));
  EXPECT_EQ(endpoint->entry("1")->pid, 4294967295u);
}

TEST_F(EndpointTest, MoreThan8192BytesWithoutTheHeadsEndAnswer413) {
  rpc::Socket s = rpc_test::connect_to(port());
  const std::string start = "GET /rpc HTTP/1.1\r\nX: ";
  // The start has 22 bytes, so 8171 letters make 8193, one byte above the limit. The client
  // neither ends the head nor closes its side, so the answer can only come from the size.
  ASSERT_TRUE(rpc_test::send_text(s, start + std::string(8193 - start.size(), 'a')));
  EXPECT_EQ(rpc_test::read_to_end(s),
            response(413, "Payload Too Large", error_body("Bad request.")));
}

TEST_F(EndpointTest, AHeadThatEndsInTheReceivePast8192BytesIsAccepted) {
  // 2048-byte receives gather exactly 8192 bytes, which is not above the limit; the next
  // receive takes the buffer past it and brings the head's end.
  const std::string head = "GET /rpc HTTP/1.1\r\n" + host() + "X: " + std::string(9000, 'a');
  // With a five-digit port the request has 9049 bytes. Four receives of 2048 stop at 8192, and a
  // fifth can reach 10240, which leaves room for the blank line that ends the head.
  EXPECT_EQ(*exchange(port(), head + "\r\n\r\n"), response(200, "OK", kIdentity));
}

TEST_F(EndpointTest, APeerClosingDuringTheHeadGets400) {
  // The blank line is missing. Only the sending side is closed, so the client can still read the
  // answer.
  EXPECT_EQ(*exchange(port(), "GET /rpc HTTP/1.1\r\n" + host(), /*half_close=*/true),
            response(400, "Bad Request", error_body("Bad request.")));
}

// The head announces 100 bytes but the body has 44. The end of the stream finishes the body early,
// and the part that came is then judged as JSON like any other body.
TEST_F(EndpointTest, AShorterBodyThenCloseIsServedWithWhatCame) {
  const std::string body = R"({"app_id":"42","activity":{"state":"short"}})";
  const std::string request = "POST /rpc/activity HTTP/1.1\r\n" + host() +
                              "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n" +
                              body;
  EXPECT_EQ(*exchange(port(), request, /*half_close=*/true), response(200, "OK", kOk));
  ASSERT_TRUE(endpoint->entry("42").has_value());
  EXPECT_EQ(endpoint->entry("42")->activity, core::Json::parse(R"({"state":"short"})"));
  // Cut in the middle of the value: what came is not JSON.
  EXPECT_EQ(*exchange(port(), request.substr(0, request.size() - 10), true),
            response(400, "Bad Request", error_body("Invalid JSON.")));
}

// Sends 10 of the 50 announced bytes and keeps the connection open, so only the receive time-out
// can end the wait. The text is "Bad request." and not "Invalid JSON.", which shows that the
// partial body is given up, unlike one cut short by a close.
TEST_F(EndpointTest, SilenceDuringTheBodyTimesOutWith400) {
  rpc::Socket s = rpc_test::connect_to(port());
  ASSERT_TRUE(rpc_test::send_text(s, "POST /rpc/activity HTTP/1.1\r\n" + host() +
                                         "Content-Type: application/json\r\n"
                                         "Content-Length: 50\r\n\r\n{\"app_id\":"));
  EXPECT_EQ(rpc_test::read_to_end(s), response(400, "Bad Request", error_body("Bad request.")));
}

TEST_F(EndpointTest, SixteenSilentConnectionsHoldTheWorkersUntilTheirTimeOut) {
  // A client can see the end of its answer before the endpoint has lowered its count, so
  // connections of an earlier test could still take up places here.
  ASSERT_TRUE(endpoint->wait_live(0));
  // Keeps the sockets open; a closed one would end its connection and free a place before the 17th
  // arrives.
  std::vector<rpc::Socket> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(rpc_test::connect_to(port()));
    ASSERT_TRUE(idle.back().valid());
  }
  // A connect succeeds as soon as the system has queued the connection, before the endpoint has
  // accepted it. Without this wait the 17th could be tried while places are still free.
  ASSERT_TRUE(endpoint->wait_live(16));
  // The 17th is closed without an answer (and without being read).
  rpc::Socket extra = rpc_test::connect_to(port());
  ASSERT_TRUE(extra.valid());
  // Two seconds is less than the 3 s time-out of the silent clients, so the close has to come
  // while all 16 places are taken. An empty text means closed without data; a time-out would give
  // no value and fail.
  EXPECT_EQ(rpc_test::read_to_end(extra, 2s), "");
  // Each silent client gets 400 after the 3 s receive time-out.
  for (auto& s : idle)
    EXPECT_EQ(rpc_test::read_to_end(s), response(400, "Bad Request", error_body("Bad request.")));
  // Once the count is back at zero, the request below shows that the places can be used again.
  ASSERT_TRUE(endpoint->wait_live(0));
  EXPECT_EQ(*exchange(port(), "GET /rpc HTTP/1.1\r\n" + host() + "\r\n"),
            response(200, "OK", kIdentity));
}

// The limit is on stored applications, not on requests: replacing an entry or clearing one still
// works when the map is full.
TEST_F(EndpointTest, ThirtyTwoApplicationsAtMost) {
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(
        *exchange(port(), post(R"({"app_id":)" + std::to_string(1000 + i) + R"(,"activity":{}})")),
        response(200, "OK", kOk));
  // The 33rd application is refused, since 1000 to 1031 already fill the map.
  EXPECT_EQ(*exchange(port(), post(R"({"app_id":"2000","activity":{}})")),
            response(429, "Too Many Requests", error_body("Too many applications.")));
  // The entry was posted with the number 1000 and is replaced here through the string "1000"; both
  // forms lead to the same key, so no new place is needed.
  EXPECT_EQ(*exchange(port(), post(R"({"app_id":"1000","activity":{"new":1}})")),
            response(200, "OK", kOk));
  // A null activity stores nothing, so it is accepted for an unknown application even at the
  // limit.
  EXPECT_EQ(*exchange(port(), post(R"({"app_id":"2000","activity":null})")),
            response(200, "OK", kOk));
  // Still 32: the refused application was not stored, and no other was dropped to make room.
  EXPECT_EQ(endpoint->stored(), 32u);
  EXPECT_FALSE(endpoint->entry("2000").has_value());
}

// --- libcurl, a real HTTP client ---

struct CurlResult {
  // Stays 0 when the transfer fails, so a failed connection shows up as a wrong status in the
  // tests.
  long status = 0;
  // One entry for each header line as received, with its line end, including the status line and
  // the empty line that closes the head.
  std::vector<std::string> headers;
  std::string body;
};

// libcurl may deliver a body in several pieces, so each is appended. Returning any number other
// than the bytes given makes libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
// libcurl calls this once for each complete header line, so every call makes one entry and the
// order on the wire is kept.
std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(data, size * n);
  return size * n;
}

// Sends a GET when body is null and a POST otherwise. The content type is used only with a body.
CurlResult curl_request(const std::string& url, const char* body = nullptr,
                        const char* content_type = "application/json") {
  CurlResult r;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* list = nullptr;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  if (body) {
    // Makes the request a POST. libcurl keeps the pointer and doesn't copy the text, so body must
    // stay valid until the transfer is done.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body);
    // Replaces the form content type that libcurl would send for a POST, which the endpoint would
    // answer with 415.
    list = curl_slist_append(list, (std::string("Content-Type: ") + content_type).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  }
  if (curl_easy_perform(curl.get()) == CURLE_OK)
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  // The handle refers to this list during the transfer, so it is freed only afterwards. For a GET
  // it is null, which libcurl accepts.
  curl_slist_free_all(list);
  return r;
}

// Both names must pass the Host check. Where localhost resolves to the IPv6 address first, libcurl
// goes on to the IPv4 one, the only one listened on.
TEST_F(EndpointTest, CurlAsksWhoIsListening) {
  for (const char* name : {"127.0.0.1", "localhost"}) {
    const auto r =
        curl_request("http://" + std::string(name) + ":" + std::to_string(port()) + "/rpc");
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body, kIdentity);
    // Compares the complete list, so an added, missing or reordered header fails too.
    EXPECT_EQ(r.headers,
              (std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n",
                                        "Content-Length: 40\r\n", "Cache-Control: no-store\r\n",
                                        "Connection: close\r\n", "\r\n"}));
  }
}

TEST_F(EndpointTest, CurlSetsReplacesAndClearsAnActivity) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port()) + "/rpc/activity";
  auto r = curl_request(url, R"({"app_id":"123","activity":{}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kOk);
  ASSERT_TRUE(endpoint->entry("123").has_value());
  // An empty object is a real activity and is stored; only null or a missing activity clears.
  EXPECT_EQ(endpoint->entry("123")->activity, core::Json::object());

  r = curl_request(url, R"({"app_id":"0123","pid":1,"activity":{"state":"b","details":"a"}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(endpoint->stored(), 2u);  // "0123" and 123 are two applications
  EXPECT_EQ(endpoint->entry("0123")->pid, 1u);
  // The request had state first. The stored object is written out with its keys sorted, so details
  // comes first here.
  EXPECT_EQ(endpoint->entry("0123")->activity.dump(), R"({"details":"a","state":"b"})");

  // The number 123 clears what the string "123" stored.
  r = curl_request(url, R"({"app_id":123,"activity":null})");
  EXPECT_EQ(r.body, kOk);
  EXPECT_FALSE(endpoint->entry("123").has_value());
  // No activity member at all works like null and removes the entry.
  r = curl_request(url, R"({"app_id":"0123"})");
  EXPECT_EQ(r.body, kOk);
  r = curl_request(url, R"({"app_id":"555"})");  // clearing what is not stored
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(endpoint->stored(), 0u);

  // The body is valid, so the content type alone causes the refusal.
  r = curl_request(url, R"({"app_id":"1","activity":{}})", "text/plain");
  EXPECT_EQ(r.status, 415);
  r = curl_request("http://127.0.0.1:" + std::to_string(port()) + "/elsewhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, error_body("Not found."));
}

// The listener is bound to the IPv4 loopback address only, so connecting to the same port on ::1
// has to fail.
TEST_F(EndpointTest, NotReachableOnTheIpv6Loopback) {
  EXPECT_FALSE(rpc_test::connect_to(port(), /*ipv6=*/true).valid());
}

}  // namespace
