// The StatusNotifierItem and dbusmenu layer against a test watcher and a host-like client on the
// private session bus.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bus_peers.hpp"
#include "shell/sni/main_thread.hpp"
#include "shell/sni/menu.hpp"
#include "shell/sni/status_notifier_item.hpp"

namespace {

using namespace tray_test;
using shell::sni::Menu;
using shell::sni::MenuItem;
using shell::sni::StatusNotifierItem;

constexpr const char* kPath = "/StatusNotifierItem";
constexpr const char* kIface = "org.kde.StatusNotifierItem";

// The handlers made by make_item keep a reference to this log, so each test declares it before the
// item and thereby destroys it after the item.
struct Calls {
  std::vector<std::string> log;  // "Activate 5 7", "Scroll 3 vertical" …
};

shell::sni::ItemProperties sample_properties() {
  shell::sni::ItemProperties p;
  p.id = "tray";
  p.title = "Orbel";
  p.tooltip = "Orbel";
  // Two pixels: opaque red, half-transparent blue.
  auto pixmap =
      shell::sni::pixmap_from_rgba(2, 1, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128});
  p.icon = pixmap.value();
  p.menu_path = "/MenuBar";
  return p;
}

// Wires each handler to append one line to the log, so a test can compare calls, arguments and
// order in a single check.
std::unique_ptr<StatusNotifierItem> make_item(Calls& calls) {
  shell::sni::ItemHandlers h;
  h.activate = [&](int x, int y) {
    calls.log.push_back("Activate " + std::to_string(x) + " " + std::to_string(y));
  };
  h.secondary_activate = [&](int x, int y) {
    calls.log.push_back("SecondaryActivate " + std::to_string(x) + " " + std::to_string(y));
  };
  h.context_menu = [&](int x, int y) {
    calls.log.push_back("ContextMenu " + std::to_string(x) + " " + std::to_string(y));
  };
  h.scroll = [&](int d, const std::string& o) {
    calls.log.push_back("Scroll " + std::to_string(d) + " " + o);
  };
  auto item = StatusNotifierItem::create(sample_properties(), std::move(h));
  // EXPECT is used because ASSERT needs a function returning void; on failure the null result
  // stops the test at its own ASSERT_TRUE(item).
  EXPECT_TRUE(item.ok()) << (item.ok() ? "" : item.error().text);
  return item.ok() ? std::move(item).value() : nullptr;
}

TEST(StatusNotifierItem, RegistersWithAWatcherThatIsAlreadyThere) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.wait_owned());
  Calls calls;
  auto item = make_item(calls);
  ASSERT_TRUE(item);
  // With position 0, rfind can match only at the start, so a result of 0 means the name has this
  // prefix: for process 4242, org.kde.StatusNotifierItem-4242-.
  EXPECT_EQ(
      item->bus_name().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0),
      0u);
  ASSERT_TRUE(pump_until([&] { return !watcher.registrations().empty(); }));
  Client client;
  // The watcher sees the sender as a unique name, while the item registers its well-known name;
  // asking the bus for the owner ties the two together.
  auto owner = client.name_owner(item->bus_name());
  ASSERT_TRUE(owner);
  EXPECT_EQ(watcher.registrations()[0].service, item->bus_name());
  EXPECT_EQ(watcher.registrations()[0].sender, *owner);
}

TEST(StatusNotifierItem, RegistersWhenAWatcherComesLaterAndAgainAfterItRestarts) {
  Calls calls;
  auto item = make_item(calls);
  ASSERT_TRUE(item);
  Client client;
  // The item runs on without a watcher: its name is on the bus, serving its properties.
  ASSERT_TRUE(pump_until([&] { return client.name_owner(item->bus_name()).has_value(); }));
  auto id = client.get(item->bus_name(), kPath, kIface, "Id");
  ASSERT_TRUE(id);
  EXPECT_STREQ(g_variant_get_string(id.get(), nullptr), "tray");

  auto watcher = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return watcher->registrations().size() == 1; }));
  EXPECT_EQ(watcher->registrations()[0].service, item->bus_name());

  watcher.reset();  // the watcher stops and a new one takes the name
  // The old watcher is gone before this one asks for the name, and this one starts with an empty
  // list, so size 1 can only come from a fresh registration.
  auto again = std::make_unique<TestWatcher>();
  ASSERT_TRUE(pump_until([&] { return again->registrations().size() == 1; }));
  EXPECT_EQ(again->registrations()[0].service, item->bus_name());
  EXPECT_EQ(again->registrations()[0].sender, *client.name_owner(item->bus_name()));
}

