#pragma once
// The thread that iterates the default GLib main context: the one thread on which the tray's D-Bus
// objects live and change.

#include <functional>
#include <thread>

namespace shell::sni {

class MainThread {
 public:
  // Binds to the calling thread, which must be the one that runs the default main context.
  MainThread();

  bool is_current() const { return std::this_thread::get_id() == m_id; }

  // Runs `job` on the main thread and returns once it has run. On the main thread it runs at
  // once; from any other thread it is posted to the default main context (always deferred, never
  // run on the calling thread) and the caller blocks until the main loop has run it. Returns false
  // when the main context dropped the job unrun; an exception escaping `job` is caught, logged and
  // also reported as false. A caller must not hold a lock that the main thread may take.
  bool run(std::function<void()> job) const;

 private:
  std::thread::id m_id;
};

}  // namespace shell::sni
