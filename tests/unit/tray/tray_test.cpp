// The tray logic through its seam: a recording TrayHost, a recording shell port and recorded
// window requests.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "config/app_context.hpp"
#include "core/quitting.hpp"
#include "shell/sni/status_notifier_item.hpp"
#include "shell/tray.hpp"
#include "shell/tray_items.hpp"
#include "test_app.hpp"
#include "updates/pending.hpp"
#include "window_recorder.hpp"

namespace {

using namespace tray_test;
using shell::TrayIconEvent;

// Writes its changes to the host's log through a plain pointer it does not own, so the host must
// still exist whenever an item is changed. Creation is logged by the host, not here.
class FakeItem : public shell::TrayMenuItem {
 public:
  FakeItem(std::string id, std::string text, bool enabled, std::vector<std::string>* log)
      : m_id(std::move(id)), text(std::move(text)), enabled(enabled), m_log(log) {}
  const std::string& id() const override { return m_id; }
  core::Result<void> set_text(const std::string& t) override {
    m_log->push_back("set_text " + m_id + " " + t);
    text = t;
    return {};
  }
  core::Result<void> set_enabled(bool e) override {
    m_log->push_back("set_enabled " + m_id + " " + (e ? "1" : "0"));
    enabled = e;
    return {};
  }
  std::string m_id;
  std::string text;
  bool enabled;
  std::vector<std::string>* m_log;
};

// Keeps the entries in menu order, so a test can pick one by its index.
class FakeMenu : public shell::TrayMenu {
 public:
  std::vector<std::shared_ptr<shell::TrayMenuItem>> entries;
};

// Keeps the whole spec, callbacks included, so a test can fire menu and icon events as a desktop
// would and read back the current tooltip.
class FakeIcon : public shell::TrayIcon {
 public:
  explicit FakeIcon(shell::TrayIconSpec s) : spec(std::move(s)) {}
  const std::string& id() const override { return spec.id; }
  core::Result<void> set_tooltip(const std::string& text) override {
    spec.tooltip = text;
    return {};
  }
  shell::TrayIconSpec spec;
};

// Stands in for the desktop side of the tray. Each create call writes its log line before it
// decides whether to fail, so a failing step still shows up in the log as the last one reached.
class FakeHost : public shell::TrayHost {
 public:
  std::vector<std::string> log;
  // Empty means that no step fails. For an item the id alone is matched, not its text.
  std::string fail_at;  // "item <id>", "separator", "menu", "icon"
  std::shared_ptr<FakeMenu> menu;
  std::shared_ptr<FakeIcon> icon;
  int hand_overs = 0;
  // The thread that creates the host counts as the main one; callers of run_on_main_thread are
  // compared with it.
  std::thread::id main = std::this_thread::get_id();
  std::vector<std::thread::id> hand_over_callers;

  core::Result<std::shared_ptr<shell::TrayMenuItem>> create_item(const std::string& id,
                                                                 const std::string& text,
                                                                 bool enabled) override {
    log.push_back("item " + id + " " + text + (enabled ? "" : " disabled"));
    if (fail_at == "item " + id) return core::make_error("no item");
    return std::shared_ptr<shell::TrayMenuItem>(
        std::make_shared<FakeItem>(id, text, enabled, &log));
  }
  // Separators have an empty id, which the menu's log line shows as "-".
  core::Result<std::shared_ptr<shell::TrayMenuItem>> create_separator() override {
    log.push_back("separator");
    if (fail_at == "separator") return core::make_error("no separator");
    return std::shared_ptr<shell::TrayMenuItem>(std::make_shared<FakeItem>("", "", true, &log));
  }
  core::Result<std::shared_ptr<shell::TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<shell::TrayMenuItem>>& entries) override {
    std::string ids;
    // Gives a line such as "menu open reload site - update - quit ", with a space after the last
    // entry that the expected text has to include.
    for (const auto& e : entries) ids += (e->id().empty() ? "-" : e->id()) + " ";
    log.push_back("menu " + ids);
    if (fail_at == "menu") return core::make_error("no menu");
    menu = std::make_shared<FakeMenu>();
    menu->entries = entries;
    return std::shared_ptr<shell::TrayMenu>(menu);
  }
  core::Result<std::shared_ptr<shell::TrayIcon>> create_icon(shell::TrayIconSpec spec) override {
    log.push_back("icon " + spec.id);
    if (fail_at == "icon") return core::make_error("no icon");
    icon = std::make_shared<FakeIcon>(std::move(spec));
    return std::shared_ptr<shell::TrayIcon>(icon);
  }
  // Runs the job at once on the calling thread, so its effect is visible when the call returns.
  // What is recorded is who asked for the hand-over, before the job runs.
  bool run_on_main_thread(std::function<void()> job) override {
    ++hand_overs;
    hand_over_callers.push_back(std::this_thread::get_id());
    job();
    return true;
  }
};

