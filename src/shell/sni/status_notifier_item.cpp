/*
 * Shows a tray icon by exporting a StatusNotifierItem object on the session bus and announcing it
 * to the desktop's watcher. create exports the object, then asks for a bus name and watches for
 * the watcher; the registration call goes out once both the name and a watcher are there, and
 * again when a new watcher appears. Clients read the stored properties through on_get_property and
 * send clicks to on_method, which passes them to the handlers. The setters change the stored
 * properties first and then send a signal. The GIO callbacks use the Impl through a raw pointer,
 * so they are released before it is freed.
 */
#include "shell/sni/status_notifier_item.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "shell/sni/glib_handles.hpp"

namespace shell::sni {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Must equal the interface name in kItemXml, because emit sends its signals under this name.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GIO checks incoming calls against this description before passing them on, so on_method can
// unpack its arguments without testing their types. A method or property added here also needs a
// branch in on_method or on_get_property.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

// Each item of the process gets the next number in its bus name, starting at 1.
std::atomic<int> g_item_count{0};

// Returns a floating reference, which the enclosing g_variant_new or GIO takes over. A null or
// empty icon gives an empty array that still has the type a(iiay), since the builder was told the
// type up front.
GVariant* pixmaps_variant(const Pixmap* icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon && !icon->argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb.data(),
                                                icon->argb.size(), sizeof(std::uint8_t));
    // The "@" inserts the finished byte array as it is, and the builder takes over its floating
    // reference.
    g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The handlers are reached from GLib's C code, which an exception must not cross, so it is logged
// and dropped here.
template <class F>
void call_handler(const F& handler, const char* what) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] tray: %s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "[orbel] tray: %s failed\n", what);
  }
}

}  // namespace

core::Result<Pixmap> pixmap_from_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  if (width <= 0 || height <= 0) return core::make_error("the tray icon image is empty");
  // Both factors are widened before multiplying, so the product is not computed in int. A 2 by 1
  // image has 2 pixels and must come with exactly 8 bytes.
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (rgba.size() != pixels * 4)
    return core::make_error("the tray icon image does not match its size");
  Pixmap out{width, height, std::vector<std::uint8_t>(rgba.size())};
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* s = &rgba[i * 4];
    auto* d = &out.argb[i * 4];
    // The protocol wants ARGB in network byte order, so alpha moves to the front: the RGBA bytes
    // 10, 20, 30, 255 become 255, 10, 20, 30.
    d[0] = s[3];
    d[1] = s[0];
    d[2] = s[1];
    d[3] = s[2];
  }
  return out;
}

// Its address is the user data of the registration, the name ownership and the watch, so it must
// not move while they exist. Those three are declared after the connection and are therefore also
// released before it when create fails halfway.
struct StatusNotifierItem::Impl {
  ItemProperties props;
  ItemHandlers handlers;
  std::string bus_name;
  ObjectRef<GDBusConnection> connection;
  Owned<GDBusNodeInfo, g_dbus_node_info_unref> node;
  ObjectRegistration registration;
  NameOwnership ownership;
  NameWatch watch;
  // This flag and watcher_owner are the two conditions for registering; their callbacks may come
  // in either order.
  bool name_acquired = false;
  std::string watcher_owner;  // the unique name of the watcher now on the bus, or ""
  ObjectRef<GCancellable> register_call;

  ~Impl() {
    // Cancelled first: the registration reply then never reaches a freed item.
    if (register_call) g_cancellable_cancel(register_call.get());
  }

  // A null destination broadcasts the signal. args may be null for a signal without arguments; a
  // floating args is taken over by the call.
  core::Result<void> emit(const char* signal, GVariant* args) {
    GError* raw = nullptr;
    bool ok = g_dbus_connection_emit_signal(connection.get(), nullptr, kItemPath, kItemInterface,
                                            signal, args, &raw);
    GErrorPtr error(raw);
    if (!ok) return core::make_error(error_text(error.get(), "cannot send the signal"), signal);
    return {};
  }

