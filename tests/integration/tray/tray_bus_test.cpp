// The tray as setup builds it, on the private session bus: the real StatusNotifierItem host, a
// test watcher, and a client that reads and clicks like a notification area. Window requests are
// recorded (window_recorder.cpp stands in for the GTK window).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../../unit/tray/test_app.hpp"
#include "../../unit/tray/window_recorder.hpp"
#include "bus_peers.hpp"
#include "config/app_context.hpp"
#include "core/quitting.hpp"
#include "shell/tray.hpp"

namespace {

using namespace tray_test;

// Drives the tray made by shell::build_tray from the far side of the bus and checks its published
// properties, its menu, what clicks cause and how changes made on a worker thread arrive. The
// fixture builds the tray, then starts the watcher, then keeps the registration's sender and
// service and the menu layout for the tests. Effects are read back from the bus, from
// window_recorder() or from the app's port. The main thread waits in pump_until, so events keep
// being served while a worker is outstanding.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

config::Icon program_icon() {
  auto icon = config::decode_png(config::embedded_icon_png());
  // Throws because ASSERT_ macros can only be used in functions that return void.
  if (!icon) throw std::runtime_error("the program icon does not decode");
  return *icon;
}

std::string tooltip_title(GVariant* tooltip) {
  // ToolTip is a tuple of icon name, pixmaps, title and description, so the title is child 2.
  Variant title(g_variant_get_child_value(tooltip, 2));
  return g_variant_get_string(title.get(), nullptr);
}

// A tray built by setup, registered with a watcher; `owner` is the item's unique bus name. The
// watcher starts after the build, which has dropped the tray of the test before.
struct TrayOnBus : ::testing::Test {
  // Held by pointer so that SetUp can start it after the build instead of together with the
  // fixture.
  std::unique_ptr<TestWatcher> watcher;
  TestApp t;
  Client client;
  std::string owner;
  std::string service;
  std::vector<LayoutEntry> layout;

  void SetUp() override {
    auto built = shell::build_tray(t.app, program_icon());
    ASSERT_TRUE(built.ok()) << built.error().text;
    watcher = std::make_unique<TestWatcher>();
    ASSERT_TRUE(pump_until([&] { return !watcher->registrations().empty(); }));
    // A second registration would make it unclear which item entry 0 describes.
    ASSERT_EQ(watcher->registrations().size(), 1u);
    owner = watcher->registrations()[0].sender;
    service = watcher->registrations()[0].service;
    layout = wait_layout(client, owner, kMenuPath);
    // Separators count too. Tests index the layout directly, so a shorter one has to stop them
    // here.
    ASSERT_EQ(layout.size(), 7u);
    window_recorder().take();
  }

  int id_of(const std::string& label) {
    for (const auto& e : layout)
      if (e.label == label) return e.id;
    ADD_FAILURE() << "no entry " << label;
    return -1;
  }
};

TEST_F(TrayOnBus, IconCarriesIdTooltipAndTheProgramIcon) {
  auto all = client.get_all(service, kItemPath, kItemIface);
  // Looked up with count first, since operator[] on a missing key would insert an empty value and
  // pass it to GLib.
  ASSERT_TRUE(all.count("Id") && all.count("ToolTip") && all.count("IconPixmap"));
  EXPECT_STREQ(g_variant_get_string(all["Id"].get(), nullptr), "tray");
  EXPECT_EQ(tooltip_title(all["ToolTip"].get()), "Orbel");
  EXPECT_FALSE(g_variant_get_boolean(all["ItemIsMenu"].get()));
  EXPECT_STREQ(g_variant_get_string(all["Menu"].get(), nullptr), kMenuPath);

  const auto icon = program_icon();
  Variant first(g_variant_get_child_value(all["IconPixmap"].get(), 0));
  gint32 w = 0, h = 0;
  GVariant* raw = nullptr;
  // The @ hands over the pixel array as a GVariant with its own reference, which `bytes` then
  // holds.
  g_variant_get(first.get(), "(ii@ay)", &w, &h, &raw);
  Variant bytes(raw);
  gsize n = 0;
  auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes.get(), &n, 1));
  ASSERT_EQ(w, icon.width);
  ASSERT_EQ(h, icon.height);
  ASSERT_EQ(n, icon.rgba.size());
  // The bus format is ARGB while the decoded icon is RGBA: a pixel stored as 10 20 30 255 must
  // arrive as 255 10 20 30.
  for (std::size_t i = 0; i < n; i += 4) {
    ASSERT_EQ(argb[i], icon.rgba[i + 3]) << i;
    ASSERT_EQ(argb[i + 1], icon.rgba[i]) << i;
    ASSERT_EQ(argb[i + 2], icon.rgba[i + 1]) << i;
    ASSERT_EQ(argb[i + 3], icon.rgba[i + 2]) << i;
  }
}

TEST_F(TrayOnBus, MenuHasTheSevenEntriesInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", "Open Orbel"},        {"", "Reload"},    {"", "Open in browser"}, {"separator", ""},
      {"", "Check for updates"}, {"separator", ""}, {"", "Quit Orbel"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(layout[i].type, expected[i].first) << i;
    EXPECT_EQ(layout[i].label, expected[i].second) << i;
    EXPECT_TRUE(layout[i].enabled) << i;
  }
}

