// Outside text of the capture module: source ids from the page, window titles from X
// properties. Parsing never crashes, an id that reads formats back to itself, and a sanitised
// title is valid UTF-8 (the JSON writer accepts it).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "screen/source_id.hpp"
#include "screen/sources.hpp"
#include "screen/xcb/x_connection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = screen::parse_source_id(text)) {
    auto again = screen::parse_source_id(screen::format_source_id(id->kind, id->id));
    if (!again || again->kind != id->kind || again->id != id->id) std::abort();
  }
  for (const std::string& title :
       {screen::xcb::sanitize_utf8(text), screen::xcb::latin1_to_utf8(text)}) {
    (void)screen::is_blank_title(title);
    (void)nlohmann::json(title).dump();  // throws on invalid UTF-8
  }
  (void)screen::is_blank_title(text);
  return 0;
}