// Two pixels in one row at four bytes each, hence eight bytes.
config::Icon sample_icon() { return config::Icon{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Reads the item under the lock and returns a share of it, so the caller can go on using it after
// the lock is released.
std::shared_ptr<shell::TrayMenuItem> held_update_item(const core::ApplicationHandle& app) {
  auto& items = app.state<shell::TrayItems>();
  std::lock_guard lock(items.mutex);
  return items.update_item;
}

// First in this file: no tray has been built in this process yet.
TEST(TrayBeforeBuild, TooltipAndRefreshDoNothing) {
  // set_tray_tooltip takes no handle and so finds the tray through state of the process. A tray
  // built by an earlier test would receive this text, which is why the order matters.
  TestApp t;
  shell::set_tray_tooltip("Orbel — up to date");
  shell::refresh_update_item(t.app, "0.5.0");
  EXPECT_FALSE(held_update_item(t.app));
  EXPECT_TRUE(recorded_calls(*t.port).empty());
}

TEST(BuildTray, CreatesItemsThenMenuThenStoresUpdateThenIcon) {
  TestApp t;
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(shell::build_tray(t.app, sample_icon(), host).ok());
  // All items are created before the separators, and the menu then sets its own order: update is
  // the fifth item created but stands between the two separators.
  EXPECT_EQ(host->log,
            (std::vector<std::string>{"item open Open Orbel", "item reload Reload",
                                      "item site Open in browser", "item quit Quit Orbel",
                                      "item update Check for updates", "separator", "separator",
                                      "menu open reload site - update - quit ", "icon tray"}));
  auto held = held_update_item(t.app);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->id(), "update");
  // Counting from 0: open, reload, site, separator, update. The stored item must be the very
  // object in the menu, or later relabelling would not show.
  EXPECT_EQ(held, host->menu->entries[4]);
  const auto& spec = host->icon->spec;
  EXPECT_EQ(spec.tooltip, "Orbel");
  EXPECT_EQ(spec.title, "Orbel");
  EXPECT_EQ(spec.image.width, 2);
  EXPECT_EQ(spec.image.rgba, sample_icon().rgba);
  EXPECT_EQ(spec.menu, host->menu);
  EXPECT_FALSE(spec.menu_on_left_click);
  for (const auto& e : host->menu->entries) {
    // The cast holds because all entries, separators included, came from FakeHost as FakeItem
    // objects.
    auto* item = static_cast<FakeItem*>(e.get());
    EXPECT_TRUE(item->enabled) << item->id();
  }
}

struct FailCase {
  std::string fail_at;
  bool item_stored;
};

class BuildTrayFailure : public ::testing::TestWithParam<FailCase> {};

// A failure at the icon is the one case that leaves the update item stored. Together with the menu
// case this fixes the order, which the log cannot show: the item is stored after the menu is made
// and before the icon is.
TEST_P(BuildTrayFailure, IsReturnedAndStopsTheBuild) {
  TestApp t;
  auto host = std::make_shared<FakeHost>();
  host->fail_at = GetParam().fail_at;
  auto built = shell::build_tray(t.app, sample_icon(), host);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(static_cast<bool>(held_update_item(t.app)), GetParam().item_stored);
  // The icon case is left out because the host logs "icon tray" before it fails.
  if (GetParam().fail_at != "icon") {
    EXPECT_NE(host->log.back(), "icon tray");
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, BuildTrayFailure,
                         ::testing::Values(FailCase{"item open", false},
                                           FailCase{"item update", false},
                                           FailCase{"separator", false}, FailCase{"menu", false},
                                           FailCase{"icon", true}));

// window_calls are the lines from the window recorder, shell_calls those from the shell port of
// the handle.
struct MenuCase {
  std::string id;
  bool window_exists;
  std::vector<std::string> window_calls;
  std::vector<std::string> shell_calls;
};

class MenuEvent : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuEvent, DoesWhatTheEntrySays) {
  TestApp t;
  auto& w = window_recorder();
  // The recorder is shared by the tests, so what earlier ones left in it is taken out first.
  w.take();
  w.window_exists = GetParam().window_exists;
  shell::on_tray_menu_event(t.app, GetParam().id);
  // Put back before the checks, since the shared recorder would otherwise carry a missing window
  // into the next test.
  w.window_exists = true;
  EXPECT_EQ(w.take(), GetParam().window_calls);
  EXPECT_EQ(recorded_calls(*t.port), GetParam().shell_calls);
}

// Expected among the window calls, not the shell calls: opening the site is noted by the window
// recorder.
const std::string kSite = "open " + std::string(config::service_url()) + "/me";

// Without a window, reload does nothing at all, not even show, while site works either way. Ids
// are compared with case, and unknown ones, such as "Open", the empty id or the icon's own "tray",
// are ignored.
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuEvent,
    ::testing::Values(MenuCase{"open", true, {"show"}, {}},
                      MenuCase{"reload", true, {"reload", "show"}, {}},
                      MenuCase{"reload", false, {}, {}}, MenuCase{"site", true, {kSite}, {}},
                      MenuCase{"site", false, {kSite}, {}}, MenuCase{"Open", true, {}, {}},
                      MenuCase{"", true, {}, {}}, MenuCase{"tray", true, {}, {}}));