TEST_F(TrayOnBus, ClicksReachTheMenuHandler) {
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Open Orbel")));
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Reload")));
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Open in browser")));
  std::vector<std::string> calls;
  // take() empties the recorder, so the batches are joined. Three clicks give four calls, because
  // Reload both reloads and shows.
  ASSERT_TRUE(pump_until([&] {
    auto more = window_recorder().take();
    calls.insert(calls.end(), more.begin(), more.end());
    return calls.size() >= 4;
  }));
  EXPECT_EQ(calls,
            (std::vector<std::string>{"show", "reload", "show",
                                      "open " + std::string(config::service_url()) + "/me"}));

  // Quit goes to the app's port, not to the window, and comes last because it sets the quitting
  // flag.
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Quit Orbel")));
  ASSERT_TRUE(pump_until([&] { return !recorded_calls(*t.port).empty(); }));
  EXPECT_EQ(recorded_calls(*t.port), (std::vector<std::string>{"exit 0"}));
  EXPECT_TRUE(core::is_quitting());
}

TEST_F(TrayOnBus, OnlyActivateShowsTheWindow) {
  ASSERT_TRUE(client.call(service, kItemPath, kItemIface, "SecondaryActivate",
                          g_variant_new("(ii)", 1, 1)));
  ASSERT_TRUE(
      client.call(service, kItemPath, kItemIface, "ContextMenu", g_variant_new("(ii)", 1, 1)));
  ASSERT_TRUE(
      client.call(service, kItemPath, kItemIface, "Scroll", g_variant_new("(is)", 1, "vertical")));
  ASSERT_TRUE(client.call(service, kItemPath, kItemIface, "Activate", g_variant_new("(ii)", 5, 5)));
  // The handlers run in call order, so anything the first three did is recorded by now.
  EXPECT_EQ(window_recorder().take(), (std::vector<std::string>{"show"}));
}

TEST_F(TrayOnBus, RefreshFromATaskRelabelsUpdateBeforeItReturns) {
  // Subscribed before the change, or the signal could pass unheard.
  client.watch_signal(owner, "com.canonical.dbusmenu", "ItemsPropertiesUpdated");
  Client worker_client;
  std::atomic<bool> done{false};
  std::vector<LayoutEntry> seen_on_return;
  std::thread worker([&] {
    shell::refresh_update_item(t.app, "0.5.0");
    // Read on the same thread straight after the call, so a relabelling that was only queued could
    // still show the old text.
    seen_on_return = read_layout_sync(worker_client, owner, kMenuPath);
    done = true;
  });
  const bool finished = pump_until([&] { return done.load(); });
  // Joined before any ASSERT: leaving with a joinable thread would end the process, and the worker
  // writes to locals of this test.
  worker.join();
  ASSERT_TRUE(finished);
  ASSERT_EQ(seen_on_return.size(), 7u);
  EXPECT_EQ(seen_on_return[4].label, "Restart to update (0.5.0)");
  EXPECT_TRUE(seen_on_return[4].enabled);
  // The id stays, so a client holding the older layout can still click the entry.
  EXPECT_EQ(seen_on_return[4].id, layout[4].id);
  ASSERT_TRUE(pump_until([&] { return client.signal_count("ItemsPropertiesUpdated") >= 1; }));

  // The relabelled item still answers to "update" (a staged update installs through it).
  window_recorder().take();
  ASSERT_TRUE(click(client, owner, kMenuPath, layout[4].id));
  // Open serves as a marker: once its show is recorded the update click has been handled too, and
  // the single entry means that click asked nothing of the window.
  ASSERT_TRUE(click(client, owner, kMenuPath, id_of("Open Orbel")));
  ASSERT_TRUE(pump_until([&] { return !window_recorder().calls.empty(); }));
  EXPECT_EQ(window_recorder().take(), (std::vector<std::string>{"show"}));
}

TEST_F(TrayOnBus, TooltipFromATaskIsAppliedBeforeTheCallerReturns) {
  client.watch_signal(owner, kItemIface, "NewToolTip");
  Client worker_client;
  std::atomic<bool> done{false};
  std::string seen_on_return;
  std::thread worker([&] {
    shell::set_tray_tooltip("Orbel — checking for updates…");
    auto reply = worker_client.call_sync(service, kItemPath, "org.freedesktop.DBus.Properties",
                                         "Get", g_variant_new("(ss)", kItemIface, "ToolTip"));
    if (reply) {
      GVariant* value = nullptr;
      // Properties.Get wraps its answer in a variant, which has to be opened before the tooltip
      // tuple can be read.
      g_variant_get(reply.get(), "(v)", &value);
      Variant owned(value);
      seen_on_return = tooltip_title(value);
    }
    done = true;
  });
  const bool finished = pump_until([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(seen_on_return, "Orbel — checking for updates…");
  EXPECT_TRUE(pump_until([&] { return client.signal_count("NewToolTip") == 1; }));
}

TEST(TrayWithoutWatcher, BuildsAndRegistersWhenAWatcherArrives) {
  TestApp t;
  auto built = shell::build_tray(t.app, program_icon());
  ASSERT_TRUE(built.ok());
  Client client;
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid());
  TestWatcher watcher;
  ASSERT_TRUE(pump_until([&] { return !watcher.registrations().empty(); }));
  // rfind with position 0 is a prefix test: process 4242 must register a name that starts with
  // org.kde.StatusNotifierItem-4242-.
  EXPECT_EQ(watcher.registrations()[0].service.rfind(name + "-", 0), 0u);
  auto id = client.get(watcher.registrations()[0].service, kItemPath, kItemIface, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "tray");
}

}  // namespace
