// The X11 capturers. Screens are RandR monitors read from the root window; windows are the
// window manager's clients (or the top-level windows when no window manager runs), read from
// their Composite backing pixmaps so that covered windows still give their own pixels.

#include <xcb/composite.h>
#include <xcb/randr.h>

#include <memory>
#include <utility>

#include "screen/capturer.hpp"
#include "screen/xcb/x_connection.hpp"

namespace screen {

namespace {

using xcb::adopt;
using xcb::Connection;
using xcb::ErrorPtr;
using xcb::Image;
using xcb::Outcome;

CaptureResult to_result(Outcome o) {
  return o == Outcome::Permanent ? CaptureResult::ErrorPermanent : CaptureResult::ErrorTemporary;
}

void deliver(const FrameCallback& callback, const Image& image) {
  DesktopFrame frame{image.width, image.height, image.stride, image.pixels};
  callback(CaptureResult::Success, &frame);
}

class ScreenCapturer final : public Capturer {
 public:
  ScreenCapturer(std::unique_ptr<Connection> conn, bool cursor)
      : m_conn(std::move(conn)), m_cursor(cursor) {}

  std::vector<CaptureSource> capture_sources() override {
    std::vector<CaptureSource> out;
    auto monitors = list_monitors();
    if (!monitors) return out;
    std::int64_t index = 0;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it), ++index) {
      auto name = m_conn->atom_name(it.data->name);
      out.push_back({it.data->name, xcb::sanitize_utf8(name.value_or("")), index});
    }
    return out;
  }

  bool begin_capture(const CaptureSource& source, FrameCallback callback) override {
    m_callback = std::move(callback);
    m_selected = source.id;
    m_started = true;
    for (const auto& s : capture_sources()) {
      if (s.id == source.id) return true;
    }
    return false;
  }

  void capture_next_frame() override {
    if (!m_started || !m_callback) return;
    if (m_conn->broken()) return m_callback(CaptureResult::ErrorPermanent, nullptr);
    // Monitors come and go and move; look the selected one up on every frame.
    auto monitors = list_monitors();
    if (!monitors) return m_callback(CaptureResult::ErrorPermanent, nullptr);
    const xcb_randr_monitor_info_t* found = nullptr;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      if (it.data->name == m_selected) {
        found = it.data;
        break;
      }
    }
    // A monitor that is no longer there does not come back under the same name atom by
    // itself: the source is gone.
    if (found == nullptr) return m_callback(CaptureResult::ErrorPermanent, nullptr);
    Image image;
    Outcome o =
        m_conn->read_image(m_conn->root(), found->x, found->y, found->width, found->height, image);
    if (o != Outcome::Ok) return m_callback(to_result(o), nullptr);
    if (m_cursor) m_conn->draw_cursor(image, found->x, found->y);
    deliver(m_callback, image);
  }

 private:
  xcb::Reply<xcb_randr_get_monitors_reply_t> list_monitors() {
    return adopt(xcb_randr_get_monitors_reply(
        m_conn->get(), xcb_randr_get_monitors(m_conn->get(), m_conn->root(), 1), nullptr));
  }

  std::unique_ptr<Connection> m_conn;
  bool m_cursor;
  FrameCallback m_callback;
  std::uint64_t m_selected = 0;
  bool m_started = false;
};

class WindowCapturer final : public Capturer {
 public:
  WindowCapturer(std::unique_ptr<Connection> conn, bool cursor)
      : m_conn(std::move(conn)), m_cursor(cursor) {}

  ~WindowCapturer() override {
    if (m_redirected) {
      xcb_composite_unredirect_window(m_conn->get(), m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_flush(m_conn->get());
    }
  }

  std::vector<CaptureSource> capture_sources() override {
    std::vector<CaptureSource> out;
    std::vector<xcb_window_t> windows = window_manager_running() ? client_list() : top_levels();
    for (xcb_window_t w : windows) {
      out.push_back({w, m_conn->window_title(w), -1});
    }
    return out;
  }

  bool begin_capture(const CaptureSource& source, FrameCallback callback) override {
    m_callback = std::move(callback);
    m_started = true;
    if (source.id > 0xFFFFFFFFu) {
      m_gone = true;
      return false;
    }
    m_window = static_cast<xcb_window_t>(source.id);
    // Automatic redirection keeps the window's contents in an off-screen pixmap that the server
    // still composites onto the screen, so nothing changes for the user.
    ErrorPtr err = adopt(xcb_request_check(
        m_conn->get(), xcb_composite_redirect_window_checked(m_conn->get(), m_window,
                                                             XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (err && err->error_code == xcb::kBadWindow) {
      m_gone = true;
      return false;
    }
    m_redirected = !err;
    return true;
  }

  void capture_next_frame() override {
    if (!m_started || !m_callback) return;
    if (m_gone || m_conn->broken()) return m_callback(CaptureResult::ErrorPermanent, nullptr);
    xcb_connection_t* c = m_conn->get();

    // The window is checked on every frame: a pixmap named before the window was destroyed
    // stays readable and would freeze the picture instead of ending the capture.
    auto attr_cookie = xcb_get_window_attributes(c, m_window);
    auto geom_cookie = xcb_get_geometry(c, m_window);
    xcb_generic_error_t* raw = nullptr;
    auto attr = adopt(xcb_get_window_attributes_reply(c, attr_cookie, &raw));
    ErrorPtr attr_err = adopt(raw);
    raw = nullptr;
    auto geom = adopt(xcb_get_geometry_reply(c, geom_cookie, &raw));
    ErrorPtr geom_err = adopt(raw);
    if (!attr || !geom) {
      if (m_conn->broken() || (attr_err && attr_err->error_code == xcb::kBadWindow) ||
          (geom_err && geom_err->error_code == xcb::kBadDrawable)) {
        m_gone = true;
        return m_callback(CaptureResult::ErrorPermanent, nullptr);
      }
      return m_callback(CaptureResult::ErrorTemporary, nullptr);
    }
    // Unmapped or minimised (window managers unmap iconified clients): no picture for now.
    if (attr->map_state != XCB_MAP_STATE_VIEWABLE) {
      return m_callback(CaptureResult::ErrorTemporary, nullptr);
    }
    if (m_conn->bits_per_pixel(geom->depth) != 32) {
      return m_callback(CaptureResult::ErrorPermanent, nullptr);
    }

    xcb_pixmap_t pixmap = xcb_generate_id(c);
    ErrorPtr name_err =
        adopt(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, m_window, pixmap)));
    if (name_err) {
      if (name_err->error_code == xcb::kBadWindow) {
        m_gone = true;
        return m_callback(CaptureResult::ErrorPermanent, nullptr);
      }
      return m_callback(CaptureResult::ErrorTemporary, nullptr);
    }
    // The pixmap covers the border too; the window's contents start inside it.
    const auto bw = static_cast<std::int16_t>(geom->border_width);
    Image image;
    Outcome o = m_conn->read_image(pixmap, bw, bw, geom->width, geom->height, image);
    xcb_free_pixmap(c, pixmap);
    if (o != Outcome::Ok) {
      if (o == Outcome::Permanent) m_gone = true;
      return m_callback(to_result(o), nullptr);
    }
    if (m_cursor) {
      auto origin = adopt(xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, m_window, m_conn->root(), 0, 0), nullptr));
      if (origin) m_conn->draw_cursor(image, origin->dst_x, origin->dst_y);
    }
    deliver(m_callback, image);
  }

