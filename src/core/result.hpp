#pragma once
// A value or an error, for operations that can fail (std::expected is not in C++20).

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace core {

// What went wrong. `text` is the message meant for whoever reads it last (the page, a local
// client, standard error); `context` names the call that failed ("xcb_shm_get_image", errno …)
// and is for diagnostics only.
struct Error {
  std::string text;
  std::string context;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked(); }
  const T& value() const& { return const_cast<Result*>(this)->checked(); }
  T&& value() && { return std::move(checked()); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked(); }
  T& operator*() & { return checked(); }

  const Error& error() const {
    if (ok()) std::abort();
    return std::get<1>(m_v);
  }

 private:
  T& checked() {
    if (!ok()) std::abort();  // a broken invariant: the caller did not test ok()
    return std::get<0>(m_v);
  }
  std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}
  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    if (!m_failed) std::abort();
    return m_error;
  }

 private:
  Error m_error;
  bool m_failed = false;
};

inline Error make_error(std::string text, std::string context = {}) {
  return Error{std::move(text), std::move(context)};
}

}  // namespace core
