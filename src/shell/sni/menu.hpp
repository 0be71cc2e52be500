#pragma once
// The tray menu, exported over com.canonical.dbusmenu with libdbusmenu-glib's server. Items carry
// the product's string ids; the library's numeric ids stay inside this layer. Everything here
// runs on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace shell::sni {

class Menu;

// One entry: a labelled item or a separator.
class MenuItem {
 public:
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  static core::Result<std::shared_ptr<MenuItem>> create(const std::string& id,
                                                        const std::string& label, bool enabled);
  static core::Result<std::shared_ptr<MenuItem>> create_separator();

  const std::string& id() const;  // "" for a separator
  bool is_separator() const;
  const std::string& label() const;
  bool enabled() const;
  // The library's number for the item, as a dbusmenu client sees it.
  int dbus_id() const;

  // Shown as given: underscores are not taken as access-key marks. Fails on a separator.
  core::Result<void> set_label(const std::string& label);
  // A disabled item is greyed out and its activation is dropped. Fails on a separator.
  core::Result<void> set_enabled(bool enabled);

 private:
  friend class Menu;
  struct Impl;
  explicit MenuItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

class Menu {
 public:
  // Called with the string id of an enabled item that a client activated.
  using Activated = std::function<void(const std::string& id)>;

  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Exports `entries`, in this order, at `object_path` on the session bus. The export itself
  // completes once the main loop has run (the library looks the bus up asynchronously). An item
  // belongs to at most one menu.
  static core::Result<std::unique_ptr<Menu>> create(const std::string& object_path,
                                                    std::vector<std::shared_ptr<MenuItem>> entries);

  const std::string& object_path() const;
  void set_on_activated(Activated on_activated);

 private:
  struct Impl;
  explicit Menu(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace shell::sni