TEST(MenuEventQuit, SetsQuittingThenEndsTheLoopWithZeroWithoutTouchingTheWindow) {
  TestApp t;
  window_recorder().take();
  shell::on_tray_menu_event(t.app, "quit");
  // The flag is needed as well as the exit: as long as it is unset, hide_on_close answers a close
  // request by hiding the window.
  EXPECT_TRUE(core::is_quitting());
  EXPECT_EQ(recorded_calls(*t.port), (std::vector<std::string>{"exit 0"}));
  EXPECT_TRUE(window_recorder().take().empty());
}

// Counts what the update entry starts. Checks run as tasks, possibly on another thread, so the
// counters are guarded by the mutex, and the promise lets a test wait for the second check.
struct UpdateProbe {
  std::mutex mutex;
  int checks = 0;
  int installs = 0;
  std::promise<void> second_check;
  core::Result<void> install_result = core::Result<void>();
};

// A coroutine's parameters live in its frame; a lambda's captures would not outlive the lambda.
core::Task<void> probe_check(std::shared_ptr<UpdateProbe> probe, core::ApplicationHandle) {
  std::lock_guard lock(probe->mutex);
  // Compares with exactly 2, because a promise can be fulfilled once; a third check must not set
  // it again.
  if (++probe->checks == 2) probe->second_check.set_value();
  co_return;
}

// Both actions hold a share of the probe, so a check that is still running when the test ends does
// not lose it.
shell::TrayUpdateActions probe_actions(std::shared_ptr<UpdateProbe> probe) {
  shell::TrayUpdateActions a;
  a.install = [probe](core::ApplicationHandle) {
    std::lock_guard lock(probe->mutex);
    ++probe->installs;
    return probe->install_result;
  };
  a.check = [probe](core::ApplicationHandle app) { return probe_check(probe, std::move(app)); };
  return a;
}

// Puts an update in place under the lock, as if a check had found one. Its presence makes the
// update entry install instead of check; the version is the one field set.
void stage(const core::ApplicationHandle& app, const std::string& version) {
  auto& pending = app.state<updates::Pending>();
  std::lock_guard lock(pending.mutex);
  updates::StagedUpdate staged;
  staged.update_info.version = version;
  pending.update = std::move(staged);
}

