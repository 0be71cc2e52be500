#pragma once
// A unique owner for a C library's handle: `Owned<T, Free>` holds a T* and hands it to `Free`
// when it goes. Each library keeps its own aliases next to its include (GErrorPtr, CurlEasy …);
// this header includes no C library.

#include <memory>

namespace core {

template <class T, auto Free>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

}  // namespace core
