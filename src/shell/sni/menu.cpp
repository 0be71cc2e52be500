/*
 * Wraps libdbusmenu items and their server so that the rest of the program deals in string ids and
 * plain labels. Items are created first, then handed to a menu, which hangs them under a root item
 * and exports that root. A click travels from the library's signal to the item's static callback,
 * which filters it and calls the handler the menu stored in the item. Items are shared and may
 * outlive their menu, so the menu takes its handler back when it goes.
 */
#include "shell/sni/menu.hpp"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstdio>
#include <exception>

#include "shell/sni/glib_handles.hpp"

namespace shell::sni {
namespace {

// dbusmenu labels mark an access key with "_"; a doubled one shows a plain underscore.
std::string escape_label(const std::string& text) {
  // The text is repaired before the loop. Going byte by byte is then enough, because "_" is ASCII
  // and cannot occur inside a longer UTF-8 sequence: "a_b" becomes "a__b".
  const std::string label = valid_utf8(text);
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

}  // namespace

// The signal handler keeps a raw pointer to this struct, so it must stay at one address; moving
// the unique_ptr does not change that. activated_handler is declared after item and so is
// destroyed first, while the item it disconnects from still exists.
struct MenuItem::Impl {
  std::string id;
  bool separator = false;
  std::string label;
  bool enabled = true;
  ObjectRef<DbusmenuMenuitem> item;
  SignalConnection activated_handler;
  // Set by the menu that holds the item, cleared when that menu goes.
  Menu::Activated on_activated;

  // Called from C code, which an exception must not cross, so whatever the handler throws ends
  // here as a log line.
  static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) noexcept {
    auto* self = static_cast<Impl*>(data);
    // The library fires "item-activated" for a click on a disabled item too.
    if (self->separator || !self->enabled || !self->on_activated) return;
    auto handler = self->on_activated;  // the handler may replace the menu's handler
    try {
      handler(self->id);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[orbel] tray: menu handler: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[orbel] tray: menu handler failed\n");
    }
  }
};

MenuItem::MenuItem(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MenuItem::~MenuItem() = default;

core::Result<std::shared_ptr<MenuItem>> MenuItem::create(const std::string& id,
                                                         const std::string& label, bool enabled) {
  auto impl = std::make_unique<Impl>();
  impl->id = id;
  impl->label = label;
  impl->enabled = enabled;
  impl->item = ObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  if (!impl->item) return core::make_error("cannot create the menu item", "dbusmenu_menuitem_new");
  auto* mi = impl->item.get();
  if (!dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL,
                                      escape_label(label).c_str()))
    return core::make_error("cannot set the menu item's text", "dbusmenu_menuitem_property_set");
  if (!dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, enabled))
    return core::make_error("cannot set the menu item's state",
                            "dbusmenu_menuitem_property_set_bool");
  gulong handler = g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                    G_CALLBACK(&Impl::on_item_activated), impl.get());
  impl->activated_handler = SignalConnection(mi, handler);
  return std::shared_ptr<MenuItem>(new MenuItem(std::move(impl)));
}

core::Result<std::shared_ptr<MenuItem>> MenuItem::create_separator() {
  // No signal is connected and id and label stay empty, so a separator never reaches a handler.
  auto impl = std::make_unique<Impl>();
  impl->separator = true;
  impl->item = ObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  if (!impl->item) return core::make_error("cannot create the separator", "dbusmenu_menuitem_new");
  if (!dbusmenu_menuitem_property_set(impl->item.get(), DBUSMENU_MENUITEM_PROP_TYPE,
                                      DBUSMENU_CLIENT_TYPES_SEPARATOR))
    return core::make_error("cannot create the separator", "dbusmenu_menuitem_property_set");
  return std::shared_ptr<MenuItem>(new MenuItem(std::move(impl)));
}

const std::string& MenuItem::id() const { return m_impl->id; }
bool MenuItem::is_separator() const { return m_impl->separator; }
const std::string& MenuItem::label() const { return m_impl->label; }
bool MenuItem::enabled() const { return m_impl->enabled; }
int MenuItem::dbus_id() const { return dbusmenu_menuitem_get_id(m_impl->item.get()); }

core::Result<void> MenuItem::set_label(const std::string& label) {
  if (m_impl->separator) return core::make_error("a separator has no text");
  if (!dbusmenu_menuitem_property_set(m_impl->item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                      escape_label(label).c_str()))
    return core::make_error("cannot set the menu item's text", "dbusmenu_menuitem_property_set");
  // Kept unescaped, and only once the library has taken the text, so a failure leaves label() at
  // the old value.
  m_impl->label = label;
  return {};
}

core::Result<void> MenuItem::set_enabled(bool enabled) {
  if (m_impl->separator) return core::make_error("a separator cannot be enabled");
  // Enabling removes the property (absent means enabled); the call reports that as false, so
  // its answer is not a failure signal here.
  dbusmenu_menuitem_property_set_bool(m_impl->item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  m_impl->enabled = enabled;
  return {};
}

struct Menu::Impl {
  std::string path;
  ObjectRef<DbusmenuServer> server;
  ObjectRef<DbusmenuMenuitem> root;
  std::vector<std::shared_ptr<MenuItem>> entries;

  ~Impl() {
    // An item held elsewhere can still be activated later; without this it would call a handler
    // whose menu is gone.
    for (auto& e : entries) e->m_impl->on_activated = nullptr;
  }
};

Menu::Menu(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Menu::~Menu() = default;

core::Result<std::unique_ptr<Menu>> Menu::create(const std::string& object_path,
                                                 std::vector<std::shared_ptr<MenuItem>> entries) {
  if (!g_variant_is_object_path(object_path.c_str()))
    return core::make_error("invalid menu object path", object_path);
  auto impl = std::make_unique<Impl>();
  impl->path = object_path;
  impl->root = ObjectRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  if (!impl->root) return core::make_error("cannot create the menu", "dbusmenu_menuitem_new");
  for (const auto& e : entries) {
    if (!e) return core::make_error("cannot create the menu: missing entry");
    // Appending gives an item its parent, so this also catches the same item listed twice: with
    // {a, a} the second a already has the root as parent.
    if (dbusmenu_menuitem_get_parent(e->m_impl->item.get()))
      return core::make_error("cannot create the menu: an entry is already in a menu");
    if (!dbusmenu_menuitem_child_append(impl->root.get(), e->m_impl->item.get()))
      return core::make_error("cannot create the menu", "dbusmenu_menuitem_child_append");
  }
  // Moved in only after every entry was accepted. On an earlier return ~Impl finds an empty list
  // and so leaves alone the handler of an item that belongs to another menu.
  impl->entries = std::move(entries);
  impl->server = ObjectRef<DbusmenuServer>::adopt(dbusmenu_server_new(object_path.c_str()));
  if (!impl->server) return core::make_error("cannot create the menu", "dbusmenu_server_new");
  // The root is handed over once it holds all entries, so the server does not offer a half-built
  // menu.
  dbusmenu_server_set_root(impl->server.get(), impl->root.get());
  return std::unique_ptr<Menu>(new Menu(std::move(impl)));
}

const std::string& Menu::object_path() const { return m_impl->path; }

void Menu::set_on_activated(Activated on_activated) {
  // Each item gets its own copy of the function. An empty function makes the items ignore clicks.
  for (auto& e : m_impl->entries) e->m_impl->on_activated = on_activated;
}

}  // namespace shell::sni