// Two choices must give two checks: the second is neither merged with the first nor dropped.
TEST(MenuEventUpdate, WithNothingStagedStartsOneCheckTaskPerChoice) {
  TestApp t;
  auto probe = std::make_shared<UpdateProbe>();
  auto done = probe->second_check.get_future();
  shell::on_tray_menu_event(t.app, "update", probe_actions(probe));
  shell::on_tray_menu_event(t.app, "update", probe_actions(probe));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The checks may have run on other threads, so the counters are read under the lock.
  std::lock_guard lock(probe->mutex);
  EXPECT_EQ(probe->checks, 2);
  EXPECT_EQ(probe->installs, 0);
}

// Standard error is captured to show that a successful install prints nothing.
TEST(MenuEventUpdate, WithAStagedUpdateInstallsRightHere) {
  TestApp t;
  stage(t.app, "0.5.0");
  auto probe = std::make_shared<UpdateProbe>();
  ::testing::internal::CaptureStderr();
  shell::on_tray_menu_event(t.app, "update", probe_actions(probe));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(probe->installs, 1);  // inline: done before the handler returned
  EXPECT_EQ(probe->checks, 0);
}

TEST(MenuEventUpdate, AFailingInstallWritesOneLineToStandardError) {
  TestApp t;
  stage(t.app, "0.5.0");
  auto probe = std::make_shared<UpdateProbe>();
  // The second argument is detail that must not appear in the printed line: the expected text ends
  // after the first one.
  probe->install_result = core::make_error("The update could not be installed.", "dpkg");
  ::testing::internal::CaptureStderr();
  shell::on_tray_menu_event(t.app, "update", probe_actions(probe));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[orbel] update: The update could not be installed.\n");
  EXPECT_TRUE(recorded_calls(*t.port).empty());  // nothing reaches the page
}

struct IconCase {
  TrayIconEvent::Kind kind;
  TrayIconEvent::Button button;
  TrayIconEvent::ButtonState state;
  bool shows;
};

class IconEvent : public ::testing::TestWithParam<IconCase> {};

// Press and release arrive as separate events; reacting to the release alone gives one show per
// click.
TEST_P(IconEvent, OnlyALeftReleaseShowsTheWindow) {
  TestApp t;
  window_recorder().take();
  TrayIconEvent e;
  e.kind = GetParam().kind;
  e.button = GetParam().button;
  e.state = GetParam().state;
  shell::on_tray_icon_event(t.app, e);
  EXPECT_EQ(window_recorder().take(),
            GetParam().shows ? std::vector<std::string>{"show"} : std::vector<std::string>{});
}

using K = TrayIconEvent::Kind;
using B = TrayIconEvent::Button;
using S = TrayIconEvent::ButtonState;
// One row shows the window, and the others change a single part of it: the state, the button or
// the kind. A double click with the left button does nothing by itself.
INSTANTIATE_TEST_SUITE_P(Events, IconEvent,
                         ::testing::Values(IconCase{K::Click, B::Left, S::Up, true},
                                           IconCase{K::Click, B::Left, S::Down, false},
                                           IconCase{K::Click, B::Right, S::Up, false},
                                           IconCase{K::Click, B::Middle, S::Up, false},
                                           IconCase{K::DoubleClick, B::Left, S::Up, false},
                                           IconCase{K::Enter, B::Left, S::Up, false},
                                           IconCase{K::Move, B::Left, S::Up, false},
                                           IconCase{K::Leave, B::Left, S::Up, false}));

TEST(BuildTray, IconCallbacksReachTheHandlers) {
  TestApp t;
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(shell::build_tray(t.app, sample_icon(), host).ok());
  window_recorder().take();
  host->icon->spec.on_menu_event("reload");
  // A default event counts as a left release, so it adds the second "show"; the first comes from
  // reload.
  host->icon->spec.on_icon_event(TrayIconEvent{});
  host->icon->spec.on_menu_event("quit");
  EXPECT_EQ(window_recorder().take(), (std::vector<std::string>{"reload", "show", "show"}));
  EXPECT_EQ(recorded_calls(*t.port), (std::vector<std::string>{"exit 0"}));
}

