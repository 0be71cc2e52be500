/*
 * Implements the two D-Bus peers of the tray tests: one plays the watcher and notes registrations,
 * the other calls methods and counts signals. Each peer opens its own bus connection, so its
 * traffic crosses the bus under its own unique name. Replies, signals and name changes are
 * delivered by the default main context, so waiting means iterating that context; the _sync
 * variants block the calling thread instead. The layout helpers at the end turn a GetLayout reply
 * into a flat list of entries.
 */
#include "bus_peers.hpp"

#include <stdexcept>

namespace tray_test {
namespace {

// GDBus checks incoming calls and property reads against this description before the handlers run,
// so on_method can rely on one string argument and the property getter on these three names.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s"/>
    </signal>
  </interface>
</node>)xml";

struct CallState {
  bool done = false;
  Variant reply;
  std::string error;
};

}  // namespace

Connection open_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    std::string text = error ? error->message : "no session bus";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  // g_bus_get_sync would hand out the connection shared by the whole process; connecting by
  // address gives a separate one. MESSAGE_BUS_CONNECTION makes GDBus say Hello to the bus, which
  // assigns the unique name.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!c) {
    std::string text = error ? error->message : "cannot connect";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  return Connection(c);
}

TestWatcher::TestWatcher() : m_connection(open_connection()) {
  m_node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &TestWatcher::on_method,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
         GError**, gpointer data) -> GVariant* {
        auto* self = static_cast<TestWatcher*>(data);
        const std::string name = property;
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        // Of the three declared properties only RegisteredStatusNotifierItems is left here; with
        // no registrations the typed builder still yields a valid empty array.
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (const auto& r : self->m_registrations)
          g_variant_builder_add(&b, "s", r.service.c_str());
        return g_variant_builder_end(&b);
      },
      nullptr,
      {}};
  // The object is exported before the name is requested, so a peer that reacts to the name
  // appearing already finds it.
  m_object =
      g_dbus_connection_register_object(m_connection.get(), "/StatusNotifierWatcher",
                                        m_node->interfaces[0], &vtable, this, nullptr, nullptr);
  // Both callbacks come from the main context, so m_owned is still false when the constructor
  // returns and changes only while something iterates the context, as wait_owned does.
  m_owner = g_bus_own_name_on_connection(
      m_connection.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<TestWatcher*>(data)->m_owned = true;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<TestWatcher*>(data)->m_owned = false;
      },
      this, nullptr);
}

TestWatcher::~TestWatcher() {
  g_bus_unown_name(m_owner);
  g_dbus_connection_unregister_object(m_connection.get(), m_object);
  g_dbus_node_info_unref(m_node);
  // Closing the connection releases the name at once, as a watcher that stops would.
  g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
}

bool TestWatcher::wait_owned() {
  return pump_until([this] { return m_owned; });
}

void TestWatcher::on_method(GDBusConnection* connection, const gchar* sender, const gchar*,
                            const gchar*, const gchar* method, GVariant* params,
                            GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TestWatcher*>(data);
  const gchar* service = "";
  g_variant_get(params, "(&s)", &service);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    self->m_registrations.push_back({sender ? sender : "", service});
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
  }
  // A null value sends an empty reply, which fits both methods as neither has an out argument.
  // RegisterStatusNotifierHost comes straight here without being recorded.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

Client::Client() : m_connection(open_connection()) {}

Client::~Client() {
  for (guint id : m_subscriptions) g_dbus_connection_signal_unsubscribe(m_connection.get(), id);
  g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
}

// Handlers of the item under test, watcher callbacks and signals can run before this returns,
// because the wait iterates the main context. A floating params is consumed by the call. The null
// reply type accepts whatever shape comes back, leaving the caller to unpack it.
Variant Client::call(const std::string& dest, const std::string& path, const std::string& iface,
                     const std::string& method, GVariant* params, std::string* error) {
  auto* state = new CallState;
  g_dbus_connection_call(
      m_connection.get(), dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), params,
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<CallState*>(data);
        GError* e = nullptr;
        state->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e));
        if (e) {
          state->error = e->message;
          g_error_free(e);
        }
        state->done = true;
      },
      state);
  // The call has a 5 s timeout of its own, so the callback always comes and frees the state.
  pump_until([state] { return state->done; }, 10000ms);
  Variant reply;
  if (state->done) {
    reply = std::move(state->reply);
    if (error) *error = state->error;
    delete state;
  } else if (error) {
    *error = "no answer";
  }
  return reply;
}

