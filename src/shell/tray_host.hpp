#pragma once
// The seam between the tray logic and the notification area. The logic (tray.cpp) builds the menu
// and the icon through a TrayHost; the session's StatusNotifierItem host implements it
// (tray_sni.cpp), tests use a recording fake. Every method runs on the main thread unless it
// says otherwise.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.hpp"
#include "core/result.hpp"

namespace shell {

// One entry of the tray menu: an item with a string id and a text, or a separator.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual const std::string& id() const = 0;  // "" for a separator
  virtual core::Result<void> set_text(const std::string& text) = 0;
  virtual core::Result<void> set_enabled(bool enabled) = 0;
};

// The menu as built; it keeps its entries alive.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
};

// What happened at the icon. The notification area reports a subset: a primary activation as a
// left click released, a secondary activation as a middle click released, a request for the
// context menu as a right click released.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
  int x = 0;
  int y = 0;
};

struct TrayIconSpec {
  std::string id;
  std::string title;  // the application's name, for hosts that list their items
  std::string tooltip;
  config::Icon image;
  std::shared_ptr<TrayMenu> menu;
  bool menu_on_left_click = false;
  // Called on the main thread with the id of the chosen (enabled) item.
  std::function<void(const std::string& id)> on_menu_event;
  // Called on the main thread for each event at the icon.
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual core::Result<void> set_tooltip(const std::string& text) = 0;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual core::Result<std::shared_ptr<TrayMenuItem>> create_item(const std::string& id,
                                                                  const std::string& text,
                                                                  bool enabled) = 0;
  virtual core::Result<std::shared_ptr<TrayMenuItem>> create_separator() = 0;
  // The entries, in display order, each one created by this host.
  virtual core::Result<std::shared_ptr<TrayMenu>> create_menu(
      const std::vector<std::shared_ptr<TrayMenuItem>>& entries) = 0;
  virtual core::Result<std::shared_ptr<TrayIcon>> create_icon(TrayIconSpec spec) = 0;
  // Any thread. Runs `job` on the main thread and returns after it has run (at once when called
  // there). False when the hand-over failed and `job` did not run. The caller must hold no lock
  // that the main thread may take.
  virtual bool run_on_main_thread(std::function<void()> job) = 0;
};

// The host of the session bus: a StatusNotifierItem with a dbusmenu menu. Created on the main
// thread, which it then treats as the main thread.
std::shared_ptr<TrayHost> make_session_tray_host();

}  // namespace shell
