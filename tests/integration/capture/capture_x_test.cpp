// The XCB capturers and the capture pipeline against a real X server (Xvfb, with and without
// openbox). The windows are made by the test over its own connection with solid colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "screen/capture_loop.hpp"
#include "screen/commands.hpp"
#include "screen/sources.hpp"
#include "test_support.hpp"
#include "x_client.hpp"

namespace screen {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::XClient;

// The last result of a capturer, with a copy of its pixels.
struct Grab {
  // Stands until a callback has run, so a capturer that never answered reads as a temporary
  // failure.
  CaptureResult result = CaptureResult::ErrorTemporary;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
  // Rows are stored one after another with no padding. Neither coordinate is checked, so callers
  // must stay inside the picture, and an empty grab after a failure has no pixel to ask for.
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Turns the callback interface of a capturer into a plain call: the constructor registers a
// callback that fills a shared slot, and next() asks for a frame and returns a copy of that slot.
// Test ok() first, because next() uses the capturer without checking it.
class Grabber {
 public:
  Grabber(SourceKind kind, std::uint64_t id, bool cursor = false)
      : m_capturer(new_capturer(kind, cursor)) {
    if (!m_capturer) return;
    m_capturer->begin_capture(CaptureSource{id, "", -1},
                              [slot = m_slot](CaptureResult r, const DesktopFrame* f) {
                                *slot = Grab{};
                                // The slot was emptied just above, so a failed capture cannot show
                                // the size or pixels of the frame before it.
                                slot->result = r;
                                if (!f) return;
                                slot->width = f->width;
                                slot->height = f->height;
                                slot->pixels.resize(static_cast<std::size_t>(f->width) * f->height);
                                for (int y = 0; y < f->height; ++y) {
                                  // Rows are stepped by the stride in bytes, which may be larger
                                  // than width * 4 when the rows are padded.
                                  const auto* row = f->pixels.data() + y * f->stride;
                                  for (int x = 0; x < f->width; ++x) {
                                    std::uint32_t v;
                                    // Copying the four bytes avoids an unaligned or wrongly typed
                                    // read. The mask then drops the top byte, which carries no
                                    // colour, so that pixels compare directly with values such as
                                    // 0x3366cc.
                                    std::memcpy(&v, row + x * 4, 4);
                                    slot->pixels[y * f->width + x] = v & 0xffffff;
                                  }
                                }
                              });
  }
  bool ok() const { return m_capturer != nullptr; }
  Grab next() {
    // The slot is read right after this call, so the callback has to run before the call returns;
    // otherwise the previous result would come back.
    m_capturer->capture_next_frame();
    return *m_slot;
  }

 private:
  // Shared with the callback, which keeps its own reference and so does not depend on the Grabber
  // staying at one address.
  std::shared_ptr<Grab> m_slot = std::make_shared<Grab>();
  std::unique_ptr<Capturer> m_capturer;
};

// The result points into the list: it holds only while the list lives unchanged, so don't pass a
// temporary. Null means the id is not there.
const ScreenSource* find(const std::vector<ScreenSource>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == id; });
  return it == list.end() ? nullptr : &*it;
}

std::string describe(const std::vector<ScreenSource>& list) {
  std::string out;
  for (const auto& s : list) out += s.id + " [" + s.title + "] ";
  return out;
}

// The source id of a window as the list gives it, with the X id in decimal: 0x400001 becomes
// "window:4194305".
std::string wid(xcb_window_t w) { return "window:" + std::to_string(w); }

bool listed(xcb_window_t w) {
  auto list = list_sources(false);
  return find(list, wid(w)) != nullptr;
}