TEST(StatusNotifierItem, ServesItsProperties) {
  Calls calls;
  auto item = make_item(calls);
  ASSERT_TRUE(item);
  Client client;
  ASSERT_TRUE(pump_until([&] { return client.name_owner(item->bus_name()).has_value(); }));
  auto all = client.get_all(item->bus_name(), kPath, kIface);
  // A missing property gives "?", so the comparison fails with a readable value instead of reading
  // a null variant.
  auto text = [&](const char* name) {
    return all.count(name) ? std::string(g_variant_get_string(all[name].get(), nullptr)) : "?";
  };
  EXPECT_EQ(text("Id"), "tray");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Title"), "Orbel");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Menu"), "/MenuBar");
  ASSERT_TRUE(all.count("ItemIsMenu"));
  EXPECT_FALSE(g_variant_get_boolean(all["ItemIsMenu"].get()));
  ASSERT_TRUE(all.count("WindowId"));
  EXPECT_EQ(g_variant_get_int32(all["WindowId"].get()), 0);

  ASSERT_TRUE(all.count("ToolTip"));
  const gchar *icon_name = nullptr, *title = nullptr, *description = nullptr;
  GVariantIter* pixmaps = nullptr;
  // The tooltip holds icon name, pixmaps, title and description, in that order. The strings are
  // borrowed from the map's value, but the iterator is allocated and must be freed.
  g_variant_get(all["ToolTip"].get(), "(&sa(iiay)&s&s)", &icon_name, &pixmaps, &title,
                &description);
  EXPECT_STREQ(title, "Orbel");
  EXPECT_STREQ(description, "");
  g_variant_iter_free(pixmaps);

  ASSERT_TRUE(all.count("IconPixmap"));
  GVariant* images = all["IconPixmap"].get();
  ASSERT_EQ(g_variant_n_children(images), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  Variant first(g_variant_get_child_value(images, 0));
  // The @ay format takes the byte array as one variant with its own reference, which owned_bytes
  // releases; data points into it and stays valid as long.
  g_variant_get(first.get(), "(ii@ay)", &w, &h, &bytes);
  Variant owned_bytes(bytes);
  gsize n = 0;
  // The 2 by 1 image takes 2 * 1 * 4 = 8 bytes. Each pixel changes from RGBA to ARGB: red
  // 255,0,0,255 becomes 255,255,0,0 and blue 0,0,255,128 becomes 128,0,0,255, so colours are not
  // multiplied by alpha.
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // ARGB32 in network byte order.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
}

TEST(StatusNotifierItem, MethodsReachTheirHandlersInOrder) {
  Calls calls;
  auto item = make_item(calls);
  ASSERT_TRUE(item);
  Client client;
  const auto dest = item->bus_name();
  ASSERT_TRUE(pump_until([&] { return client.name_owner(dest).has_value(); }));
  // Each call waits for its reply before the next is sent. The log is then compared with no
  // further waiting, so the test also needs a handler to have run by the time its reply arrives.
  ASSERT_TRUE(client.call(dest, kPath, kIface, "SecondaryActivate", g_variant_new("(ii)", 1, 2)));
  ASSERT_TRUE(client.call(dest, kPath, kIface, "ContextMenu", g_variant_new("(ii)", 3, 4)));
  ASSERT_TRUE(client.call(dest, kPath, kIface, "Scroll", g_variant_new("(is)", -2, "vertical")));
  ASSERT_TRUE(client.call(dest, kPath, kIface, "Activate", g_variant_new("(ii)", 5, 7)));
  EXPECT_EQ(calls.log, (std::vector<std::string>{"SecondaryActivate 1 2", "ContextMenu 3 4",
                                                 "Scroll -2 vertical", "Activate 5 7"}));
  std::string error;
  // Activate takes two integers; a string argument has to come back as a D-Bus error, which call
  // reports as null with the text.
  EXPECT_FALSE(client.call(dest, kPath, kIface, "Activate", g_variant_new("(s)", "x"), &error));
  EXPECT_FALSE(error.empty());
}

