/*
 * Initialises GStreamer on the first call; concurrent callers wait until it is done.
 */
#include "screen/gst/gst_support.hpp"

#include <mutex>

namespace screen::gst {

void ensure_gst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace screen::gst