class CaptureX : public ::testing::Test {
 protected:
  // openbox announces itself before it manages new windows, and a window mapped in between
  // stays unmanaged (and out of the client list). Wait until a probe window gets managed.
  static void SetUpTestSuite() {
    // Without a window manager there is nothing to wait for.
    if (!testing::window_manager_running()) return;
    XClient probe;
    // Each try maps a fresh window, since one that was missed would stay missed. A failed try
    // takes 500 ms, so about 20 fit into the 10 s.
    const bool managed = eventually(
        [&] {
          auto w = probe.window(0, 0, 0, 10, 10);
          probe.set_utf8_title(w, "probe");
          const bool ok = eventually([&] { return listed(w); }, 500ms);
          probe.destroy(w);
          return ok;
        },
        10s);
    ASSERT_TRUE(managed) << "the window manager never managed a window";
  }

  // Listed and mapped: under a window manager the client list is updated before the window is
  // mapped inside its frame.
  bool ready(xcb_window_t w) { return listed(w) && x.viewable(w); }

  // A new connection for each test, as the fixture is built anew each time; windows left by a
  // failed test go away with it.
  XClient x;
};

TEST_F(CaptureX, WindowsListedWithTitlesAndThumbnails) {
  auto latin = x.window(0xff0000, 10, 10, 400, 300);
  x.set_latin1_title(latin, "Caf\xe9");
  auto utf8 = x.window(0x00ff00, 40, 40, 200, 100);
  x.set_utf8_title(utf8,
                   "Gr\xc3\xbc\xc3\x9f"
                   "e \xe2\x9c\x93");
  auto own = x.window(0x0000ff, 60, 60, 120, 90);
  // Together with the lower-case twin below this pins down an exact comparison: "Orbel" is left
  // out of the list, "orbel" stays in.
  x.set_latin1_title(own, "Orbel");
  auto lower = x.window(0xffff00, 80, 80, 120, 90);
  x.set_latin1_title(lower, "orbel");
  auto blank = x.window(0x00ffff, 90, 90, 120, 90);
  x.set_utf8_title(blank, "   ");
  // The own and the blank window are not waited for, because they are expected to stay out of the
  // list.
  ASSERT_TRUE(eventually([&] { return ready(latin) && ready(utf8) && ready(lower); }))
      << describe(list_sources(false)) << " want " << latin << " " << utf8 << " " << lower;

  auto list = list_sources(true);
  EXPECT_EQ(find(list, wid(own)), nullptr);
  EXPECT_EQ(find(list, wid(blank)), nullptr);
  // Expected thumbnails are at most 320 wide with the proportions kept: 400x300 becomes 320x240,
  // while 200x100 and 120x90 are not enlarged.
  struct Want {
    xcb_window_t w;
    std::string title;
    std::uint32_t tw, th, colour;
  };
  for (const Want& want : std::vector<Want>{{latin, "Caf\xc3\xa9", 320, 240, 0xff0000},
                                            {utf8,
                                             "Gr\xc3\xbc\xc3\x9f"
                                             "e \xe2\x9c\x93",
                                             200, 100, 0x00ff00},
                                            {lower, "orbel", 120, 90, 0xffff00}}) {
    const ScreenSource* s = find(list, wid(want.w));
    ASSERT_NE(s, nullptr) << want.title;
    EXPECT_EQ(s->kind, "window");
    EXPECT_EQ(s->title, want.title);
    ASSERT_TRUE(s->thumb) << want.title;
    auto img = testing::decode_data_url(*s->thumb);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, want.tw);
    EXPECT_EQ(img->height, want.th);
    EXPECT_TRUE(testing::near_colour(img->at(img->width / 2, img->height / 2), want.colour))
        << want.title << " " << std::hex << img->at(img->width / 2, img->height / 2);
  }
  // Screens come first.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().kind, "screen");
  for (auto w : {latin, utf8, own, lower, blank}) x.destroy(w);
}

