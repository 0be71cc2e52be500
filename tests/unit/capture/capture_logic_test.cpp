// The capture module's logic through its seam: sizes, ids, titles, thumbnails and the capture
// thread, with a hand-written capturer that serves synthetic frames.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <future>
#include <thread>

#include "core/runtime.hpp"
#include "screen/capture_loop.hpp"
#include "screen/commands.hpp"
#include "screen/sources.hpp"
#include "screen/thumbnail.hpp"
#include "test_support.hpp"

namespace screen {
namespace {

using namespace std::chrono_literals;
using testing::RecordingVideoSource;

// A BGRA picture of one colour (0xRRGGBB).
struct Picture {
  std::int32_t width, height, stride;
  std::vector<std::uint8_t> bytes;
  // Rows are packed without padding, and the lowest byte of the colour goes first: 0x204080 is
  // stored as 80 40 20 ff in hexadecimal.
  static Picture solid(std::int32_t w, std::int32_t h, std::uint32_t rgb) {
    Picture p{w, h, w * 4, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    for (std::size_t i = 0; i < p.bytes.size(); i += 4) {
      p.bytes[i] = rgb & 0xff;
      p.bytes[i + 1] = (rgb >> 8) & 0xff;
      p.bytes[i + 2] = (rgb >> 16) & 0xff;
      p.bytes[i + 3] = 0xff;
    }
    return p;
  }
  DesktopFrame frame() const { return {width, height, stride, bytes}; }
};

// One scripted answer of a capturer. Without a picture the callback receives a null frame, as it
// does for the error results.
struct Step {
  CaptureResult result;
  std::optional<Picture> picture;
};

// Shared by all the capturers of one FakeDesktop, so the counts outlive each capturer. The mutex
// is there because captures may run on the loop's thread while the test holds the same log.
struct FakeLog {
  std::mutex mutex;
  int made = 0;
  int captures = 0;
};

// Plays a script of steps. The callback runs synchronously inside capture_next_frame, and
// begin_capture has to come first because it stores that callback.
class FakeCapturer : public Capturer {
 public:
  FakeCapturer(std::vector<CaptureSource> sources, std::deque<Step> steps,
               std::shared_ptr<FakeLog> log)
      : m_sources(std::move(sources)), m_steps(std::move(steps)), m_log(std::move(log)) {}
  std::vector<CaptureSource> capture_sources() override { return m_sources; }
  bool begin_capture(const CaptureSource&, FrameCallback cb) override {
    m_cb = std::move(cb);
    return true;
  }
  void capture_next_frame() override {
    {
      std::lock_guard lock(m_log->mutex);
      ++m_log->captures;
    }
    // An empty script acts like a source that has no frame yet.
    if (m_steps.empty()) return m_cb(CaptureResult::ErrorTemporary, nullptr);
    // The step is copied before the pop, so its picture stays alive until the callback has
    // returned.
    Step s = m_steps.front();
    if (m_steps.size() > 1) m_steps.pop_front();  // the last step repeats
    if (s.picture) {
      DesktopFrame f = s.picture->frame();
      m_cb(s.result, &f);
    } else {
      m_cb(s.result, nullptr);
    }
  }

