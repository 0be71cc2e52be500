#pragma once
// A second X connection through which the tests make the windows that get captured. The
// server paints each window with its background pixel, so no event loop is needed; every
// change is flushed and synchronised before the test acts on it.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace screen::testing {

class XClient {
 public:
  XClient() : m_conn(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_conn)) std::abort();
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
  }
  // Closing the connection destroys every window it made, also when a test failed half-way.
  ~XClient() { xcb_disconnect(m_conn); }

  xcb_connection_t* get() const { return m_conn; }
  xcb_window_t root() const { return m_screen->root; }

  // A mapped window of one colour (0xRRGGBB) at (x, y).
  xcb_window_t window(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w,
                      std::uint16_t h, bool override_redirect = false, bool map = true) {
    xcb_window_t win = xcb_generate_id(m_conn);
    const std::uint32_t values[] = {rgb, override_redirect ? 1u : 0u};
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, win, root(), x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (map) xcb_map_window(m_conn, win);
    sync();
    return win;
  }

  void set_property(xcb_window_t win, std::string_view name, std::string_view type,
                    std::string_view value) {
    xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, win, atom(name), atom(type), 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
    sync();
  }
  // _NET_WM_NAME in UTF-8.
  void set_utf8_title(xcb_window_t win, std::string_view title) {
    set_property(win, "_NET_WM_NAME", "UTF8_STRING", title);
  }
  // WM_NAME of type STRING (Latin-1 bytes).
  void set_latin1_title(xcb_window_t win, std::string_view title) {
    set_property(win, "WM_NAME", "STRING", title);
  }

  bool viewable(xcb_window_t win) {
    auto* r =
        xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, win), nullptr);
    const bool v = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return v;
  }

  void map(xcb_window_t win) {
    xcb_map_window(m_conn, win);
    sync();
  }
  void unmap(xcb_window_t win) {
    xcb_unmap_window(m_conn, win);
    sync();
  }
  void destroy(xcb_window_t win) {
    xcb_destroy_window(m_conn, win);
    sync();
  }
  void raise(xcb_window_t win) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(m_conn, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
  }
  // Asks the window manager to iconify `win` (ICCCM WM_CHANGE_STATE, IconicState).
  void minimise(xcb_window_t win) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;
    xcb_send_event(m_conn, 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    sync();
  }
  void warp_pointer(std::int16_t x, std::int16_t y) {
    xcb_warp_pointer(m_conn, XCB_NONE, root(), 0, 0, 0, 0, x, y);
    sync();
  }

  xcb_atom_t atom(std::string_view name) {
    auto* r = xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }

  // A round trip: everything sent before has been processed by the server.
  void sync() {
    std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
  }

 private:
  xcb_connection_t* m_conn;
  xcb_screen_t* m_screen;
};

// Polls `done` until it holds or `timeout` passes (the window manager reacts asynchronously).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline bool window_manager_running() {
  const char* wm = std::getenv("ORBEL_TEST_WM");
  return wm != nullptr && std::string_view(wm) == "1";
}

}  // namespace screen::testing
