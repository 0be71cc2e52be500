#pragma once
// A StatusNotifierItem (org.kde.StatusNotifierItem) over GDBus: the tray icon as notification
// hosts see it. The item owns the bus name org.kde.StatusNotifierItem-<pid>-<n>, serves its
// properties at /StatusNotifierItem and registers with org.kde.StatusNotifierWatcher each time a
// watcher appears (at start, later, or after a watcher restarted). Without a watcher the item
// simply waits. Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace shell::sni {

// One icon image in the item's wire form: ARGB32, network byte order (A, R, G, B per pixel).
struct Pixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Converts an RGBA image (8 bits a channel, rows from the top). Fails on an empty image or on a
// size that does not match the bytes.
core::Result<Pixmap> pixmap_from_rgba(int width, int height, std::span<const std::uint8_t> rgba);

struct ItemProperties {
  std::string id;
  std::string category = "ApplicationStatus";
  std::string title;
  std::string status = "Active";
  std::string tooltip;  // the tooltip's title; the tooltip has no description or icon
  Pixmap icon;
  std::string menu_path;      // a dbusmenu object path on the same connection; "/" for none
  bool item_is_menu = false;  // false: a primary click is an Activate, not the menu
  int window_id = 0;
};

// What the host asked for, with the pointer position it gives. Each runs on the main thread after
// the call has been answered.
struct ItemHandlers {
  std::function<void(int x, int y)> activate;
  std::function<void(int x, int y)> secondary_activate;
  std::function<void(int x, int y)> context_menu;
  std::function<void(int delta, const std::string& orientation)> scroll;
};

class StatusNotifierItem {
 public:
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Fails when there is no session bus or the object path is taken on it.
  static core::Result<std::unique_ptr<StatusNotifierItem>> create(ItemProperties properties,
                                                                  ItemHandlers handlers);

  const std::string& bus_name() const;
  const ItemProperties& properties() const;

  // Each change is followed by the item's change signal (NewToolTip, NewTitle, NewIcon,
  // NewStatus). A failure to send the signal is returned; the new value is served regardless.
  core::Result<void> set_tooltip(const std::string& text);
  core::Result<void> set_title(const std::string& title);
  core::Result<void> set_icon(Pixmap icon);
  core::Result<void> set_status(const std::string& status);

 private:
  struct Impl;
  explicit StatusNotifierItem(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace shell::sni