 private:
  std::vector<CaptureSource> m_sources;
  std::deque<Step> m_steps;
  std::shared_ptr<FakeLog> m_log;
  FrameCallback m_cb;
};

struct FakeDesktop {
  std::vector<CaptureSource> screens, windows;
  std::deque<Step> steps{{CaptureResult::Success, Picture::solid(64, 32, 0x204080)}};
  bool available = true;
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  // The returned factory keeps a pointer to this desktop, so the desktop must outlive it. Fields
  // are read at each call, which means later changes to them count. Every capturer gets its own
  // copy of the steps and starts the script from the beginning.
  CapturerFactory factory() {
    return [this](SourceKind kind, bool) -> std::unique_ptr<Capturer> {
      // A refused request is not counted in made.
      if (!available) return nullptr;
      {
        std::lock_guard lock(log->mutex);
        ++log->made;
      }
      return std::make_unique<FakeCapturer>(kind == SourceKind::Screen ? screens : windows, steps,
                                            log);
    };
  }
};

// The smaller ratio decides and the results are even. For 1920x1200 in 1280x720 the height gives
// 0.6, hence 1152x720. A 333 limit yields 332, and 4000x2 scales to a height of 0.64, which is
// raised to 2. With a bound of zero, as in 1280 by 0, the whole limit is off, but odd sizes still
// become even.
TEST(FitSize, Table) {
  struct Case {
    std::uint32_t w, h, mw, mh, ow, oh;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080, 1280, 720, 1280, 720},
                                         {1920, 1200, 1280, 720, 1152, 720},
                                         {1366, 768, 1280, 720, 1280, 720},
                                         {2560, 1080, 1920, 1080, 1920, 810},
                                         {1000, 1000, 333, 333, 332, 332},
                                         {100, 4000, 1280, 720, 18, 720},
                                         {4000, 2, 1280, 720, 1280, 2},
                                         {2560, 1440, 1280, 0, 2560, 1440},
                                         {1280, 720, 1280, 720, 1280, 720},
                                         {1, 1, 0, 0, 2, 2},
                                         {101, 51, 0, 0, 100, 50}}) {
    EXPECT_EQ(fit_size(c.w, c.h, c.mw, c.mh), (Size{c.ow, c.oh}))
        << c.w << "x" << c.h << " in " << c.mw << "x" << c.mh;
  }
}

// Microseconds are truncated: 1,000,000 / 60 gives 16,666. The rate is held between 1 and 120, so
// 144 gets the interval of 120, and 0 gets that of 1 instead of a division by zero.
TEST(CaptureInterval, Table) {
  const std::vector<std::pair<std::uint32_t, std::int64_t>> cases{
      {5, 200'000}, {30, 33'333},   {60, 16'666},  {120, 8'333},
      {144, 8'333}, {0, 1'000'000}, {1, 1'000'000}};
  for (auto [fps, us] : cases) EXPECT_EQ(capture_interval(fps).count(), us) << fps;
}

// Only the width is limited, to 320; 50x5000 passes unchanged. The height is truncated, as 1440 *
// 320 / 3440 = 133.95 becomes 133, but does not drop below 1.
TEST(ThumbnailSize, Table) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  for (const Case& c : std::vector<Case>{{1920, 1080, 320, 180},
                                         {100, 50, 100, 50},
                                         {3440, 1440, 320, 133},
                                         {1000, 1, 320, 1},
                                         {50, 5000, 50, 5000}}) {
    EXPECT_EQ(thumbnail_size(c.w, c.h), (ThumbSize{c.tw, c.th})) << c.w << "x" << c.h;
  }
}

TEST(Thumbnail, NearestNeighbourAndShortBytesGiveBlack) {
  // 640 × 4: left half red, right half blue in the first row; rows 2 and 3 are missing from
  // the bytes. The thumbnail is 320 × 2 and its second row samples source row 2.
  Picture p = Picture::solid(640, 4, 0xff0000);
  // The index has no row term, so only row 0 turns blue on the right. Row 1 stays red throughout,
  // which does no harm because the thumbnail samples rows 0 and 2.
  for (int x = 320; x < 640; ++x) {
    p.bytes[x * 4] = 0xff;
    p.bytes[x * 4 + 1] = 0;
    p.bytes[x * 4 + 2] = 0;
  }
  // Keeps two of the four rows while the frame still claims a height of 4.
  p.bytes.resize(640 * 4 * 2);
  auto t = sample_thumbnail(p.frame());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 320u);
  EXPECT_EQ(t->height, 2u);
  ASSERT_EQ(t->rgb.size(), 320u * 2 * 3);
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    const auto* q = t->rgb.data() + (y * 320 + x) * 3;
    return (std::uint32_t{q[0]} << 16) | (q[1] << 8) | q[2];
  };
  EXPECT_EQ(px(0, 0), 0xff0000u);
  // These two columns pin the edge: thumbnail column 159 samples source column 318, the red side,
  // and column 160 samples 320, the first blue one.
  EXPECT_EQ(px(159, 0), 0xff0000u);
  EXPECT_EQ(px(160, 0), 0x0000ffu);
  EXPECT_EQ(px(319, 0), 0x0000ffu);
  EXPECT_EQ(px(0, 1), 0u);
  EXPECT_EQ(px(319, 1), 0u);
  // A frame with no width gives no thumbnail at all, unlike missing rows, which give black.
  EXPECT_FALSE(sample_thumbnail(DesktopFrame{0, 10, 0, {}}));
}

