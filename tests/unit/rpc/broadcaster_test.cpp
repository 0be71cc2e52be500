/*
 * Drives the broadcaster's tick by hand with made-up times and reads the scripts it posts to a
 * recording shell. A typical test puts activities into the shared state, ticks, then checks the
 * last script and what is left in the map. Together the tests fix the order of a tick: drop ended
 * or expired entries, pick the latest one, then send if the text changed or more than 15 s passed
 * since the last send. Time is an argument, so no test sleeps.
 */
#include "rpc/broadcaster.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/json_read.hpp"
#include "page_events.hpp"

namespace {

using namespace std::chrono_literals;
using rpc::Clock;
using rpc_test::rpc_event;

struct BroadcasterTest : ::testing::Test {
  std::shared_ptr<fakes::RecordingShell> shell = std::make_shared<fakes::RecordingShell>();
  std::shared_ptr<rpc::RpcState> state = std::make_shared<rpc::RpcState>();
  // Built from shell and state, so both must stay declared above it: members are initialised in
  // declaration order.
  rpc::Broadcaster broadcaster{rpc_test::make_handle(shell), state, games::make_process_table()};
  Clock::time_point t0 = Clock::now();

  // Posting under an id that is already in the map replaces the entry, including its time and
  // process id.
  void store(const std::string& id, core::Json activity, Clock::time_point at,
             std::optional<std::uint32_t> pid = std::nullopt) {
    std::lock_guard lock(state->activities.mutex);
    state->activities.map[id] = rpc::Activity{pid, at, std::move(activity)};
  }
  void clear(const std::string& id) {
    std::lock_guard lock(state->activities.mutex);
    state->activities.map.erase(id);
  }
  std::size_t stored() {
    std::lock_guard lock(state->activities.mutex);
    return state->activities.map.size();
  }
  // back() needs a non-empty list, so a test must have caused a send before calling this.
  std::string last_script() { return shell->scripts().back(); }
  std::size_t sent() { return shell->scripts().size(); }
};

TEST_F(BroadcasterTest, FirstTickSendsNullAndNullIsResentOnlyAfter15s) {
  EXPECT_TRUE(broadcaster.tick(t0 + 2s));
  EXPECT_EQ(last_script(), rpc_event("null"));
  EXPECT_FALSE(broadcaster.tick(t0 + 4s));
  EXPECT_FALSE(broadcaster.tick(t0 + 17s));  // exactly 15 s after the send: still recent
  // The last send was at 2 s, so 17.001 s is 15.001 s later and just past the limit.
  EXPECT_TRUE(broadcaster.tick(t0 + 17s + 1ms));
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(last_script(), rpc_event("null"));
}

TEST_F(BroadcasterTest, AChangeIsSentOnTheNextTickWithKeysSortedAtEveryDepth) {
  broadcaster.tick(t0);
  store("7", core::Json::parse(R"({"state":"In a match","details":"Ranked",
                                   "party":{"size":2,"max":4},"assets":[{"b":1,"a":2}]})"),
        t0 + 1s);
  // Only 2 s after the null was sent, so it is the changed text that causes this send and not the
  // 15 s resend.
  EXPECT_TRUE(broadcaster.tick(t0 + 2s));
  // Sorting reaches objects inside arrays too: {"b":1,"a":2} comes out as {"a":2,"b":1}.
  EXPECT_EQ(last_script(),
            rpc_event(R"({"activity":{"assets":[{"a":2,"b":1}],"details":"Ranked",)"
                      R"("party":{"max":4,"size":2},"state":"In a match"},"appId":"7"})"));
  // The same text again is not sent.
  EXPECT_FALSE(broadcaster.tick(t0 + 4s));
  // Posted again unchanged: same text, nothing new.
  store("7", core::Json::parse(R"({"details":"Ranked","state":"In a match",
                                   "party":{"max":4,"size":2},"assets":[{"a":2,"b":1}]})"),
        t0 + 5s);
  EXPECT_FALSE(broadcaster.tick(t0 + 6s));
  EXPECT_EQ(sent(), 2u);
}

TEST_F(BroadcasterTest, TheLatestIsShownAndTheOtherReturnsWhenItClears) {
  store("1", core::Json::object({{"details", "one"}}), t0);
  store("2", core::Json::object({{"details", "two"}}), t0 + 1s);
  broadcaster.tick(t0 + 2s);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{"details":"two"},"appId":"2"})"));
  // Reposting moves entry 1 to 3 s, ahead of entry 2 at 1 s. Entry 2 stays in the map and can
  // return later.
  store("1", core::Json::object({{"details", "one"}}), t0 + 3s);
  broadcaster.tick(t0 + 4s);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{"details":"one"},"appId":"1"})"));
  clear("1");
  broadcaster.tick(t0 + 6s);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{"details":"two"},"appId":"2"})"));
  clear("2");
  broadcaster.tick(t0 + 8s);
  EXPECT_EQ(last_script(), rpc_event("null"));
}

