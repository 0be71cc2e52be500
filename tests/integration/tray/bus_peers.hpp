#pragma once
// Test peers on the private session bus: a StatusNotifierWatcher that records who registered, and
// a client on a connection of its own that calls the item and the menu like a notification host.
// Everything runs on the test's main thread, which also serves the item under test: the peers
// call asynchronously and iterate the default main context until the answer or a deadline.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.hpp"

namespace tray_test {

using namespace std::chrono_literals;

inline void unref_object(gpointer p) { g_object_unref(p); }
using Variant = core::Owned<GVariant, g_variant_unref>;
using Connection = core::Owned<GDBusConnection, unref_object>;

// Iterates the default main context until `done` holds or `timeout` passes.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Wakes the blocking iteration up so that the deadline is checked.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

// That something did NOT happen is shown by a sentinel: a later request of the same kind whose
// effect is awaited; the effects arrive in request order.

// A private connection to the session bus.
Connection open_connection();

struct Registration {
  std::string sender;
  std::string service;
};

class TestWatcher {
 public:
  TestWatcher();
  ~TestWatcher();
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  // Waits until the watcher owns org.kde.StatusNotifierWatcher.
  bool wait_owned();
  const std::vector<Registration>& registrations() const { return m_registrations; }
  GDBusConnection* connection() const { return m_connection.get(); }

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data);
  Connection m_connection;
  GDBusNodeInfo* m_node = nullptr;
  guint m_object = 0;
  guint m_owner = 0;
  bool m_owned = false;
  std::vector<Registration> m_registrations;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  GDBusConnection* connection() const { return m_connection.get(); }

  // Calls a method and waits for the answer, or null with `error` set.
  Variant call(const std::string& dest, const std::string& path, const std::string& iface,
               const std::string& method, GVariant* params, std::string* error = nullptr);
  // The same from a thread other than the main one: blocks without touching the main context.
  Variant call_sync(const std::string& dest, const std::string& path, const std::string& iface,
                    const std::string& method, GVariant* params);
  std::optional<std::string> name_owner(const std::string& name);
  // org.freedesktop.DBus.Properties.GetAll: name → value.
  std::map<std::string, Variant> get_all(const std::string& dest, const std::string& path,
                                         const std::string& iface);
  Variant get(const std::string& dest, const std::string& path, const std::string& iface,
              const std::string& property);

  // Counts the signals `member` of `iface` sent by `sender`.
  void watch_signal(const std::string& sender, const std::string& iface, const std::string& member);
  int signal_count(const std::string& member) const;
  // The arguments of the last such signal, or null.
  GVariant* last_signal_args(const std::string& member) const;

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* member, GVariant* params, gpointer data);
  Connection m_connection;
  std::vector<guint> m_subscriptions;
  std::map<std::string, int> m_counts;
  std::map<std::string, Variant> m_last;
};

// One entry of a dbusmenu layout, as a client reads it.
struct LayoutEntry {
  int id = 0;
  std::string type;   // "" for a standard item
  std::string label;  // as sent, access-key marks included
  bool enabled = true;
};
// GetLayout(0, -1, []) of the menu at `path`: the root's children, in order. Empty on failure.
std::vector<LayoutEntry> read_layout(Client& client, const std::string& dest,
                                     const std::string& path);
// GetLayout from a thread other than the main one.
std::vector<LayoutEntry> read_layout_sync(Client& client, const std::string& dest,
                                          const std::string& path);
// Waits until the menu answers GetLayout with at least one entry.
std::vector<LayoutEntry> wait_layout(Client& client, const std::string& dest,
                                     const std::string& path);
// Sends Event(id, "clicked", <int32 0>, 0).
bool click(Client& client, const std::string& dest, const std::string& path, int id);

}  // namespace tray_test