TEST(Thumbnail, DataUrlDecodesBack) {
  ThumbnailMessage m{100, 50, std::vector<std::uint8_t>(100 * 50 * 3)};
  for (std::size_t i = 0; i < m.rgb.size(); i += 3) {
    m.rgb[i] = 0x30;
    m.rgb[i + 1] = 0xc0;
    m.rgb[i + 2] = 0x60;
  }
  auto url = thumbnail_data_url(m);
  ASSERT_TRUE(url);
  auto img = testing::decode_data_url(*url);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 100u);
  EXPECT_EQ(img->height, 50u);
  // JPEG is lossy, so the colour is compared within a tolerance.
  EXPECT_TRUE(testing::near_colour(img->at(50, 25), 0x30c060)) << std::hex << img->at(50, 25);
  // Sizes that do not match the bytes give none.
  EXPECT_FALSE(thumbnail_data_url(ThumbnailMessage{100, 51, m.rgb}));
  // These sides would need 3 * 2^62 bytes, more than a signed 64-bit count can hold. The request
  // must be refused, not matched against a wrapped product.
  EXPECT_FALSE(thumbnail_data_url(ThumbnailMessage{0x80000000u, 0x80000000u, m.rgb}));
}

// One plus sign and leading zeros are accepted, while spaces, a second sign and other letter case
// are not. The largest id is 2^64 - 1; the next number must fail and not wrap round to 0.
TEST(ParseSourceId, Table) {
  const std::vector<std::pair<std::string, std::optional<SourceRef>>> cases{
      {"screen:0", SourceRef{SourceKind::Screen, 0}},
      {"window:526", SourceRef{SourceKind::Window, 526}},
      {"screen:+7", SourceRef{SourceKind::Screen, 7}},
      {"screen:007", SourceRef{SourceKind::Screen, 7}},
      {"screen:18446744073709551615", SourceRef{SourceKind::Screen, 18446744073709551615ull}},
      {"Screen:1", std::nullopt},
      {"screen", std::nullopt},
      {"screen:", std::nullopt},
      {"screen:-1", std::nullopt},
      {"screen:+", std::nullopt},
      {"screen:-", std::nullopt},
      {"screen:++1", std::nullopt},
      {"screen:1:2", std::nullopt},
      {"screen: 1", std::nullopt},
      {"screen:1 ", std::nullopt},
      {"display:1", std::nullopt},
      {"screen:18446744073709551616", std::nullopt},
      {"screen:99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_source_id(text);
    // Being fatal, this check guarantees that want holds a value wherever it is dereferenced
    // below.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      EXPECT_EQ(got->kind, want->kind) << text;
      EXPECT_EQ(got->id, want->id) << text;
    }
  }
  EXPECT_EQ(format_source_id(SourceKind::Window, 526), "window:526");
}

TEST(BlankTitle, UnicodeWhiteSpace) {
  EXPECT_TRUE(is_blank_title(""));
  EXPECT_TRUE(is_blank_title("   "));
  EXPECT_TRUE(is_blank_title("\t\n\xC2\xA0\xE3\x80\x80"));  // tab, newline, NBSP, ideographic
  EXPECT_FALSE(is_blank_title(" x "));
  EXPECT_FALSE(is_blank_title("\xE2\x80\x8B"));  // zero-width space is not white space
}

std::vector<std::string> titles(const std::vector<ScreenSource>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.title);
  return out;
}

// A single screen keeps its own name unless that is blank. With two screens both are numbered,
// even though they have usable names.
TEST(ListSources, ScreenTitles) {
  struct Case {
    std::vector<std::string> given, want;
  };
  for (const Case& c : std::vector<Case>{{{"HDMI-1"}, {"HDMI-1"}},
                                         {{""}, {"Screen 1"}},
                                         {{" \t "}, {"Screen 1"}},
                                         {{"HDMI-1", "DP-2"}, {"Screen 1", "Screen 2"}}}) {
    FakeDesktop d;
    // Ids start at 10 so that they differ from positions: the first screen is titled by position,
    // "Screen 1", but its id must be "screen:10".
    for (std::size_t i = 0; i < c.given.size(); ++i) d.screens.push_back({i + 10, c.given[i], -1});
    auto list = list_sources(false, d.factory());
    EXPECT_EQ(titles(list), c.want);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].id, "screen:" + std::to_string(i + 10));
      EXPECT_EQ(list[i].kind, "screen");
    }
  }
}

