#pragma once
// Owners for the GLib, GIO and GObject handles of the tray layer. Private to src/shell/sni.

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

#include "core/owned.hpp"

namespace shell::sni {

using core::Owned;

using GErrorPtr = Owned<GError, g_error_free>;
using GCharPtr = Owned<gchar, g_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;

inline void unref_object(gpointer p) { g_object_unref(p); }

// A strong reference to a GObject. `adopt` takes over a reference the caller already owns (the
// result of a *_new call); `ref` adds one.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  static ObjectRef adopt(T* p) { return ObjectRef(p); }
  static ObjectRef ref(T* p) { return ObjectRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  ObjectRef(ObjectRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& o) noexcept {
    if (this != &o) {
      reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { reset(); }

  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void reset() {
    if (m_p) g_object_unref(std::exchange(m_p, nullptr));
  }

 private:
  explicit ObjectRef(T* p) : m_p(p) {}
  T* m_p = nullptr;
};

// A connected signal handler; disconnected when the owner goes, before what it points at dies.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
  SignalConnection(SignalConnection&& o) noexcept
      : m_instance(std::exchange(o.m_instance, nullptr)), m_id(std::exchange(o.m_id, 0)) {}
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      reset();
      m_instance = std::exchange(o.m_instance, nullptr);
      m_id = std::exchange(o.m_id, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { reset(); }
  void reset() {
    if (m_instance && m_id) g_signal_handler_disconnect(m_instance, m_id);
    m_instance = nullptr;
    m_id = 0;
  }

 private:
  gpointer m_instance = nullptr;
  gulong m_id = 0;
};

// An id handed out by a GIO call and handed back to `Release` (bus name ownership, name watch).
template <auto Release>
class BusId {
 public:
  BusId() = default;
  explicit BusId(guint id) : m_id(id) {}
  BusId(BusId&& o) noexcept : m_id(std::exchange(o.m_id, 0)) {}
  BusId& operator=(BusId&& o) noexcept {
    if (this != &o) {
      reset();
      m_id = std::exchange(o.m_id, 0);
    }
    return *this;
  }
  BusId(const BusId&) = delete;
  BusId& operator=(const BusId&) = delete;
  ~BusId() { reset(); }
  void reset() {
    if (m_id) Release(std::exchange(m_id, 0));
  }

 private:
  guint m_id = 0;
};
using NameOwnership = BusId<g_bus_unown_name>;
using NameWatch = BusId<g_bus_unwatch_name>;

// An object registered on a connection; unregistered when the owner goes.
class ObjectRegistration {
 public:
  ObjectRegistration() = default;
  ObjectRegistration(GDBusConnection* connection, guint id)
      : m_connection(ObjectRef<GDBusConnection>::ref(connection)), m_id(id) {}
  ObjectRegistration(ObjectRegistration&& o) noexcept
      : m_connection(std::move(o.m_connection)), m_id(std::exchange(o.m_id, 0)) {}
  ObjectRegistration& operator=(ObjectRegistration&& o) noexcept {
    if (this != &o) {
      reset();
      m_connection = std::move(o.m_connection);
      m_id = std::exchange(o.m_id, 0);
    }
    return *this;
  }
  ~ObjectRegistration() { reset(); }
  void reset() {
    if (m_connection && m_id) g_dbus_connection_unregister_object(m_connection.get(), m_id);
    m_id = 0;
    m_connection.reset();
  }

 private:
  ObjectRef<GDBusConnection> m_connection;
  guint m_id = 0;
};

// `text` as valid UTF-8 (D-Bus strings must be): invalid sequences become U+FFFD.
inline std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  GCharPtr fixed(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return std::string(fixed.get());
}

// The text of a GError, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

}  // namespace shell::sni