  // Registers with the watcher now on the bus, once the item's own name is held. A call still
  // in flight for an earlier watcher is cancelled.
  void try_register() {
    // Both callbacks end up here and the later one gets through. If the watcher appears first,
    // name_acquired is still false and nothing is sent; on_name_acquired then makes the call.
    if (!name_acquired || watcher_owner.empty()) return;
    if (register_call) g_cancellable_cancel(register_call.get());
    // A cancelled GCancellable stays cancelled, so each call needs a new one.
    register_call = ObjectRef<GCancellable>::adopt(g_cancellable_new());
    // Addressed to the watcher's unique name, so the call reaches the instance that was seen and
    // not a later owner of the well-known name. The -1 selects GIO's default timeout.
    g_dbus_connection_call(
        connection.get(), watcher_owner.c_str(), kWatcherPath, kWatcherName,
        "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, register_call.get(),
        [](GObject* source, GAsyncResult* result, gpointer) {
          // Touches nothing of the item: it may be gone (the call is then cancelled).
          GError* raw = nullptr;
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
          GErrorPtr error(raw);
          // Cancelling is the normal end of a call that was replaced or whose item has gone, so it
          // is not reported.
          if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            std::fprintf(stderr, "[orbel] tray: the notification area refused the icon: %s\n",
                         error->message);
        },
        nullptr);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                        gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    const std::string name = method;
    gint32 a = 0, b = 0;
    const gchar* text = "";
    // Scroll carries a number and a string, the other three methods two numbers: Scroll(120,
    // "vertical") gives a = 120, while Activate(10, 20) gives a = 10 and b = 20.
    if (name == "Scroll")
      g_variant_get(params, "(i&s)", &a, &text);
    else
      g_variant_get(params, "(ii)", &a, &b);
    // "&s" only borrows the text from params, which may be released with the invocation once it is
    // answered, so it is copied before that.
    const std::string orientation = text;
    // Answered first: a handler may take long (an install blocks the main thread).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate" && self->handlers.activate) {
      // A copy is called, so the function object lasts for the whole call even if the handler
      // replaces or destroys the item; self is not used afterwards. A method without a handler has
      // been answered and does nothing more.
      auto h = self->handlers.activate;
      call_handler([&] { h(a, b); }, "Activate");
    } else if (name == "SecondaryActivate" && self->handlers.secondary_activate) {
      auto h = self->handlers.secondary_activate;
      call_handler([&] { h(a, b); }, "SecondaryActivate");
    } else if (name == "ContextMenu" && self->handlers.context_menu) {
      auto h = self->handlers.context_menu;
      call_handler([&] { h(a, b); }, "ContextMenu");
    } else if (name == "Scroll" && self->handlers.scroll) {
      auto h = self->handlers.scroll;
      call_handler([&] { h(a, orientation); }, "Scroll");
    }
  }

  // Reads the stored properties at the moment of the request, so a client that asks after a change
  // signal gets the new value. GIO takes over the returned value; a null return must come with
  // error set.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) noexcept {
    const auto& p = static_cast<Impl*>(data)->props;
    const std::string name = property;
    if (name == "Category") return g_variant_new_string(p.category.c_str());
    if (name == "Id") return g_variant_new_string(p.id.c_str());
    if (name == "Title") return g_variant_new_string(p.title.c_str());
    if (name == "Status") return g_variant_new_string(p.status.c_str());
    if (name == "WindowId") return g_variant_new_int32(p.window_id);
    // The icon is offered as pixels only, so the name properties are empty.
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName")
      return g_variant_new_string("");
    if (name == "IconPixmap") return pixmaps_variant(&p.icon);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap")
      return pixmaps_variant(nullptr);
    // The four parts are icon name, icon pixels, title and description; the tooltip text goes into
    // the title.
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant(nullptr), p.tooltip.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(p.item_is_menu);
    // The path must be valid here, which create has checked.
    if (name == "Menu") return g_variant_new_object_path(p.menu_path.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s",
                property);
    return nullptr;
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    self->name_acquired = true;
    self->try_register();
  }

  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // GIO also calls this when the name could not be obtained at all; the message is only for a
    // name that was held before.
    if (self->name_acquired)
      std::fprintf(stderr, "[orbel] tray: lost the bus name %s\n", name ? name : "");
    self->name_acquired = false;
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner,
                                  gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // A restarted watcher has a new unique name and knows nothing of the item, so each appearance
    // leads to a new registration.
    self->watcher_owner = owner ? owner : "";
    self->try_register();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // With the owner cleared, acquiring the name later does not call a watcher that has left;
    // on_watcher_appeared starts again.
    self->watcher_owner.clear();
    if (self->register_call) g_cancellable_cancel(self->register_call.get());
  }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

