#pragma once
// The process-wide quitting flag: clear at start, set just before a requested exit (tray
// "quit", installed update), never cleared. Read by the window's close handler.

#include <atomic>

namespace core {

inline std::atomic<bool>& quitting() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Sets the flag (sequentially consistent exchange).
inline void set_quitting() { (void)quitting().exchange(true, std::memory_order_seq_cst); }
inline bool is_quitting() { return quitting().load(std::memory_order_seq_cst); }

}  // namespace core
