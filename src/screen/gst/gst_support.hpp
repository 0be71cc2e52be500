#pragma once
// GStreamer start-up and owned handles for the media backend.

#include <gst/gst.h>

#include <memory>

#include "core/owned.hpp"

namespace screen::gst {

// Runs gst_init once for the process (thread-safe).
void ensure_gst();

// An owned reference to a GstObject (an element, a pad, a pipeline).
template <class T>
using Owned = core::Owned<T, gst_object_unref>;

// Adopts a reference the caller already owns.
template <class T>
Owned<T> adopt(T* p) {
  return Owned<T>(p);
}
// Adds a reference of our own.
template <class T>
Owned<T> ref(T* p) {
  if (p) gst_object_ref(p);
  return Owned<T>(p);
}

}  // namespace screen::gst
