/*
 * Checks the pieces that are put together at start-up: the argument that asks for a wait after an
 * update, the shared states, the script given to pages, the main window's description and the way
 * a window failure ends setup. The pieces are built directly with a null shell port or a failing
 * window host, so no display is needed.
 */
#include "shell/startup.hpp"

#include <gtest/gtest.h>

#include "games/shared.hpp"
#include "screen/screen_state.hpp"
#include "shell/setup.hpp"
#include "shell/tray_items.hpp"
#include "updates/pending.hpp"

namespace {

struct ArgsCase {
  std::vector<std::string> args;
  bool wait;
};

class AfterUpdate : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(AfterUpdate, WaitsOnlyForTheExactArgument) {
  EXPECT_EQ(shell::wants_after_update_wait(GetParam().args), GetParam().wait);
}

// The argument counts at any position, index 0 included, and may be repeated. It must match as a
// whole: other capitals, "=1" at the end, a missing letter or dash, a leading space or a stray
// byte make it a different argument. An empty list gives false.
INSTANTIATE_TEST_SUITE_P(
    Table, AfterUpdate,
    ::testing::Values(
        ArgsCase{{"orbel-client"}, false}, ArgsCase{{"orbel-client", "--after-update"}, true},
        ArgsCase{{"orbel-client", "x", "--after-update", "y"}, true},
        ArgsCase{{"orbel-client", "--after-update", "--after-update"}, true},
        ArgsCase{{"--after-update"}, true}, ArgsCase{{"orbel-client", "--After-Update"}, false},
        ArgsCase{{"orbel-client", "--after-update=1"}, false},
        ArgsCase{{"orbel-client", "--after-updat"}, false},
        ArgsCase{{"orbel-client", "-after-update"}, false},
        ArgsCase{{"orbel-client", " --after-update"}, false},
        ArgsCase{{"orbel-client", "\xff--after-update"}, false}, ArgsCase{{}, false}));

// Registered but not yet filled: the list has no value, and the update item stays null until the
// tray is built.
TEST(SharedStates, AreRegisteredEmpty) {
  auto states = shell::register_shared_states();
  EXPECT_TRUE(states->has<screen::ScreenState>());
  EXPECT_TRUE(states->has<updates::Pending>());
  EXPECT_TRUE(states->has<games::Shared>());
  ASSERT_TRUE(states->has<shell::TrayItems>());
  EXPECT_FALSE(states->get<games::Shared>().custom_list().has_value());
  EXPECT_EQ(states->get<shell::TrayItems>().update_item, nullptr);
}

// Version and platform are spelled out, so a new version number or another platform needs this
// text changed too.
TEST(PageGlobal, IsTheOneLineWithThisBuildsPlatform) {
  EXPECT_EQ(shell::page_global_script(),
            "window.__ORBEL_DESKTOP__ = { version: \"0.4.0\", platform: \"linux\" };");
}

TEST(MainWindowSpec, HasTheLabelTitleSizesAndCallbacks) {
  core::ApplicationHandle app(nullptr, shell::register_shared_states());
  auto spec = shell::main_window_spec(app);
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "orbel://localhost/index.html");
  EXPECT_EQ(spec.title, "Orbel");
  EXPECT_EQ(spec.init_script, shell::page_global_script());
  EXPECT_EQ(spec.width, 1280);
  EXPECT_EQ(spec.height, 820);
  EXPECT_EQ(spec.min_width, 400);
  EXPECT_EQ(spec.min_height, 500);
  EXPECT_TRUE(spec.centered);
  // The callbacks are checked for being set and are not called, which is why the null shell port
  // above is enough.
  EXPECT_TRUE(spec.on_permission && spec.on_navigation && spec.on_new_window);
}

class FailingWindows : public shell::WindowHost {
 public:
  core::Result<void> build_window(shell::WindowSpec) override {
    return core::make_error("no display");
  }
};

TEST(Setup, AWindowFailureEndsSetupBeforeTheServices) {
  core::ApplicationHandle app(nullptr, shell::register_shared_states());
  FailingWindows windows;
  config::AppContext ctx = config::build_app_context(config::AssetTable(config::embedded_assets()));
  auto r = shell::setup_app(app, ctx, windows);
  ASSERT_FALSE(r);
  // The host's error text comes back unchanged; the prefix checked below is a separate constant
  // and not part of it.
  EXPECT_EQ(r.error().text, "no display");
  EXPECT_EQ(shell::kSetupFailurePrefix,
            "Failed to setup app: error encountered during setup hook: ");
  // The dash is three UTF-8 bytes. The literal is split after \x93 because a hex escape would
  // otherwise take in the digits of 6482.
  EXPECT_EQ(shell::kRpcPortsTaken,
            "[orbel] rich presence: ports 6473\xe2\x80\x93"
            "6482 are all taken\n");
  // Bytes, not characters: 33 before the dash, 3 for the dash and 19 after it, newline included.
  EXPECT_EQ(shell::kRpcPortsTaken.size(), 55u);
}

}  // namespace