// Screens come before windows, and each group keeps the capturer's order. Only the exact title
// "Orbel" and blank titles are left out, so windows 5, 9 and 10 go, while other case, a leading
// space or a suffix stays.
TEST(ListSources, WindowTitlesAndOrder) {
  FakeDesktop d;
  d.screens = {{1, "a", -1}};
  d.windows = {{5, "Orbel", -1}, {6, "orbel", -1}, {7, " Orbel", -1}, {8, "Orbel 2", -1},
               {9, "   ", -1},   {10, "", -1},     {11, "Editor", -1}};
  auto list = list_sources(false, d.factory());
  EXPECT_EQ(titles(list), (std::vector<std::string>{"a", "orbel", " Orbel", "Orbel 2", "Editor"}));
  EXPECT_EQ(list[1].id, "window:6");
  for (const auto& s : list) EXPECT_FALSE(s.thumb);
  // Only the two listing capturers were made: no thumbnail capturer without thumbs.
  EXPECT_EQ(d.log->made, 2);
  EXPECT_EQ(to_json(list[4]).dump(),
            R"({"id":"window:11","kind":"window","title":"Editor","thumb":null})");
}

TEST(ListSources, ThumbnailsAndTheirAbsence) {
  FakeDesktop d;
  d.screens = {{1, "only", -1}};
  d.windows = {{2, "Editor", -1}};
  // The first attempt for each source fails, so a thumbnail appears only if the listing tries
  // again. Both sources meet this error, because each new capturer replays the script.
  d.steps = {{CaptureResult::ErrorTemporary, std::nullopt},
             {CaptureResult::Success, Picture::solid(1920, 1080, 0x2040c0)}};
  auto list = list_sources(true, d.factory());
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) {
    ASSERT_TRUE(s.thumb) << s.id;
    auto img = testing::decode_data_url(*s.thumb);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 320u);
    EXPECT_EQ(img->height, 180u);
    EXPECT_TRUE(testing::near_colour(img->at(160, 90), 0x2040c0));
  }

  // No frame within the deadline: the screen stays without a thumbnail, the window goes.
  FakeDesktop none;
  none.screens = {{1, "only", -1}};
  none.windows = {{2, "Editor", -1}};
  // The last step repeats, so no attempt can succeed. The permanent error does not cut the waiting
  // short either, as the time check below shows.
  none.steps = {{CaptureResult::ErrorPermanent, std::nullopt}};
  auto start = std::chrono::steady_clock::now();
  auto bare = list_sources(true, none.factory());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].id, "screen:1");
  EXPECT_FALSE(bare[0].thumb);
  // Each entry was asked for frames until its own 700 ms deadline passed.
  EXPECT_GE(took, 1400ms);
  // In integers 1400 / 60 is 23, so at least 21 captures are required, which leaves two for
  // scheduling delays. The log adds up the attempts for both entries.
  EXPECT_GE(none.log->captures, 2 * 700 / 60 - 2);
}

TEST(ListSources, NoDisplayGivesEmptyList) {
  // The real capturers with no display to talk to.
  const char* saved = std::getenv("DISPLAY");
  // The value is copied before unsetenv, which may invalidate the pointer from getenv. Afterwards
  // saved serves only as a null test.
  std::string keep = saved ? saved : "";
  ::unsetenv("DISPLAY");
  EXPECT_EQ(new_capturer(SourceKind::Screen, false), nullptr);
  EXPECT_EQ(new_capturer(SourceKind::Window, true), nullptr);
  EXPECT_TRUE(list_sources(true).empty());
  // The command must also answer with an empty list. An error would become a text starting with
  // "error: ", so a failed comparison shows its cause.
  auto answer = core::block_on([]() -> core::Task<std::string> {
    auto r = co_await screen_sources(std::nullopt);
    co_return r.ok() ? r.value().dump() : "error: " + r.error().text;
  }());
  EXPECT_EQ(answer, "[]");
  // The checks above are non-fatal so that this line is reached; a fatal one would return with
  // DISPLAY still unset for later tests in the process.
  if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
}

// Each state starts its own clock and has a fresh failure flag, while the video source may be
// shared. Limits of 0 and 0 leave the size unbounded.
FrameCallbackState state_for(std::shared_ptr<RecordingVideoSource> src, std::uint32_t mw,
                             std::uint32_t mh) {
  return {std::chrono::steady_clock::now(), std::move(src),
          std::make_shared<std::atomic<bool>>(false), mw, mh};
}

