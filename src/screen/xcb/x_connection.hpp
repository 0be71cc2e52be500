#pragma once
// The X connection shared by the XCB capturers: RAII for replies, extension checks, atoms,
// window properties, and reading drawables into our own memory (MIT-SHM when it attaches,
// plain GetImage otherwise). Private to the xcb backend.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace screen::xcb {

// Every xcb_*_reply() and every error the library hands over is owned by one of these, on the
// line that receives it.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> adopt(T* p) {
  return Reply<T>(p, &std::free);
}
using ErrorPtr = Reply<xcb_generic_error_t>;

// X error codes the capturers tell apart.
inline constexpr std::uint8_t kBadWindow = 3;
inline constexpr std::uint8_t kBadPixmap = 4;
inline constexpr std::uint8_t kBadMatch = 8;
inline constexpr std::uint8_t kBadDrawable = 9;

enum class Outcome { Ok, Temporary, Permanent };

// A rectangle of 32-bit pixels read from a drawable. Valid until the next read.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
  std::span<std::uint8_t> pixels;
};

class Connection {
 public:
  struct Extensions {
    bool shm = false;
    bool randr_monitors = false;  // RandR >= 1.5
    bool composite = false;       // Composite >= 0.2
    bool xfixes = false;          // XFixes >= 2 (cursor image)
  };

  // Connects to $DISPLAY; none when there is no display or it cannot be used (a server whose
  // images are not 32-bit little-endian pixels).
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return m_conn; }
  xcb_window_t root() const { return m_root; }
  const Extensions& extensions() const { return m_ext; }
  bool broken() const { return xcb_connection_has_error(m_conn) != 0; }

  xcb_atom_t atom(std::string_view name);
  std::optional<std::string> atom_name(xcb_atom_t atom);

  // The property's value as bytes and its type; none when it is absent or cannot be read.
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::vector<std::uint8_t> bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name);
  std::vector<xcb_window_t> window_list_property(xcb_window_t window, xcb_atom_t name);
  // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 for type STRING); always valid UTF-8.
  std::string window_title(xcb_window_t window);

  // Bits per pixel that the server uses for images of `depth` (0 when it has no such format).
  int bits_per_pixel(std::uint8_t depth) const;

  // Reads the w × h rectangle at (x, y) of `drawable`, 32 bits per pixel, into memory this
  // connection owns. BadMatch (a rectangle outside the drawable) and BadDrawable are
  // temporary; a broken connection is permanent.
  Outcome read_image(xcb_drawable_t drawable, std::int16_t x, std::int16_t y, std::uint16_t w,
                     std::uint16_t h, Image& out);

  // Draws the current cursor image into `image`, whose top-left pixel sits at (ox, oy) in
  // root coordinates. Does nothing when XFixes is missing or the cursor lies outside.
  void draw_cursor(Image& image, std::int32_t ox, std::int32_t oy);

 private:
  Connection(xcb_connection_t* conn, int screen_number);
  bool ensure_segment(std::size_t bytes);
  void release_segment();

  xcb_connection_t* m_conn;
  xcb_window_t m_root = XCB_NONE;
  const xcb_setup_t* m_setup = nullptr;
  Extensions m_ext;
  std::unordered_map<std::string, xcb_atom_t> m_atoms;

  // MIT-SHM segment; m_shm_failed once an attach was refused (a remote server), after which
  // plain GetImage is used.
  std::uint32_t m_seg = 0;
  int m_shmid = -1;
  std::uint8_t* m_shm_addr = nullptr;
  std::size_t m_shm_size = 0;
  bool m_shm_failed = false;
  Reply<xcb_get_image_reply_t> m_plain{nullptr, &std::free};
};

// Latin-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace screen::xcb
