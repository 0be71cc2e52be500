// Ending a share: stop_share's test-and-take, the room watcher and the screen event, through the
// media seam with a room of our own.

#include <gtest/gtest.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>

#include "../../integration/share/screen_events.hpp"
#include "core/runtime.hpp"
#include "screen/commands.hpp"
#include "screen/running_share.hpp"

namespace screen {
namespace {

using namespace std::chrono_literals;

// A media room without a network: tests queue its events by hand and count how often it is closed.
// Closing also queues Disconnected, so a watcher started after a stop still finds an event to
// read.
class ScriptedRoom : public MediaRoom {
 public:
  core::Task<core::Result<void>> publish_screen(std::shared_ptr<NativeVideoSource>,
                                                PublishOptions) override {
    co_return core::Result<void>{};
  }
  core::Task<void> close() override {
    closes++;
    disconnect();
    co_return;
  }
  // Waits until an event is queued, so a test must queue the ending event before it blocks on a
  // watcher.
  core::Task<std::optional<RoomEvent>> next_event() override {
    co_return co_await m_events.async_receive(asio::use_awaitable);
  }
  // What the room does when its connection ends: one Disconnected event.
  void disconnect() {
    // exchange lets only the first call through, so disconnect() followed by close() still yields
    // one Disconnected event.
    if (!m_disconnected.exchange(true)) {
      m_events.try_send(asio::error_code{}, RoomEvent{RoomEvent::Kind::Disconnected, "gone"});
    }
  }
  void other_event() {
    m_events.try_send(asio::error_code{}, RoomEvent{RoomEvent::Kind::Other, "info"});
  }
  std::atomic<int> closes{0};

 private:
  // The tests send before anyone receives. try_send does not wait, so without buffer space those
  // events would be lost; no test queues more than two in a room.
  asio::experimental::concurrent_channel<void(asio::error_code, std::optional<RoomEvent>)> m_events{
      core::task_context().get_executor(), 8};
  std::atomic<bool> m_disconnected{false};
};

class RunningShareTest : public ::testing::Test {
 protected:
  // Puts a fresh share into the app state, overwriting the current one without stopping it. The
  // returned copy points to the same flag and room, so a test can inspect them after the share has
  // been taken out of the state.
  ActiveShare store() {
    ActiveShare share{std::make_shared<std::atomic<bool>>(false), std::make_shared<ScriptedRoom>()};
    auto& state = app.state<ScreenState>();
    std::lock_guard lock(state.mutex);
    state.current_share = share;
    return share;
  }
  // Compares the flag pointers and not their values: two running shares both hold false, but each
  // has its own flag object.
  bool stored_is(const ActiveShare& s) {
    auto& state = app.state<ScreenState>();
    std::lock_guard lock(state.mutex);
    return state.current_share && state.current_share->stop_flag == s.stop_flag;
  }
  // The cast holds only for shares made by store(), whose room is a ScriptedRoom.
  static ScriptedRoom& room(const ActiveShare& s) {
    return static_cast<ScriptedRoom&>(*s.media_room);
  }

  std::shared_ptr<fakes::RecordingShell> shell = std::make_shared<fakes::RecordingShell>();
  // Uses shell, so it must stay declared after it.
  core::ApplicationHandle app = testing::make_app(shell);
};

TEST_F(RunningShareTest, StopWithNothingRunningSendsNothing) {
  core::block_on(screen_stop(app));
  EXPECT_TRUE(testing::screen_events(*shell).empty());
}

TEST_F(RunningShareTest, StopRaisesFlagClosesRoomAndSendsOneEvent) {
  auto share = store();
  core::block_on(screen_stop(app));
  // The first stop took the share out of the state, so this one finds nothing: the room is closed
  // once and one event is sent.
  core::block_on(screen_stop(app));
  EXPECT_TRUE(share.stop_flag->load());
  EXPECT_EQ(room(share).closes.load(), 1);
  EXPECT_EQ(testing::screen_events(*shell),
            std::vector<std::string>{R"({"live":false,"reason":"stopped"})"});
}

TEST_F(RunningShareTest, StopMeantForAnotherShareDoesNothing) {
  auto share = store();
  // A share can be addressed by its room or by its flag. Both objects here are new, so neither
  // matches the stored share, even though the new flag has the same value as the stored one.
  core::block_on(stop_share(app, "disconnected", std::make_shared<ScriptedRoom>()));
  core::block_on(stop_share(app, "source-closed", std::make_shared<std::atomic<bool>>(false)));
  EXPECT_TRUE(stored_is(share));
  EXPECT_FALSE(share.stop_flag->load());
  EXPECT_TRUE(testing::screen_events(*shell).empty());
}

TEST_F(RunningShareTest, SourceClosedStopsTheShareHoldingTheFlag) {
  auto share = store();
  core::block_on(on_source_closed(app, share.stop_flag));
  EXPECT_EQ(testing::screen_events(*shell),
            std::vector<std::string>{R"({"live":false,"reason":"source-closed"})"});
  EXPECT_EQ(room(share).closes.load(), 1);
}

TEST_F(RunningShareTest, WatcherStopsItsShareOnDisconnectAndIgnoresOtherEvents) {
  auto share = store();
  // Queued ahead of the disconnect, so the watcher has to read past it to reach the event that
  // ends the share.
  room(share).other_event();
  room(share).disconnect();
  core::block_on(watch_room_events(app, share.media_room));
  EXPECT_FALSE(stored_is(share));
  EXPECT_EQ(testing::screen_events(*shell),
            std::vector<std::string>{R"({"live":false,"reason":"disconnected"})"});
}

TEST_F(RunningShareTest, WatcherOfAReplacedShareLeavesTheNewOneAlone) {
  auto old_share = store();
  auto new_share = store();  // the newer share took the place
  room(old_share).disconnect();
  // The watcher returns because the old room has disconnected, but the stored share now has a
  // different room and is left running.
  core::block_on(watch_room_events(app, old_share.media_room));
  EXPECT_TRUE(stored_is(new_share));
  EXPECT_TRUE(testing::screen_events(*shell).empty());
}

TEST_F(RunningShareTest, WatcherAfterStopSendsNothingMore) {
  auto share = store();
  core::block_on(screen_stop(app));  // closing the room puts Disconnected into its events
  // The watcher reads the queued Disconnected but finds no share to stop, so no second event with
  // the reason "disconnected" follows.
  core::block_on(watch_room_events(app, share.media_room));
  EXPECT_EQ(testing::screen_events(*shell),
            std::vector<std::string>{R"({"live":false,"reason":"stopped"})"});
}

// "live" sorts before "reason", and an empty reason is still written out as a key.
TEST(ScreenEvent, IsCompactWithKeysInByteOrder) {
  auto shell = std::make_shared<fakes::RecordingShell>();
  auto app = testing::make_app(shell);
  emit_screen_event(app, true, "");
  emit_screen_event(app, false, "replaced");
  EXPECT_EQ(testing::screen_events(*shell),
            (std::vector<std::string>{R"({"live":true,"reason":""})",
                                      R"({"live":false,"reason":"replaced"})"}));
}

}  // namespace
}  // namespace screen