 private:
  // A window manager runs when the root's _NET_SUPPORTING_WM_CHECK names a window whose own
  // _NET_SUPPORTING_WM_CHECK names itself (a stale property from a dead manager fails this).
  bool window_manager_running() {
    xcb_atom_t check = m_conn->atom("_NET_SUPPORTING_WM_CHECK");
    auto root_says = m_conn->window_list_property(m_conn->root(), check);
    if (root_says.size() != 1) return false;
    auto child_says = m_conn->window_list_property(root_says[0], check);
    return child_says.size() == 1 && child_says[0] == root_says[0];
  }

  std::vector<xcb_window_t> client_list() {
    return m_conn->window_list_property(m_conn->root(), m_conn->atom("_NET_CLIENT_LIST"));
  }

  struct Attributes {
    bool viewable = false;
    bool override_redirect = false;
    bool input_output = false;
  };

  std::optional<Attributes> attributes(xcb_window_t w) {
    auto a = adopt(xcb_get_window_attributes_reply(
        m_conn->get(), xcb_get_window_attributes(m_conn->get(), w), nullptr));
    if (!a) return std::nullopt;
    return Attributes{a->map_state == XCB_MAP_STATE_VIEWABLE, a->override_redirect != 0,
                      a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT};
  }

  std::vector<xcb_window_t> children(xcb_window_t w) {
    std::vector<xcb_window_t> out;
    auto tree =
        adopt(xcb_query_tree_reply(m_conn->get(), xcb_query_tree(m_conn->get(), w), nullptr));
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    out.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    return out;
  }

  // The client inside a frame: the first window below `w` (depth first) that has WM_STATE.
  std::optional<xcb_window_t> find_client(xcb_window_t w, int depth) {
    if (m_conn->property(w, m_conn->atom("WM_STATE"))) return w;
    if (depth == 0) return std::nullopt;
    for (xcb_window_t child : children(w)) {
      if (auto found = find_client(child, depth - 1)) return found;
    }
    return std::nullopt;
  }

  // Without a window manager: the viewable, managed-looking top-level windows, bottom to top,
  // each replaced by its client when it is a frame; untitled ones are not applications.
  std::vector<xcb_window_t> top_levels() {
    std::vector<xcb_window_t> out;
    for (xcb_window_t top : children(m_conn->root())) {
      auto a = attributes(top);
      if (!a || !a->viewable || a->override_redirect || !a->input_output) continue;
      xcb_window_t w = find_client(top, 3).value_or(top);
      if (m_conn->window_title(w).empty()) continue;
      out.push_back(w);
    }
    return out;
  }

  std::unique_ptr<Connection> m_conn;
  bool m_cursor;
  FrameCallback m_callback;
  xcb_window_t m_window = XCB_NONE;
  bool m_started = false;
  bool m_gone = false;
  bool m_redirected = false;
};

}  // namespace

std::unique_ptr<Capturer> new_capturer(SourceKind kind, bool embed_cursor) {
  auto conn = Connection::open();
  if (!conn) return nullptr;
  if (conn->bits_per_pixel(24) != 32 && conn->bits_per_pixel(32) != 32) return nullptr;
  switch (kind) {
    case SourceKind::Screen:
      if (!conn->extensions().randr_monitors) return nullptr;
      return std::make_unique<ScreenCapturer>(std::move(conn), embed_cursor);
    case SourceKind::Window:
      if (!conn->extensions().composite) return nullptr;
      return std::make_unique<WindowCapturer>(std::move(conn), embed_cursor);
  }
  return nullptr;
}

}  // namespace screen