TEST_F(CaptureX, ScreensAreRandrMonitors) {
  auto list = list_sources(true);
  // Exactly one screen is needed here, and with screens listed first it makes front() below that
  // screen.
  ASSERT_EQ(std::count_if(list.begin(), list.end(), [](auto& s) { return s.kind == "screen"; }), 1);
  const ScreenSource& only = list.front();
  auto id = parse_source_id(only.id);
  ASSERT_TRUE(id);
  EXPECT_NE(id->id, 0u);
  EXPECT_FALSE(is_blank_title(only.title));
  EXPECT_NE(only.title, "Screen 1");  // a single screen keeps its monitor name
  ASSERT_TRUE(only.thumb);
  auto img = testing::decode_data_url(*only.thumb);
  ASSERT_TRUE(img);
  // A 1920x1080 screen divided by 6 gives 320x180.
  EXPECT_EQ(img->width, 320u);
  EXPECT_EQ(img->height, 180u);

  // A second, virtual monitor over the left half: both are renamed by position.
  ASSERT_EQ(std::system("xrandr --setmonitor OrbelLeft 960/254x1080/286+0+0 none"), 0);
  auto two = list_sources(true);
  std::vector<ScreenSource> screens;
  for (auto& s : two) {
    if (s.kind == "screen") screens.push_back(s);
  }
  // Removed before the next assertion, so that a failure there cannot leave the extra monitor
  // behind for later tests.
  EXPECT_EQ(std::system("xrandr --delmonitor OrbelLeft"), 0);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].title, "Screen 1");
  EXPECT_EQ(screens[1].title, "Screen 2");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (auto& s : screens) {
    ASSERT_TRUE(s.thumb);
    auto i = testing::decode_data_url(*s.thumb);
    ASSERT_TRUE(i);
    sizes.emplace_back(i->width, i->height);
  }
  // Sorted so that the order of the monitors does not matter. The left half, 960x1080, is divided
  // by 3 and gives 320x360; the whole screen gives 320x180.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{320, 180}, {320, 360}}));
}

TEST_F(CaptureX, CoveredWindowGivesItsOwnPixels) {
  auto w = x.window(0x3366cc, 100, 100, 300, 200);
  x.set_utf8_title(w, "covered");
  ASSERT_TRUE(eventually([&] { return ready(w); }));
  Grabber g(SourceKind::Window, w);
  ASSERT_TRUE(g.ok());
  // Override-redirect keeps the window manager from framing or moving the cover, so it really
  // hides the whole window.
  auto cover = x.window(0xcc9933, 0, 0, 1920, 1080, true);
  x.raise(cover);
  Grab f = g.next();
  ASSERT_EQ(f.result, CaptureResult::Success);
  EXPECT_EQ(f.width, 300);
  EXPECT_EQ(f.height, 200);
  // All 60,000 pixels must have the window's own colour; a single one taken from the cover fails
  // the test.
  EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0x3366ccu),
            static_cast<std::ptrdiff_t>(f.pixels.size()));
  x.destroy(cover);
  x.destroy(w);
}

TEST_F(CaptureX, UnmappedOrMinimisedIsTemporaryDestroyedIsPermanent) {
  auto w = x.window(0x808000, 50, 50, 160, 120);
  x.set_utf8_title(w, "comes and goes");
  ASSERT_TRUE(eventually([&] { return ready(w); }));
  Grabber g(SourceKind::Window, w);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ(g.next().result, CaptureResult::Success);

  x.unmap(w);
  // Checked at once, since the unmap has reached the server by the time the call returns. Mapping
  // again may pass through the window manager, hence the polling below.
  EXPECT_EQ(g.next().result, CaptureResult::ErrorTemporary);
  x.map(w);
  EXPECT_TRUE(eventually([&] { return g.next().result == CaptureResult::Success; }));

  // Minimising is a request to the window manager; without one nobody would act on it.
  if (testing::window_manager_running()) {
    x.minimise(w);
    EXPECT_TRUE(eventually([&] { return g.next().result == CaptureResult::ErrorTemporary; }));
    x.map(w);
    EXPECT_TRUE(eventually([&] { return g.next().result == CaptureResult::Success; }));
  }

  x.destroy(w);
  // A temporary error means that asking again may succeed, as above after mapping; a destroyed
  // window cannot come back.
  EXPECT_EQ(g.next().result, CaptureResult::ErrorPermanent);
  EXPECT_FALSE(listed(w));
}