TEST(OnCaptureFrame, CropScaleDropAndErrors) {
  auto src = std::make_shared<RecordingVideoSource>();
  auto state = state_for(src, 0, 0);
  auto odd = Picture::solid(101, 51, 0xff0000);
  auto f = odd.frame();
  on_capture_frame(state, CaptureResult::Success, &f);
  // A picture one pixel wide has no even width to crop to and is dropped, so the count below stays
  // at 1.
  auto thin = Picture::solid(1, 500, 0xff0000);
  auto t = thin.frame();
  on_capture_frame(state, CaptureResult::Success, &t);
  // A temporary error neither pushes a frame nor raises the failure flag.
  on_capture_frame(state, CaptureResult::ErrorTemporary, nullptr);
  EXPECT_FALSE(state.capture_failed->load());
  auto frames = src->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 100u);
  EXPECT_EQ(frames[0].height, 50u);
  EXPECT_EQ(frames[0].rotation, 0);
  // BT.601 limited range red.
  EXPECT_NEAR(frames[0].y, 82, 2);
  EXPECT_NEAR(frames[0].u, 90, 2);
  EXPECT_NEAR(frames[0].v, 240, 2);
  // The timestamp counts from the start time held in the state, not from the clock's own epoch, so
  // it is small here.
  EXPECT_GE(frames[0].timestamp_us, 0);
  EXPECT_LT(frames[0].timestamp_us, 1'000'000);

  on_capture_frame(state, CaptureResult::ErrorPermanent, nullptr);
  EXPECT_TRUE(state.capture_failed->load());

  // This state records into the same source as the first, so its frame arrives at index 1.
  auto limited = state_for(src, 1280, 720);
  auto big = Picture::solid(1921, 1201, 0x00ff00);
  auto b = big.frame();
  on_capture_frame(limited, CaptureResult::Success, &b);
  frames = src->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].width, 1152u);
  EXPECT_EQ(frames[1].height, 720u);
}

// Runs capture_loop on its own thread and collects its outcome. The FakeDesktop passed to start
// must be declared before the LoopRun, because the thread uses the desktop until the destructor
// has joined it.
struct LoopRun {
  std::shared_ptr<RecordingVideoSource> video = std::make_shared<RecordingVideoSource>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::future<std::optional<std::string>> report;
  std::atomic<int> closed{0};
  std::thread thread;

  void start(FakeDesktop& d, SourceKind kind, std::uint64_t id, std::uint32_t fps,
             std::uint32_t mw = 0, std::uint32_t mh = 0) {
    // The loop answers through this promise: no value means the capture started, a text says why
    // it did not. The future can be read once.
    std::promise<std::optional<std::string>> p;
    report = p.get_future();
    auto app = core::ApplicationHandle(nullptr, nullptr);
    CaptureStart s{app, kind, id, fps, mw, mh, video, stop, std::move(p)};
    CaptureHooks hooks{d.factory(),
                       [this](core::ApplicationHandle, std::shared_ptr<std::atomic<bool>> flag) {
                         EXPECT_EQ(flag, stop);
                         ++closed;
                       }};
    // The promise can only be moved, so the start data is moved into the lambda, which must be
    // mutable to move it on.
    thread = std::thread([s = std::move(s), hooks = std::move(hooks)]() mutable {
      capture_loop(std::move(s), std::move(hooks));
    });
  }
  // Destroying a joinable std::thread ends the process, so a test that leaves early must still
  // stop and join here.
  ~LoopRun() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
};

TEST(CaptureLoop, StartReports) {
  {
    FakeDesktop d;
    d.available = false;
    LoopRun run;
    run.start(d, SourceKind::Screen, 1, 30);
    // get blocks until the loop has reported, so no sleep is needed. The null capturer from the
    // factory leads to this text.
    EXPECT_EQ(run.report.get(), "Screen capture isn’t available on this system.");
    run.thread.join();
  }
  {
    FakeDesktop d;
    d.windows = {{4, "x", -1}};
    LoopRun run;
    // Asks for window 5 while only window 4 exists.
    run.start(d, SourceKind::Window, 5, 30);
    EXPECT_EQ(run.report.get(), "That screen or window is gone.");
    run.thread.join();
    EXPECT_TRUE(run.video->frames().empty());
  }
}

