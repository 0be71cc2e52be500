/*
 * Wraps one connection to the X server and gives the capturers atoms, properties, titles, pixel
 * formats and pixels. open returns a connection whose root window and byte order have been
 * checked, or null. read_image fetches pixels through a shared memory segment reused between
 * frames, or through a plain reply held in m_plain. Either way the Image only points into that
 * storage, so it must be used before the next read_image or the end of the connection. draw_cursor
 * paints into the same bytes.
 */
#include "screen/xcb/x_connection.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>

namespace screen::xcb {

namespace {

// Longest property value read, in 32-bit units (titles and client lists are far shorter).
constexpr std::uint32_t kMaxPropertyUnits = 1 << 16;

// Waits for the reply and discards any error, so a failed request shows up as a null reply.
template <class Cookie, class ReplyFn>
auto reply_of(xcb_connection_t* c, Cookie cookie, ReplyFn fn) {
  return adopt(fn(c, cookie, nullptr));
}

}  // namespace

std::unique_ptr<Connection> Connection::open() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (conn == nullptr) return nullptr;
  if (xcb_connection_has_error(conn)) {
    // A connection in an error state still has to be disconnected to free its memory.
    xcb_disconnect(conn);
    return nullptr;
  }
  // From here on an early return disconnects through the destructor.
  std::unique_ptr<Connection> c(new Connection(conn, screen_number));
  if (c->m_root == XCB_NONE) return nullptr;
  // The capturers hand pixels on as little-endian 32-bit words (bytes B, G, R, X).
  if (c->m_setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return nullptr;
  return c;
}

Connection::Connection(xcb_connection_t* conn, int screen_number) : m_conn(conn) {
  // The setup data belongs to the connection and stays valid until the disconnect, so m_setup is
  // never freed here.
  m_setup = xcb_get_setup(conn);
  auto it = xcb_setup_roots_iterator(m_setup);
  // Finds the root of the screen that the display name selected. When none matches, m_root is left
  // as it was, and open tests it for XCB_NONE.
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == screen_number) {
      m_root = it.data->root;
      break;
    }
  }

  // Ask for every extension's version in one round trip. XFixes requires its version request
  // before any other of its requests.
  auto shm_cookie = xcb_shm_query_version(conn);
  // Monitor requests came with RandR 1.5, hence the check below: 1.4 fails, 1.5 and 2.0 pass.
  auto randr_cookie = xcb_randr_query_version(conn, 1, 5);
  auto comp_cookie = xcb_composite_query_version(conn, 0, 4);
  auto xfixes_cookie = xcb_xfixes_query_version(conn, 6, 0);

  auto shm = reply_of(conn, shm_cookie, xcb_shm_query_version_reply);
  m_ext.shm = shm != nullptr;
  auto randr = reply_of(conn, randr_cookie, xcb_randr_query_version_reply);
  m_ext.randr_monitors = randr && (randr->major_version > 1 ||
                                   (randr->major_version == 1 && randr->minor_version >= 5));
  auto comp = reply_of(conn, comp_cookie, xcb_composite_query_version_reply);
  // Naming a window's pixmap, which the window capturer relies on, needs Composite 0.2.
  m_ext.composite =
      comp && (comp->major_version > 0 || (comp->major_version == 0 && comp->minor_version >= 2));
  auto xfixes = reply_of(conn, xfixes_cookie, xcb_xfixes_query_version_reply);
  m_ext.xfixes = xfixes && xfixes->major_version >= 2;
}

Connection::~Connection() {
  // Has to precede the disconnect, since detaching the segment sends a request.
  release_segment();
  xcb_disconnect(m_conn);
}