// Counts the pixels unlike `colour` in a 26x26 square from 2 before to 23 past the point, as a
// pointer's picture lies mostly right of and below its hot spot. The square must lie inside the
// picture.
int differing(const Grab& f, int cx, int cy, std::uint32_t colour) {
  int n = 0;
  for (int y = cy - 2; y < cy + 24; ++y) {
    for (int x = cx - 2; x < cx + 24; ++x) n += f.at(x, y) != colour;
  }
  return n;
}

TEST_F(CaptureX, CursorIsDrawnWhenAsked) {
  auto pad = x.window(0x20c020, 600, 400, 200, 200, true);
  x.raise(pad);
  // The middle of the pad, which spans 600 to 799 by 400 to 599, so the square examined below, 698
  // to 723 by 498 to 523, shows only pad and pointer.
  x.warp_pointer(700, 500);
  auto screens = new_capturer(SourceKind::Screen, false)->capture_sources();
  ASSERT_EQ(screens.size(), 1u);
  Grabber with(SourceKind::Screen, screens[0].id, true);
  Grabber without(SourceKind::Screen, screens[0].id, false);
  Grab b;
  // Repeats until the pad is painted and keeps that last grab; the grab with the pointer comes
  // afterwards and so sees the pad too.
  ASSERT_TRUE(eventually([&] {
    b = without.next();
    return b.result == CaptureResult::Success && b.at(610, 410) == 0x20c020u;
  }));
  Grab a = with.next();
  ASSERT_EQ(a.result, CaptureResult::Success);
  ASSERT_EQ(b.result, CaptureResult::Success);
  EXPECT_EQ(b.at(700, 500), 0x20c020u);
  EXPECT_EQ(differing(b, 700, 500, 0x20c020), 0);
  EXPECT_GT(differing(a, 700, 500, 0x20c020), 10);
  // Away from the pointer the picture is the same.
  EXPECT_EQ(a.at(610, 410), 0x20c020u);
  x.destroy(pad);
}

// Runs the real capture loop on its own thread with a recording video sink. Call start() once per
// object; the hook and the loop refer to this object's members, so it has to outlive the thread,
// which the destructor ensures.
struct Share {
  std::shared_ptr<testing::RecordingVideoSource> video =
      std::make_shared<testing::RecordingVideoSource>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Delivers empty once the share has started, or the error text. It can be read only once.
  std::future<std::optional<std::string>> report;
  std::promise<void> closed;
  std::atomic<int> closed_count{0};
  std::thread thread;

  void start(SourceKind kind, std::uint64_t id, std::uint32_t fps, std::uint32_t mw,
             std::uint32_t mh) {
    std::promise<std::optional<std::string>> p;
    // The future is taken before the promise moves into the start data.
    report = p.get_future();
    CaptureStart s{core::ApplicationHandle(nullptr, nullptr),
                   kind,
                   id,
                   fps,
                   mw,
                   mh,
                   video,
                   stop,
                   std::move(p)};
    CaptureHooks hooks = default_capture_hooks();
    // The real stop lives in the running share; here it is observed.
    hooks.source_closed = [this](core::ApplicationHandle, std::shared_ptr<std::atomic<bool>> f) {
      EXPECT_EQ(f, stop);
      // Setting a promise twice throws, so only the first call sets it; the counter still shows
      // any further ones.
      if (closed_count++ == 0) closed.set_value();
    };
    thread = std::thread([s = std::move(s), hooks = std::move(hooks)]() mutable {
      capture_loop(std::move(s), std::move(hooks));
    });
  }
  ~Share() {
    // Stop comes before the join, which would otherwise wait for a loop that keeps running. Tests
    // that have already joined skip the join.
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

TEST_F(CaptureX, ShareOfAWindowUntilItIsDestroyed) {
  // One pixel more than twice the 320x180 limit each way; the frames must still come out at
  // exactly 320x180.
  auto w = x.window(0xff0000, 30, 30, 641, 361);
  x.set_utf8_title(w, "shared");
  ASSERT_TRUE(eventually([&] { return ready(w); }));
  Share share;
  share.start(SourceKind::Window, w, 30, 320, 180);
  ASSERT_EQ(share.report.get(), std::nullopt);
  auto frames = share.video->wait_for(5, 5s);
  ASSERT_GE(frames.size(), 5u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 320u);
    EXPECT_EQ(f.height, 180u);
    // Pure red in limited-range BT.601: Y is 16 + 0.257 * 255, about 82, and V is at its maximum
    // of 240.
    EXPECT_NEAR(f.y, 82, 3);  // red
    EXPECT_NEAR(f.v, 240, 3);
  }
  // Timestamps have to count from about the start of the share, so the first is under 0.2 s.
  EXPECT_LT(frames.front().timestamp_us, 200'000);
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end(),
                             [](auto& a, auto& b) { return a.timestamp_us < b.timestamp_us; }));

