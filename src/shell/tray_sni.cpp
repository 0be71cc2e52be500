// The TrayHost of the session bus, over the StatusNotifierItem layer.

#include <utility>

#include "shell/sni/main_thread.hpp"
#include "shell/sni/menu.hpp"
#include "shell/sni/status_notifier_item.hpp"
#include "shell/tray_host.hpp"

namespace shell {
namespace {

constexpr const char* kMenuPath = "/MenuBar";

// Wraps one sni::MenuItem. create_menu hands that same object to sni::Menu, so a later set_text or
// set_enabled acts on the entry the menu was built from, not on a copy.
class SniMenuItem final : public TrayMenuItem {
 public:
  explicit SniMenuItem(std::shared_ptr<sni::MenuItem> item) : m_item(std::move(item)) {}
  const std::string& id() const override { return m_item->id(); }
  core::Result<void> set_text(const std::string& text) override { return m_item->set_label(text); }
  core::Result<void> set_enabled(bool enabled) override { return m_item->set_enabled(enabled); }
  const std::shared_ptr<sni::MenuItem>& item() const { return m_item; }

 private:
  std::shared_ptr<sni::MenuItem> m_item;
};

// Owns the bus-side menu together with the wrappers it was made from, so the entries last as long
// as the menu even when the caller drops its own pointers.
class SniMenu final : public TrayMenu {
 public:
  SniMenu(std::unique_ptr<sni::Menu> menu, std::vector<std::shared_ptr<TrayMenuItem>> entries)
      : m_menu(std::move(menu)), m_entries(std::move(entries)) {}
  sni::Menu& menu() { return *m_menu; }

 private:
  std::unique_ptr<sni::Menu> m_menu;
  std::vector<std::shared_ptr<TrayMenuItem>> m_entries;
};

// Ties the bus item to its menu. Members are destroyed in reverse order, so m_item goes before
// this icon's reference to m_menu, and the menu whose path the item was given is still there while
// the item is torn down.
class SniIcon final : public TrayIcon {
 public:
  SniIcon(std::string id, std::shared_ptr<SniMenu> menu)
      : m_id(std::move(id)), m_menu(std::move(menu)) {}
  ~SniIcon() override {
    // The menu may outlive the icon; its handler is the icon's menu callback, so it goes first.
    if (m_menu) m_menu->menu().set_on_activated(nullptr);
  }
  const std::string& id() const override { return m_id; }
  core::Result<void> set_tooltip(const std::string& text) override {
    return m_item->set_tooltip(text);
  }
  // Must be called before set_tooltip, which dereferences m_item unchecked. create_icon attaches
  // the item before it hands the icon out.
  void attach(std::unique_ptr<sni::StatusNotifierItem> item) { m_item = std::move(item); }

 private:
  std::string m_id;
  std::shared_ptr<SniMenu> m_menu;
  std::unique_ptr<sni::StatusNotifierItem> m_item;
};

// The item's handlers carry only a position, so the rest of the event is filled in here as a
// finished click. Up matters: on_tray_icon_event ignores a left click in any other state.
TrayIconEvent released(TrayIconEvent::Button button, int x, int y) {
  TrayIconEvent e;
  e.kind = TrayIconEvent::Kind::Click;
  e.button = button;
  e.state = TrayIconEvent::ButtonState::Up;
  e.x = x;
  e.y = y;
  return e;
}

class SniTrayHost final : public TrayHost {
 public:
  core::Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id,
                                                          const std::string& text,
                                                          bool enabled) override {
    auto item = sni::MenuItem::create(id, text, enabled);
    if (!item) return item.error();
    return std::shared_ptr<TrayMenuItem>(std::make_shared<SniMenuItem>(std::move(item).value()));
  }

  core::Result<std::shared_ptr<TrayMenuItem>> create_separator() override {
    auto item = sni::MenuItem::create_separator();
    if (!item) return item.error();
    return std::shared_ptr<TrayMenuItem>(std::make_shared<SniMenuItem>(std::move(item).value()));
  }

  core::Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& entries) override {
    std::vector<std::shared_ptr<sni::MenuItem>> items;
    for (const auto& e : entries) {
      // The sni item can only be taken from this host's own wrapper. The cast gives null for
      // another host's entry and for a null pointer alike, and both end in the error before any
      // menu is created.
      auto* own = dynamic_cast<SniMenuItem*>(e.get());
      if (!own) return core::make_error("cannot create the menu: foreign entry");
      items.push_back(own->item());
    }
    auto menu = sni::Menu::create(kMenuPath, std::move(items));
    if (!menu) return menu.error();
    return std::shared_ptr<TrayMenu>(std::make_shared<SniMenu>(std::move(menu).value(), entries));
  }

  core::Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSpec spec) override {
    // Converted first, so that an image whose size does not match its bytes fails before an item
    // is created on the bus.
    auto pixmap = sni::pixmap_from_rgba(spec.image.width, spec.image.height, spec.image.rgba);
    if (!pixmap) return pixmap.error();
    std::shared_ptr<SniMenu> menu;
    if (spec.menu) {
      // The object path and the activation handler are reached through SniMenu, so a menu made by
      // another host is refused. No menu at all is allowed and gives the path "/".
      menu = std::dynamic_pointer_cast<SniMenu>(spec.menu);
      if (!menu) return core::make_error("cannot create the tray icon: foreign menu");
    }
    sni::ItemProperties props;
    props.id = spec.id;
    props.title = spec.title;
    props.tooltip = spec.tooltip;
    props.icon = std::move(pixmap).value();
    props.menu_path = menu ? menu->menu().object_path() : "/";
    props.item_is_menu = spec.menu_on_left_click;

    // One callback serves three handlers, so it is moved into a shared holder that each lambda
    // keeps alive, instead of being copied three times.
    auto on_icon =
        std::make_shared<std::function<void(const TrayIconEvent&)>>(std::move(spec.on_icon_event));
    // Binds a button to a handler. A call activate(10, 20), for example, reaches the callback as a
    // Click of Left with state Up at x 10, y 20; an empty callback is skipped.
    auto report = [on_icon](TrayIconEvent::Button button) {
      return [on_icon, button](int x, int y) {
        if (*on_icon) (*on_icon)(released(button, x, y));
      };
    };
    sni::ItemHandlers handlers;
    handlers.activate = report(TrayIconEvent::Button::Left);
    handlers.secondary_activate = report(TrayIconEvent::Button::Middle);
    handlers.context_menu = report(TrayIconEvent::Button::Right);

    // Holds the menu from here on. If creating the item fails below, this icon is destroyed on
    // return and its destructor clears the menu's handler.
    auto icon = std::make_shared<SniIcon>(spec.id, menu);
    auto item = sni::StatusNotifierItem::create(std::move(props), std::move(handlers));
    if (!item) return item.error();
    icon->attach(std::move(item).value());
    // Set only once the item exists, so a failed creation never leaves on_menu_event installed on
    // the menu.
    if (menu) menu->menu().set_on_activated(std::move(spec.on_menu_event));
    return std::shared_ptr<TrayIcon>(std::move(icon));
  }

  // Callers such as refresh_update_item capture their locals by reference in the job, so this must
  // not return while the job can still run.
  bool run_on_main_thread(std::function<void()> job) override { return m_main.run(std::move(job)); }

 private:
  sni::MainThread m_main;
};

}  // namespace

std::shared_ptr<TrayHost> make_session_tray_host() { return std::make_shared<SniTrayHost>(); }

}  // namespace shell