// Each name costs one round trip, after which the cached atom is used. A failed lookup gives
// XCB_ATOM_NONE and is not cached, so a later call asks again.
xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  if (auto it = m_atoms.find(key); it != m_atoms.end()) return it->second;
  auto reply = adopt(xcb_intern_atom_reply(
      m_conn, xcb_intern_atom(m_conn, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  if (a != XCB_ATOM_NONE) m_atoms.emplace(std::move(key), a);
  return a;
}

std::optional<std::string> Connection::atom_name(xcb_atom_t atom) {
  auto reply = adopt(xcb_get_atom_name_reply(m_conn, xcb_get_atom_name(m_conn, atom), nullptr));
  if (!reply) return std::nullopt;
  // The name in the reply has no terminating zero, so its length is passed along.
  return std::string(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

// None means that the property is absent or could not be read. A property that exists with an
// empty value still gives a Property with no bytes, so callers can use this as a test for
// presence.
std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t name) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  auto reply = adopt(xcb_get_property_reply(
      m_conn,
      xcb_get_property(m_conn, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyUnits),
      nullptr));
  // The server answers a request for a missing property with a normal reply of type None, not with
  // an error.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = reply->type;
  p.format = reply->format;
  int len = xcb_get_property_value_length(reply.get());
  auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  if (len > 0) p.bytes.assign(data, data + len);
  return p;
}

std::vector<xcb_window_t> Connection::window_list_property(xcb_window_t window, xcb_atom_t name) {
  std::vector<xcb_window_t> out;
  auto p = property(window, name);
  // Any other type or format gives an empty list, the same as a missing property.
  if (!p || p->format != 32 || p->type != XCB_ATOM_WINDOW) return out;
  // Format 32 means four bytes per window id in the reply: 12 bytes give three windows.
  out.resize(p->bytes.size() / 4);
  std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
  return out;
}

std::string Connection::window_title(xcb_window_t window) {
  auto as_text = [](const Property& p) {
    return std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
  };
  // The UTF-8 title set by newer clients comes first; WM_NAME is read only when this one is
  // missing or not made of bytes.
  if (auto p = property(window, atom("_NET_WM_NAME")); p && p->format == 8) {
    return sanitize_utf8(as_text(*p));
  }
  if (auto p = property(window, XCB_ATOM_WM_NAME); p && p->format == 8) {
    // Type STRING is Latin-1 by definition; UTF8_STRING is used as is. COMPOUND_TEXT agrees
    // with Latin-1 for the characters it encodes without escape sequences.
    if (p->type == atom("UTF8_STRING")) return sanitize_utf8(as_text(*p));
    return latin1_to_utf8(as_text(*p));
  }
  return {};
}

// Storage size of a pixel, which can exceed its depth: depth 24 is commonly stored in 32 bits.
// Returns 0 for a depth the server does not list.
int Connection::bits_per_pixel(std::uint8_t depth) const {
  auto it = xcb_setup_pixmap_formats_iterator(m_setup);
  for (; it.rem > 0; xcb_format_next(&it)) {
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  }
  return 0;
}

// Makes the shared segment at least `bytes` long. A large enough one is kept, so it grows with the
// largest picture and a steady capture attaches once. On false no segment is held.
bool Connection::ensure_segment(std::size_t bytes) {
  if (m_shm_addr != nullptr && m_shm_size >= bytes) return true;
  release_segment();
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  std::uint32_t seg = xcb_generate_id(m_conn);
  // The checked request waits for the server's answer. The id may be marked for removal only after
  // that, or the server could find it already gone.
  ErrorPtr err = adopt(xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, id, 0)));
  // Once the server has attached it (or refused), the segment only lives as long as its
  // attachments: nothing is left behind if this process dies.
  shmctl(id, IPC_RMID, nullptr);
  if (err) {
    shmdt(addr);
    return false;
  }
  m_seg = seg;
  m_shmid = id;
  m_shm_addr = static_cast<std::uint8_t*>(addr);
  m_shm_size = bytes;
  return true;
}

void Connection::release_segment() {
  if (m_shm_addr == nullptr) return;
  // Flushed at once, so that the request does not sit in the output buffer and keep the memory
  // attached on the server's side.
  xcb_shm_detach(m_conn, m_seg);
  xcb_flush(m_conn);
  shmdt(m_shm_addr);
  m_shm_addr = nullptr;
  m_shm_size = 0;
  m_shmid = -1;
}

namespace {

// Tells read_image's callers whether trying again makes sense. A bad match, drawable or pixmap can
// come from a window resized or unmapped between two requests, so it counts as temporary; a bad
// window is permanent.
Outcome classify(const xcb_generic_error_t* err) {
  if (err->error_code == kBadMatch || err->error_code == kBadDrawable ||
      err->error_code == kBadPixmap) {
    return Outcome::Temporary;
  }
  if (err->error_code == kBadWindow) return Outcome::Permanent;
  return Outcome::Temporary;
}

}  // namespace