  x.destroy(w);
  ASSERT_EQ(share.closed.get_future().wait_for(5s), std::future_status::ready);
  share.thread.join();
  // Neither the test nor its hook has set the flag, so the loop side must have done it when the
  // window went away.
  EXPECT_TRUE(share.stop->load());
  EXPECT_EQ(share.closed_count.load(), 1);
}

TEST_F(CaptureX, OddWindowIsCroppedNotScaled) {
  auto w = x.window(0x0000ff, 30, 30, 101, 51);
  x.set_utf8_title(w, "odd");
  ASSERT_TRUE(eventually([&] { return ready(w); }));
  Share share;
  // A limit of 0 by 0 leaves the size alone; 101x51 only loses its last column and row to become
  // even, 100x50.
  share.start(SourceKind::Window, w, 60, 0, 0);
  ASSERT_EQ(share.report.get(), std::nullopt);
  auto frames = share.video->wait_for(2, 5s);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 100u);
  EXPECT_EQ(frames[0].height, 50u);
  share.stop->store(true);
  share.thread.join();
  // A share stopped on request must not be reported as a closed source. After the join the count
  // is final.
  EXPECT_EQ(share.closed_count.load(), 0);
  x.destroy(w);
}

TEST_F(CaptureX, ScreenShareAndUnknownSource) {
  auto screens = new_capturer(SourceKind::Screen, false)->capture_sources();
  ASSERT_EQ(screens.size(), 1u);
  {
    Share share;
    share.start(SourceKind::Screen, screens[0].id, 30, 1280, 720);
    ASSERT_EQ(share.report.get(), std::nullopt);
    auto frames = share.video->wait_for(3, 5s);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].width, 1280u);
    EXPECT_EQ(frames[0].height, 720u);
  }
  Share gone;
  // Wider than the 32 bits of an X window id, so no window can match.
  gone.start(SourceKind::Window, 0xFFFFFFFFFull, 30, 0, 0);
  EXPECT_EQ(gone.report.get(), "That screen or window is gone.");
  // Nobody sets stop here: the loop must end by itself after reporting the error.
  gone.thread.join();
  EXPECT_TRUE(gone.video->frames().empty());
}

TEST_F(CaptureX, CommandAnswersTheList) {
  auto w = x.window(0x123456, 30, 30, 64, 64);
  x.set_utf8_title(w, "from the command");
  ASSERT_TRUE(eventually([&] { return ready(w); }));
  auto answer = core::block_on([]() -> core::Task<std::string> {
    auto r = co_await screen_sources(false);
    co_return r.ok() ? r.value().dump() : "error: " + r.error().text;
  }());
  auto json = core::Json::parse(answer);
  ASSERT_TRUE(json.is_array());
  bool found = false;
  for (auto& s : json) {
    if (s["id"] == wid(w)) {
      found = true;
      EXPECT_EQ(s["title"], "from the command");
      EXPECT_EQ(s["kind"], "window");
      // The command was asked for no thumbnails, and the key must then read as null.
      EXPECT_TRUE(s["thumb"].is_null());
    }
  }
  EXPECT_TRUE(found) << answer;
  x.destroy(w);
}

}  // namespace
}  // namespace screen
