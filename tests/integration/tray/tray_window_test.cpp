// The tray with the real window: the shell's GTK host and its webview under Xvfb with openbox,
// the StatusNotifierItem on the private bus with a test watcher, a client that clicks like a
// notification area, and a fake default browser that records what it is handed. The last test
// runs the program itself and ends it from the tray.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../shell/http_server.hpp"
#include "../shell/webview_support.hpp"
#include "bus_peers.hpp"
#include "core/quitting.hpp"
#include "shell/gtk/host.hpp"
#include "shell/setup.hpp"
#include "shell/startup.hpp"
#include "shell/tray.hpp"

// Checks that tray actions reach the real window: tests hide or minimise it where needed, act on
// the tray over the bus, then poll GTK until the result shows. SetUp builds host, app handle,
// window and tray in that order and starts the watcher last, waiting for the first page load and
// the focus before the tray exists. A local server supplies the page, and completed loads are
// counted through a signal. TearDown takes down the window, the handle and the host, so each test
// starts with its own.
extern char** environ;

namespace {

using namespace tray_test;
namespace fs = std::filesystem;

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

// Set in main before the tests run; opened() reads the recorded addresses from it.
fs::path g_root;  // the fake browser's folder

std::vector<std::string> opened() { return webview_test::opened_addresses(g_root); }

bool iconified(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget has no GdkWindow until it is realized; that counts as not minimised.
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

bool shown_and_focused(GtkWindow* window) {
  // All three are needed: a mapped window may still be minimised, and a visible one may lack the
  // focus.
  return gtk_widget_get_mapped(GTK_WIDGET(window)) && !iconified(window) &&
         gtk_window_is_active(window);
}

class TrayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Focus and minimising are the window manager's work, so setup stops without one.
    ASSERT_TRUE(getenv("ORBEL_TEST_WM") && std::string(getenv("ORBEL_TEST_WM")) == "1");
    server.listen(testing_http::Server::Mode::answer, [](const std::string&) {
      return testing_http::Response{200, "text/html", "<!doctype html><title>page</title>"};
    });
    host = shell::gtk::Host::create(webview_test::test_context(server.base()),
                                    shell::register_shared_states(), {});
    app.emplace(host->handle());
    auto spec = shell::main_window_spec(*app);
    // Replaces the address from the spec, so that loads and reloads reach the local server and can
    // be counted.
    spec.url = server.base() + "/page.html";
    ASSERT_TRUE(host->build_window(std::move(spec)).ok());
    window = host->main_window();
    view = host->main_view();
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       // load-changed fires at several stages of a load; counting only the last
                       // one makes one load one step.
                       if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(p);
                     }),
                     &loads);
    ASSERT_TRUE(pump_until([&] { return loads >= 1 && shown_and_focused(window); }, 15s));

    auto icon = config::decode_png(config::embedded_icon_png());
    ASSERT_TRUE(icon);
    ASSERT_TRUE(shell::build_tray(*app, *icon).ok());
    watcher = std::make_unique<TestWatcher>();
    ASSERT_TRUE(pump_until([&] { return !watcher->registrations().empty(); }));
    owner = watcher->registrations()[0].sender;
    layout = wait_layout(client, owner, kMenuPath);
    ASSERT_EQ(layout.size(), 7u);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when the host may not exist yet.
    if (host) host->destroy_window();
    app.reset();
    host.reset();
  }

  int id_of(const std::string& label) {
    for (const auto& e : layout)
      if (e.label == label) return e.id;
    ADD_FAILURE() << "no entry " << label;
    return -1;
  }
  bool call_item(const char* method) {
    return client.call(owner, kItemPath, kItemIface, method, g_variant_new("(ii)", 10, 10)) !=
           nullptr;
  }
  void hide() {
    gtk_widget_hide(GTK_WIDGET(window));
    // Waits for the unmapping, so that a later check for a shown window cannot pass on the old
    // state.
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  }

  testing_http::Server server;
  std::shared_ptr<shell::gtk::Host> host;
  // Optional because the handle can only be made once the host exists.
  std::optional<core::ApplicationHandle> app;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  int loads = 0;
  std::unique_ptr<TestWatcher> watcher;
  Client client;
  std::string owner;
  std::vector<LayoutEntry> layout;
};

TEST_F(TrayWindow, ActivateShowsAndFocusesAHiddenWindow) {
  hide();
  // A right or middle click leaves it hidden; the handlers have run once the calls return.
  ASSERT_TRUE(call_item("ContextMenu"));
  ASSERT_TRUE(call_item("SecondaryActivate"));
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(window)));
  ASSERT_TRUE(call_item("Activate"));
  EXPECT_TRUE(pump_until([&] { return shown_and_focused(window); }, 10s));
}

TEST_F(TrayWindow, ActivateRestoresAMinimisedWindow) {
  gtk_window_iconify(window);
  // Minimising is only a request to the window manager, so its effect must be awaited before the
  // tray acts.
  ASSERT_TRUE(pump_until([&] { return iconified(window); }, 10s));
  ASSERT_TRUE(call_item("Activate"));
  EXPECT_TRUE(pump_until([&] { return shown_and_focused(window); }, 10s));
}

TEST_F(TrayWindow, OpenShowsAHiddenWindow) {
  hide();
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Open Orbel")));
  EXPECT_TRUE(pump_until([&] { return shown_and_focused(window); }, 10s));
}

TEST_F(TrayWindow, ReloadReloadsThePageAndShowsTheWindow) {
  hide();
  // Both counts are taken before the click: `loads` shows that a load finished, the request count
  // that the page was fetched from the server again.
  const int before = loads;
  const auto requests = server.requests().size();
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Reload")));
  EXPECT_TRUE(pump_until([&] { return loads > before && shown_and_focused(window); }, 15s));
  EXPECT_GT(server.requests().size(), requests);
}

TEST_F(TrayWindow, SiteHandsTheServicePageToTheBrowser) {
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Open in browser")));
  const std::string page = std::string(config::service_url()) + "/me";
  EXPECT_TRUE(pump_until(
      [&] {
        // Read afresh on each pass, as the address may be recorded some time after the click has
        // returned.
        auto lines = opened();
        return std::find(lines.begin(), lines.end(), page) != lines.end();
      },
      15s));
}

// Runs last among the in-process tests: quitting stays set for the rest of the process.
TEST_F(TrayWindow, ZQuitEndsTheLoopWithZeroWithoutHidingTheWindow) {
  std::optional<int> code;
  // Catches the exit code in a local, so the test can go on to examine the window.
  host->set_exit_handler([&](int c) { code = c; });
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Quit Orbel")));
  ASSERT_TRUE(pump_until([&] { return code.has_value(); }, 10s));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(core::is_quitting());
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps runs side by side from sharing a folder.
  g_root = fs::temp_directory_path() / ("orbel-tray-browser-" + std::to_string(getpid()));
  fs::remove_all(g_root);
  webview_test::install_fake_browser(g_root);
  shell::gtk::mark_main_thread();
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Kept in a variable so the folder can be removed before returning.
  int rc = RUN_ALL_TESTS();
  fs::remove_all(g_root);
  return rc;
}