TEST(CaptureLoop, PacedFramesWithoutCatchUp) {
  FakeDesktop d;
  d.windows = {{4, "x", -1}};
  d.steps = {{CaptureResult::Success, Picture::solid(641, 361, 0x0000ff)}};
  LoopRun run;
  const auto begun = std::chrono::steady_clock::now();
  // At 50 frames per second the interval is 20 ms. The limit also scales 641x361 down to 320x180.
  run.start(d, SourceKind::Window, 4, 50, 320, 180);
  EXPECT_EQ(run.report.get(), std::nullopt);
  auto frames = run.video->wait_for(6, 5s);
  ASSERT_GE(frames.size(), 6u);
  run.stop->store(true);
  // After the join no more frames can arrive, so the list read next is final.
  run.thread.join();
  const auto elapsed = std::chrono::steady_clock::now() - begun;
  frames = run.video->frames();
  // Never faster than the interval (20 ms), and ended within a cycle of the stop.
  EXPECT_LE(frames.size(), static_cast<std::size_t>(elapsed / 20ms) + 2);
  EXPECT_LT(frames.front().timestamp_us, 20'000);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].width, 320u);
    EXPECT_EQ(frames[i].height, 180u);
    if (i > 0) {
      // The 5 ms below the interval allow for timer jitter. Frames sent in a burst to make up for
      // a delay would fall under this limit.
      EXPECT_GE(frames[i].timestamp_us - frames[i - 1].timestamp_us, 15'000);
    }
  }
  // Stopping through the flag must not call the closing hook; the stopping side already knows.
  EXPECT_EQ(run.closed.load(), 0);
}

TEST(CaptureLoop, PermanentErrorStopsTheShareOnce) {
  FakeDesktop d;
  d.screens = {{3, "s", -1}};
  d.steps = {{CaptureResult::Success, Picture::solid(64, 32, 0x808080)},
             {CaptureResult::ErrorPermanent, std::nullopt}};
  LoopRun run;
  run.start(d, SourceKind::Screen, 3, 120);
  EXPECT_EQ(run.report.get(), std::nullopt);
  // The test does not raise the flag itself, so this join returns only if the permanent error ends
  // the loop. The loop must then raise the flag and call the hook once.
  run.thread.join();
  EXPECT_TRUE(run.stop->load());
  EXPECT_EQ(run.closed.load(), 1);
  EXPECT_EQ(run.video->frames().size(), 1u);
}

TEST(CaptureLoop, PermanentErrorAfterStopStartsNothing) {
  // The flag is raised from inside the capture, as screen_stop would between two checks.
  FakeDesktop d;
  d.screens = {{3, "s", -1}};
  d.steps = {{CaptureResult::ErrorPermanent, std::nullopt}};
  LoopRun run;
  auto stop = run.stop;
  auto inner = d.factory();
  d.available = true;
  // Wraps the fake capturer so that the flag is already set when the permanent error arrives. The
  // loop then has to treat the share as stopped and leave the hook alone.
  CapturerFactory raising = [inner, stop](SourceKind k, bool c) -> std::unique_ptr<Capturer> {
    struct Raising : Capturer {
      std::unique_ptr<Capturer> base;
      std::shared_ptr<std::atomic<bool>> stop;
      std::vector<CaptureSource> capture_sources() override { return base->capture_sources(); }
      bool begin_capture(const CaptureSource& s, FrameCallback cb) override {
        return base->begin_capture(s, std::move(cb));
      }
      void capture_next_frame() override {
        stop->store(true);
        base->capture_next_frame();
      }
    };
    auto r = std::make_unique<Raising>();
    r->base = inner(k, c);
    r->stop = stop;
    return r;
  };
  std::promise<std::optional<std::string>> p;
  run.report = p.get_future();
  CaptureStart s{core::ApplicationHandle(nullptr, nullptr),
                 SourceKind::Screen,
                 3,
                 30,
                 0,
                 0,
                 run.video,
                 run.stop,
                 std::move(p)};
  // Called directly on the test's thread, so everything has happened by the time it returns and
  // there is nothing to join.
  capture_loop(std::move(s), CaptureHooks{raising, [&](auto, auto) { ++run.closed; }});
  // The start still counts as successful, because the source was found before its first capture
  // failed.
  EXPECT_EQ(run.report.get(), std::nullopt);
  EXPECT_EQ(run.closed.load(), 0);
}

}  // namespace
}  // namespace screen