TEST_F(BroadcasterTest, EqualTimesGoToTheEntryMetLastInTheWalk) {
  for (int i = 0; i < 5; ++i) store(std::to_string(i), core::Json::object(), t0);
  const std::string* last = nullptr;
  // The container decides the walk order, so the expected id is found by the same walk instead of
  // being written down.
  for (const auto& [id, a] : state->activities.map) last = &id;
  EXPECT_EQ(*rpc::latest_activity(state->activities.map).first, *last);
}

TEST_F(BroadcasterTest, WithoutAProcessIdAnActivityExpiresAt120s) {
  store("5", core::Json::object(), t0);
  // 1 ms short of the limit the entry is still shown; at exactly 120 s it is removed from the map,
  // not just hidden.
  broadcaster.tick(t0 + 119s + 999ms);
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{},"appId":"5"})"));
  broadcaster.tick(t0 + 120s);
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(last_script(), rpc_event("null"));
}

TEST_F(BroadcasterTest, TheUnchangedTextIsResentMoreThan15sAfterTheLastSend) {
  store("5", core::Json::object(), t0, 1);  // pid 1 runs as long as the system does
  EXPECT_TRUE(broadcaster.tick(t0));
  // Elapsed time counts from the send at t0: 2 to 14 s and exactly 15 s are too early, 16 s is
  // late enough.
  for (auto t = 2s; t <= 14s; t += 2s) EXPECT_FALSE(broadcaster.tick(t0 + t));
  EXPECT_FALSE(broadcaster.tick(t0 + 15s));
  EXPECT_TRUE(broadcaster.tick(t0 + 16s));
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(shell->scripts()[0], shell->scripts()[1]);
}

// A child that runs until its pipe is closed.
struct Child {
  // This is -1 when pipe or fork fails, which the tests assert on before they use it.
  pid_t pid = -1;
  int release = -1;
  Child() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    // The child closes its copy of the write end, because read could not report end of file while
    // it held one. _exit then leaves without running the test program's exit handlers.
    if (pid == 0) {
      char c;
      ::close(fds[1]);
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    release = fds[1];
  }
  // Ends the child and reaps it, so the system no longer lists it.
  void end() {
    // Closing must come before waiting: the child exits only at end of file, so waiting first
    // would block for ever. exchange resets the fields, so the destructor can run this again after
    // an explicit end().
    if (release >= 0) ::close(std::exchange(release, -1));
    if (pid > 0) ::waitpid(std::exchange(pid, -1), nullptr, 0);
  }
  ~Child() { end(); }
};

TEST_F(BroadcasterTest, AnActivityWithAProcessIdLastsExactlyAsLongAsTheProcess) {
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto pid = static_cast<std::uint32_t>(child.pid);
  store("9", core::Json::object({{"details", "x"}}), t0, pid);
  // Far beyond 120 s: a process id never expires by time.
  broadcaster.tick(t0 + 1h);
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{"details":"x"},"appId":"9"})"));
  child.end();
  broadcaster.tick(t0 + 1h + 2s);
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(last_script(), rpc_event("null"));
}

TEST_F(BroadcasterTest, AnEndedProcessIsPrunedBeforeThePick) {
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto pid = static_cast<std::uint32_t>(child.pid);
  child.end();
  store("1", core::Json::object({{"details", "older"}}), t0);
  // Newer than entry 1, so it would win if the pick came before the pruning.
  store("2", core::Json::object({{"details", "gone"}}), t0 + 1s, pid);
  broadcaster.tick(t0 + 2s);
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(last_script(), rpc_event(R"({"activity":{"details":"older"},"appId":"1"})"));
}

// Whatever a program posts reaches the page as one JSON value between the fixed prefix and
// suffix: the detail re-reads as exactly the stored value, and nothing follows it.
TEST_F(BroadcasterTest, PostedTextStaysInsideTheDetail) {
  const char* bodies[] = {
      R"({"details":"\" }));alert(1);//","state":"</script><script>x()</script>"})",
      R"({"k\u2028":"line\u2028sep\u2029para","nul":"\u0000\u001f\\","emoji":"\ud83c\udfae"})",
      R"({"__proto__":{"x":1},"n":[1.5,-0,1e300,18446744073709551615,-9223372036854775808]})",
  };
  for (const char* body : bodies) {
    const auto value = core::Json::parse(body);
    // Each body replaces the last one under id 3 and differs from it, so the tick sends at once
    // and last_script() belongs to this body.
    store("3", value, Clock::now());
    broadcaster.tick(Clock::now());
    const std::string script = last_script();
    const std::string prefix(rpc::kRpcEventPrefix);
    // rfind limited to position 0 matches only at the start, which makes this a starts-with check.
    ASSERT_EQ(script.rfind(prefix, 0), 0u);
    ASSERT_EQ(script.substr(script.size() - 4), " }))");
    const std::string detail = script.substr(prefix.size(), script.size() - prefix.size() - 4);
    // One value, nothing after it, and no raw control character that could end a line.
    const auto reread = core::Json::parse(detail);
    EXPECT_EQ(reread.at("activity"), value) << detail;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // here, although UTF-8 text may contain them.
    for (char c : detail) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << detail;
  }
}

}  // namespace