TEST(RefreshUpdateItem, RelabelsAndEnablesThroughTheMainThread) {
  TestApp t;
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(shell::build_tray(t.app, sample_icon(), host).ok());
  // Drops the lines from building the tray, so the log holds just what the refresh does.
  host->log.clear();
  std::thread worker([&] { shell::refresh_update_item(t.app, "0.5.0"); });
  // Joining first means the log and the hand-over list can be read without a lock.
  worker.join();
  EXPECT_EQ(host->log, (std::vector<std::string>{"set_text update Restart to update (0.5.0)",
                                                 "set_enabled update 1"}));
  // One hand-over carries both changes, text and enabled state. The assertion also protects the
  // index below.
  ASSERT_EQ(host->hand_overs, 1);
  // The request came from the worker, so the refresh itself must pass the change on to the main
  // thread.
  EXPECT_NE(host->hand_over_callers[0], host->main);
  // The plain pointer stays valid because the handle's TrayItems keeps a share of the item.
  auto* item = static_cast<FakeItem*>(held_update_item(t.app).get());
  EXPECT_EQ(item->text, "Restart to update (0.5.0)");
  EXPECT_EQ(item->id(), "update");
  // Each new staging relabels again.
  shell::refresh_update_item(t.app, "0.6.0-beta.1");
  EXPECT_EQ(item->text, "Restart to update (0.6.0-beta.1)");
}

// A tray exists in the process, but the item is looked up through the handle passed in. With none
// stored there, the refresh stops before any hand-over.
TEST(RefreshUpdateItem, WithNoItemStoredDoesNothing) {
  TestApp built;
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(shell::build_tray(built.app, sample_icon(), host).ok());
  host->log.clear();
  TestApp empty;  // TrayItems never filled
  shell::refresh_update_item(empty.app, "0.5.0");
  EXPECT_TRUE(host->log.empty());
  EXPECT_EQ(host->hand_overs, 0);
}

// No handle is passed, so the text must reach the tray built last, the one from this test, and not
// one left from an earlier test.
TEST(SetTrayTooltip, ChangesTheIconThroughTheMainThread) {
  TestApp t;
  auto host = std::make_shared<FakeHost>();
  ASSERT_TRUE(shell::build_tray(t.app, sample_icon(), host).ok());
  shell::set_tray_tooltip("Orbel — update 0.5.0 ready");
  EXPECT_EQ(host->icon->spec.tooltip, "Orbel — update 0.5.0 ready");
  EXPECT_EQ(host->hand_overs, 1);
}

struct PixmapCase {
  int width;
  int height;
  std::vector<std::uint8_t> rgba;
  bool ok;
  std::vector<std::uint8_t> argb;
};

class Pixmap : public ::testing::TestWithParam<PixmapCase> {};

TEST_P(Pixmap, ConvertsRgbaToNetworkOrderArgb) {
  const auto& c = GetParam();
  auto p = shell::sni::pixmap_from_rgba(c.width, c.height, c.rgba);
  ASSERT_EQ(p.ok(), c.ok);
  // A refused image has no pixmap to look into, so the argb of such rows stays empty and is not
  // compared.
  if (!c.ok) return;
  EXPECT_EQ(p->width, c.width);
  EXPECT_EQ(p->height, c.height);
  EXPECT_EQ(p->argb, c.argb);
}

// Alpha moves from the end of a pixel to its front: 11 22 33 44 becomes 44 11 22 33, and pixels
// keep their order. Refused are a 2 by 2 image with 4 bytes instead of 16, a size of zero, and a
// negative width even when the bytes would do for one pixel.
INSTANTIATE_TEST_SUITE_P(
    Images, Pixmap,
    ::testing::Values(PixmapCase{1, 1, {0x11, 0x22, 0x33, 0x44}, true, {0x44, 0x11, 0x22, 0x33}},
                      PixmapCase{1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, true, {4, 1, 2, 3, 8, 5, 6, 7}},
                      PixmapCase{2, 2, {1, 2, 3, 4}, false, {}}, PixmapCase{0, 0, {}, false, {}},
                      PixmapCase{-1, 1, {1, 2, 3, 4}, false, {}}));

}  // namespace