// On the main thread this would block the very loop that serves the item and the menu, and the
// call would end in its 5 s timeout. Failures give null with no error text.
Variant Client::call_sync(const std::string& dest, const std::string& path,
                          const std::string& iface, const std::string& method, GVariant* params) {
  return Variant(g_dbus_connection_call_sync(m_connection.get(), dest.c_str(), path.c_str(),
                                             iface.c_str(), method.c_str(), params, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

std::optional<std::string> Client::name_owner(const std::string& name) {
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", name.c_str()));
  // The bus answers GetNameOwner with an error while nobody owns the name, which shows up here as
  // no value; a timeout looks the same.
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return std::string(owner);
}

std::map<std::string, Variant> Client::get_all(const std::string& dest, const std::string& path,
                                               const std::string& iface) {
  std::map<std::string, Variant> out;
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                    g_variant_new("(s)", iface.c_str()));
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a{sv})", &iter);
  const gchar* key = nullptr;
  // The v in the format unwraps the variant and hands over a reference, which the Variant in the
  // map takes; the key is only borrowed and is copied by out[key].
  GVariant* value = nullptr;
  while (g_variant_iter_next(iter, "{&sv}", &key, &value)) out[key] = Variant(value);
  g_variant_iter_free(iter);
  return out;
}

Variant Client::get(const std::string& dest, const std::string& path, const std::string& iface,
                    const std::string& property) {
  auto reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", iface.c_str(), property.c_str()));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

void Client::watch_signal(const std::string& sender, const std::string& iface,
                          const std::string& member) {
  m_subscriptions.push_back(g_dbus_connection_signal_subscribe(
      m_connection.get(), sender.c_str(), iface.c_str(), member.c_str(), nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Client::on_signal, this, nullptr));
}

void Client::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* member, GVariant* params, gpointer data) {
  auto* self = static_cast<Client*>(data);
  // Counts are keyed by member alone, so signals of the same name from two watched interfaces
  // would add up. The stored params need a reference of their own to outlive this callback.
  self->m_counts[member]++;
  self->m_last[member] = Variant(params ? g_variant_ref(params) : nullptr);
}

int Client::signal_count(const std::string& member) const {
  auto it = m_counts.find(member);
  return it == m_counts.end() ? 0 : it->second;
}

// The pointer is borrowed from m_last: the next signal with this name replaces the stored value,
// so use it before iterating the main context again.
GVariant* Client::last_signal_args(const std::string& member) const {
  auto it = m_last.find(member);
  return it == m_last.end() ? nullptr : it->second.get();
}

namespace {

GVariant* layout_request() {
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  return g_variant_new("(iias)", 0, -1, &names);
}

// Reads the root's direct children and goes no deeper. Index 0 of the reply is a revision, which
// is skipped; index 1 is the root node. A root (0, {…}, [v1, v2]) gives two entries in that order,
// a null reply gives none.
std::vector<LayoutEntry> parse_layout(const Variant& reply) {
  std::vector<LayoutEntry> out;
  if (!reply) return out;
  Variant root(g_variant_get_child_value(reply.get(), 1));     // (ia{sv}av)
  Variant children(g_variant_get_child_value(root.get(), 2));  // av
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    LayoutEntry e;
    Variant props;
    {
      Variant id(g_variant_get_child_value(child.get(), 0));
      e.id = g_variant_get_int32(id.get());
      props.reset(g_variant_get_child_value(child.get(), 1));
    }
    // The string points into props and is copied at once. A failed lookup leaves the entry's
    // default, so an entry without properties reads as a standard, enabled item with an empty
    // label.
    const gchar* text = nullptr;
    if (g_variant_lookup(props.get(), "type", "&s", &text)) e.type = text;
    if (g_variant_lookup(props.get(), "label", "&s", &text)) e.label = text;
    // The b format writes a gboolean, which is an int, so a C++ bool must not be passed.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props.get(), "enabled", "b", &enabled)) e.enabled = enabled;
    out.push_back(e);
  }
  return out;
}

}  // namespace

std::vector<LayoutEntry> read_layout(Client& client, const std::string& dest,
                                     const std::string& path) {
  return parse_layout(
      client.call(dest, path, "com.canonical.dbusmenu", "GetLayout", layout_request()));
}

std::vector<LayoutEntry> read_layout_sync(Client& client, const std::string& dest,
                                          const std::string& path) {
  return parse_layout(
      client.call_sync(dest, path, "com.canonical.dbusmenu", "GetLayout", layout_request()));
}

// Each attempt is a full call with its own nested wait, and the outer 5 s deadline is checked only
// between attempts, so a slow answer can make this run longer. An error and an empty menu both
// lead to another try.
std::vector<LayoutEntry> wait_layout(Client& client, const std::string& dest,
                                     const std::string& path) {
  std::vector<LayoutEntry> layout;
  pump_until([&] {
    layout = read_layout(client, dest, path);
    return !layout.empty();
  });
  return layout;
}

// True means that the menu answered the call, not that an entry was activated.
bool click(Client& client, const std::string& dest, const std::string& path, int id) {
  std::string error;
  auto reply =
      client.call(dest, path, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &error);
  return reply != nullptr;
}

}  // namespace tray_test