StatusNotifierItem::~StatusNotifierItem() {
  // No callback runs after these are released; the watch and the name go before the object.
  m_impl->watch.reset();
  m_impl->ownership.reset();
  m_impl->registration.reset();
}

core::Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(
    ItemProperties properties, ItemHandlers handlers) {
  // A D-Bus object path cannot be empty, so an item without a menu reports "/".
  if (properties.menu_path.empty()) properties.menu_path = "/";
  if (!g_variant_is_object_path(properties.menu_path.c_str()))
    return core::make_error("invalid menu object path", properties.menu_path);
  // Repaired once here, and again in the text setters, so that on_get_property can build D-Bus
  // strings from them without checking.
  for (auto* text : {&properties.id, &properties.category, &properties.title, &properties.status,
                     &properties.tooltip})
    *text = valid_utf8(*text);
  auto impl = std::make_unique<Impl>();
  impl->props = std::move(properties);
  impl->handlers = std::move(handlers);

  GError* raw = nullptr;
  impl->connection =
      ObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr error(raw);
  if (!impl->connection)
    return core::make_error(error_text(error.get(), "no session bus"), "g_bus_get_sync");

  // GLib expects the error pointer to be null on entry, so raw is cleared before each further call
  // that can fail.
  raw = nullptr;
  impl->node.reset(g_dbus_node_info_new_for_xml(kItemXml, &raw));
  error.reset(raw);
  if (!impl->node)
    return core::make_error(error_text(error.get(), "bad interface"),
                            "g_dbus_node_info_new_for_xml");

  static const GDBusInterfaceVTable vtable = {
      &Impl::on_method, &Impl::on_get_property, nullptr, {}};
  raw = nullptr;
  // The object is exported before the name is requested, so whoever finds the name also finds the
  // object. impl.get() stays valid as user data after the unique_ptr is moved into the result.
  guint id = g_dbus_connection_register_object(impl->connection.get(), kItemPath,
                                               impl->node->interfaces[0], &vtable, impl.get(),
                                               nullptr, &raw);
  error.reset(raw);
  if (id == 0)
    return core::make_error(error_text(error.get(), "cannot export the tray icon"),
                            "g_dbus_connection_register_object");
  impl->registration = ObjectRegistration(impl->connection.get(), id);

  // Process number and counter keep the names apart: the first item of process 4321 is
  // "org.kde.StatusNotifierItem-4321-1".
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                   std::to_string(++g_item_count);
  // The answers arrive later through the main loop, so without a running loop the item is never
  // registered with the watcher.
  impl->ownership = NameOwnership(g_bus_own_name_on_connection(
      impl->connection.get(), impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      &Impl::on_name_acquired, &Impl::on_name_lost, impl.get(), nullptr));
  impl->watch = NameWatch(g_bus_watch_name_on_connection(
      impl->connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, impl.get(), nullptr));
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

const std::string& StatusNotifierItem::bus_name() const { return m_impl->bus_name; }
const ItemProperties& StatusNotifierItem::properties() const { return m_impl->props; }

core::Result<void> StatusNotifierItem::set_tooltip(const std::string& text) {
  // Stored before the signal goes out, because the signal carries no text and clients read the
  // property in response. If sending fails, the new text is kept and the error returned.
  m_impl->props.tooltip = valid_utf8(text);
  return m_impl->emit("NewToolTip", nullptr);
}

core::Result<void> StatusNotifierItem::set_title(const std::string& title) {
  m_impl->props.title = valid_utf8(title);
  return m_impl->emit("NewTitle", nullptr);
}

core::Result<void> StatusNotifierItem::set_icon(Pixmap icon) {
  // The pixel data is not checked here; pixmap_from_rgba produces the layout that clients expect.
  // An empty Pixmap makes IconPixmap an empty list.
  m_impl->props.icon = std::move(icon);
  return m_impl->emit("NewIcon", nullptr);
}

core::Result<void> StatusNotifierItem::set_status(const std::string& status) {
  m_impl->props.status = valid_utf8(status);
  // Unlike the other change signals, this one carries the new value itself.
  return m_impl->emit("NewStatus", g_variant_new("(s)", m_impl->props.status.c_str()));
}

}  // namespace shell::sni