TEST(StatusNotifierItem, ChangesAreServedAndSignalled) {
  Calls calls;
  auto item = make_item(calls);
  ASSERT_TRUE(item);
  Client client;
  const auto dest = item->bus_name();
  ASSERT_TRUE(pump_until([&] { return client.name_owner(dest).has_value(); }));
  const auto owner = *client.name_owner(dest);
  for (const char* s : {"NewToolTip", "NewTitle", "NewIcon", "NewStatus"})
    client.watch_signal(owner, kIface, s);

  ASSERT_TRUE(item->set_tooltip("Orbel — checking for updates…").ok());
  // The signal is awaited first, so the property read that follows checks the value served after
  // the change was announced.
  ASSERT_TRUE(pump_until([&] { return client.signal_count("NewToolTip") == 1; }));
  auto tooltip = client.get(dest, kPath, kIface, "ToolTip");
  ASSERT_TRUE(tooltip);
  Variant title(g_variant_get_child_value(tooltip.get(), 2));
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Orbel — checking for updates…");

  ASSERT_TRUE(item->set_title("Orbel 2").ok());
  ASSERT_TRUE(pump_until([&] { return client.signal_count("NewTitle") == 1; }));
  ASSERT_TRUE(item->set_status("Passive").ok());
  ASSERT_TRUE(pump_until([&] { return client.signal_count("NewStatus") == 1; }));
  const gchar* status = nullptr;
  // The string is borrowed from the stored signal, which stays put as nothing iterates the main
  // context before the comparison.
  g_variant_get(client.last_signal_args("NewStatus"), "(&s)", &status);
  EXPECT_STREQ(status, "Passive");
  auto pixmap = shell::sni::pixmap_from_rgba(1, 1, std::vector<std::uint8_t>{1, 2, 3, 4});
  ASSERT_TRUE(item->set_icon(pixmap.value()).ok());
  ASSERT_TRUE(pump_until([&] { return client.signal_count("NewIcon") == 1; }));
  auto icon = client.get(dest, kPath, kIface, "IconPixmap");
  ASSERT_TRUE(icon);
  EXPECT_EQ(g_variant_n_children(icon.get()), 1u);
  auto all = client.get_all(dest, kPath, kIface);
  EXPECT_STREQ(g_variant_get_string(all["Title"].get(), nullptr), "Orbel 2");
  EXPECT_STREQ(g_variant_get_string(all["Status"].get(), nullptr), "Passive");
}

// Members are destroyed in reverse order, so the menu goes before activated, which its handler
// writes to through this. The client has a separate connection, so its requests to the menu travel
// over the bus.
struct MenuFixture : ::testing::Test {
  std::vector<std::string> activated;
  std::shared_ptr<MenuItem> open, sep, off, quit;
  std::unique_ptr<Menu> menu;
  Client client;
  std::string owner;

  void SetUp() override {
    open = MenuItem::create("open", "Open Orbel", true).value();
    sep = MenuItem::create_separator().value();
    off = MenuItem::create("off", "Not_now", false).value();
    quit = MenuItem::create("quit", "Quit Orbel", true).value();
    auto made = Menu::create("/MenuBar", {open, sep, off, quit});
    ASSERT_TRUE(made.ok());
    menu = std::move(made).value();
    menu->set_on_activated([this](const std::string& id) { activated.push_back(id); });
    // g_bus_get_sync returns the process-wide shared connection, and the tests address the menu by
    // its unique name. That string belongs to the connection, so it is copied into owner before
    // the reference is dropped.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    owner = g_dbus_connection_get_unique_name(bus);
    g_object_unref(bus);
  }
};