// Fills `out` only on Outcome::Ok. Rows are taken as four bytes per pixel without padding.
Outcome Connection::read_image(xcb_drawable_t drawable, std::int16_t x, std::int16_t y,
                               std::uint16_t w, std::uint16_t h, Image& out) {
  if (broken()) return Outcome::Permanent;
  // Errors of requests nobody waits on (freeing a pixmap of a window that just died) arrive as
  // events; drop them so they cannot pile up during a long capture.
  while (auto ev = adopt(xcb_poll_for_event(m_conn))) {
  }
  if (w == 0 || h == 0) return Outcome::Temporary;
  const std::size_t stride = static_cast<std::size_t>(w) * 4;
  const std::size_t bytes = stride * h;

  if (m_ext.shm && !m_shm_failed) {
    // A segment that cannot be created or attached switches this connection to GetImage for good,
    // whereas a failed image request below returns at once and leaves shared memory in use.
    if (ensure_segment(bytes)) {
      xcb_generic_error_t* raw = nullptr;
      auto reply = adopt(xcb_shm_get_image_reply(
          m_conn,
          xcb_shm_get_image(m_conn, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, m_seg, 0),
          &raw));
      ErrorPtr err = adopt(raw);
      if (!reply) {
        if (broken()) return Outcome::Permanent;
        return err ? classify(err.get()) : Outcome::Temporary;
      }
      // Guards the four-byte assumption: 100 × 50 needs 20000 bytes, but a drawable with 16 bits
      // per pixel yields 10000 and is refused, so no stale bytes from an earlier frame are shown.
      if (reply->size < bytes) return Outcome::Temporary;
      out = Image{w, h, static_cast<std::int32_t>(stride), {m_shm_addr, bytes}};
      return Outcome::Ok;
    }
    // The server cannot see our memory (a remote display): plain GetImage from now on.
    m_shm_failed = true;
  }

  xcb_generic_error_t* raw = nullptr;
  // Replacing m_plain frees the previous reply, and with it the pixels of the previous Image.
  m_plain = adopt(xcb_get_image_reply(
      m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), &raw));
  ErrorPtr err = adopt(raw);
  if (!m_plain) {
    if (broken()) return Outcome::Permanent;
    return err ? classify(err.get()) : Outcome::Temporary;
  }
  auto len = static_cast<std::size_t>(xcb_get_image_data_length(m_plain.get()));
  if (len < bytes) return Outcome::Temporary;
  out = Image{w, h, static_cast<std::int32_t>(stride), {xcb_get_image_data(m_plain.get()), bytes}};
  return Outcome::Ok;
}

// `ox` and `oy` are the root coordinates of the image's top-left pixel. Without XFixes or a cursor
// reply the image stays as it is.
void Connection::draw_cursor(Image& image, std::int32_t ox, std::int32_t oy) {
  if (!m_ext.xfixes) return;
  auto reply = adopt(
      xcb_xfixes_get_cursor_image_reply(m_conn, xcb_xfixes_get_cursor_image(m_conn), nullptr));
  if (!reply) return;
  const std::uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
  const int cw = reply->width;
  const int ch = reply->height;
  // The loops below index cw * ch pixels, so a shorter reply is not drawn.
  if (xcb_xfixes_get_cursor_image_cursor_image_length(reply.get()) < cw * ch) return;
  // The cursor's top-left corner in the image's coordinates.
  const int left = reply->x - reply->xhot - ox;
  // The reported position is that of the hotspot, so the hotspot offset is taken off first. With y
  // 5, yhot 8 and oy 0, top is -3.
  const int top = reply->y - reply->yhot - oy;
  // Clips to the image. With left at -3, drawing starts at x 0 and reads cursor column 3; a cursor
  // wholly outside gives an empty range.
  const int x0 = std::max(0, left), x1 = std::min(image.width, left + cw);
  const int y0 = std::max(0, top), y1 = std::min(image.height, top + ch);
  for (int y = y0; y < y1; ++y) {
    std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
    const std::uint32_t* srow = src + static_cast<std::size_t>(y - top) * cw;
    for (int x = x0; x < x1; ++x) {
      // Premultiplied ARGB over the frame: d = s + d * (255 - a) / 255.
      const std::uint32_t s = srow[x - left];
      const std::uint32_t a = s >> 24;
      if (a == 0) continue;
      std::uint8_t* d = row + static_cast<std::size_t>(x) * 4;
      // The colours already include alpha, so only the frame's part is scaled. With a = 128, blue
      // 64 over 200 gives 64 + 200 * 127 / 255 = 163. The cap at 255 keeps a colour larger than
      // its alpha from wrapping.
      const std::uint32_t inv = 255 - a;
      d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s & 0xff) + d[0] * inv / 255));
      d[1] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((s >> 8) & 0xff) + d[1] * inv / 255));
      d[2] = static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, ((s >> 16) & 0xff) + d[2] * inv / 255));
      d[3] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, a + d[3] * inv / 255));
    }
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Latin-1 codes equal the Unicode code points, and those from 0x80 up take two bytes: 0xE9
      // becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Copies valid sequences unchanged and puts U+FFFD in place of each byte that does not begin one,
// so the result is always valid UTF-8, though it can be longer than the input.
std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A len of 0 marks a byte that cannot start a sequence: a stray continuation byte, C0, C1 or
    // anything above F4. A sequence cut off by the end of the text fails here too.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
               (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by a single byte, so that valid text after a broken lead byte survives: C3 41
      // gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace screen::xcb