TEST_F(MenuFixture, LayoutCarriesTheEntriesInOrder) {
  auto layout = wait_layout(client, owner, "/MenuBar");
  ASSERT_EQ(layout.size(), 4u);
  EXPECT_EQ(layout[0].label, "Open Orbel");
  EXPECT_EQ(layout[0].type, "");
  EXPECT_TRUE(layout[0].enabled);
  EXPECT_EQ(layout[0].id, open->dbus_id());
  EXPECT_EQ(layout[1].type, "separator");
  EXPECT_EQ(layout[2].label, "Not__now");  // shown as "Not_now": the underscore is no access key
  EXPECT_FALSE(layout[2].enabled);
  EXPECT_EQ(layout[3].label, "Quit Orbel");
  EXPECT_EQ(layout[3].id, quit->dbus_id());
}

TEST_F(MenuFixture, ClicksReachTheHandlerByStringIdAndDisabledItemsAreIgnored) {
  ASSERT_FALSE(wait_layout(client, owner, "/MenuBar").empty());
  // The click on quit is the sentinel: once it has arrived, the earlier clicks on off and the
  // separator would have arrived too. Finding just "quit" in the list shows that both were
  // ignored, although their calls were answered.
  ASSERT_TRUE(click(client, owner, "/MenuBar", off->dbus_id()));
  ASSERT_TRUE(click(client, owner, "/MenuBar", sep->dbus_id()));
  ASSERT_TRUE(click(client, owner, "/MenuBar", quit->dbus_id()));
  ASSERT_TRUE(pump_until([&] { return !activated.empty(); }));
  EXPECT_EQ(activated, (std::vector<std::string>{"quit"}));

  // Enabled at run time, the item takes clicks.
  ASSERT_TRUE(off->set_enabled(true).ok());
  ASSERT_TRUE(click(client, owner, "/MenuBar", off->dbus_id()));
  ASSERT_TRUE(pump_until([&] { return activated.size() == 2; }));
  EXPECT_EQ(activated[1], "off");
}

TEST_F(MenuFixture, RelabelAndEnableReachTheClient) {
  ASSERT_FALSE(wait_layout(client, owner, "/MenuBar").empty());
  // Subscribed before the changes, so that their signal is counted.
  client.watch_signal(owner, "com.canonical.dbusmenu", "ItemsPropertiesUpdated");
  ASSERT_TRUE(off->set_label("Restart to update (0.5.0)").ok());
  ASSERT_TRUE(off->set_enabled(true).ok());
  // The layout is fetched again on each pass, since label, enabled state and signal may become
  // visible at different times; the size is checked before layout[2] because a failed read gives
  // an empty list.
  ASSERT_TRUE(pump_until([&] {
    auto layout = read_layout(client, owner, "/MenuBar");
    // The server batches its change signal on an idle, so it may follow the new layout.
    return layout.size() == 4 && layout[2].label == "Restart to update (0.5.0)" &&
           layout[2].enabled && client.signal_count("ItemsPropertiesUpdated") >= 1;
  }));
  EXPECT_EQ(off->label(), "Restart to update (0.5.0)");
  EXPECT_FALSE(sep->set_label("x").ok());
}

TEST(MainThread, RunsJobsOnTheMainThreadAndReturnsAfterThem) {
  shell::sni::MainThread main;
  const auto main_id = std::this_thread::get_id();
  bool here = false;
  // Called from the main thread, the job has to be done when run returns, as the flag is read
  // right after it.
  EXPECT_TRUE(main.run([&] { here = std::this_thread::get_id() == main_id; }));
  EXPECT_TRUE(here);

  // Polled while the worker still runs, so it must be atomic. The plain variables below are read
  // by the main thread only after join, which orders the worker's writes before those reads.
  std::atomic<bool> worker_done{false};
  std::thread::id ran_on;
  bool seen_after_return = false;
  std::thread worker([&] {
    int value = 0;
    bool ok = main.run([&] {
      ran_on = std::this_thread::get_id();
      value = 42;
    });
    seen_after_return = ok && value == 42;
    worker_done = true;
  });
  // The main thread has to keep iterating its context for the worker's job to run; joining first
  // would leave both threads waiting for each other.
  EXPECT_TRUE(pump_until([&] { return worker_done.load(); }));
  worker.join();
  EXPECT_EQ(ran_on, main_id);
  EXPECT_TRUE(seen_after_return);
  // An exception escaping the job is reported as a failed hand-over.
  EXPECT_FALSE(main.run([] { throw std::runtime_error("boom"); }));
}

}  // namespace
