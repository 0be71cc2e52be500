#pragma once
// The application handle: what every subsystem holds to reach the shell and the shared states.
// Cheap to copy; every thread and task that needs it keeps its own copy.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace core {

// The shell's services, as the subsystems see them. Implemented by the shell (GTK build) and by
// recording fakes in tests. Every method may be called from any thread.
class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Runs `script` in the page of the window "main": posted to the main thread without waiting,
  // in order. When the window does not exist the script is dropped; nothing is queued.
  virtual void post_main_script(std::string script) = 0;
  // Sets the tooltip of the tray icon "tray". Returns once the change has been applied on the
  // main thread (at once when called there); a failure is ignored.
  virtual void set_tray_tooltip(std::string text) = 0;
  // Relabels the tray's "update" item to "Restart to update (<version>)" and enables it; does
  // nothing before the tray has been built.
  virtual void refresh_update_item(std::string version) = 0;
  // Hands an address to the system's default handler; returns at once, failures ignored.
  virtual void open_in_browser(std::string address) = 0;
  // Asks the event loop to end the process with `code`.
  virtual void exit_application(int code) = 0;
};

// Shared states by type, one value per type. Registered before any thread but the main one
// exists; each state guards its own content.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(m_mutex);
    m_states[std::type_index(typeid(T))] = std::move(state);
  }
  // A state that was never registered is a broken invariant: the process ends.
  template <class T>
  T& get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(std::type_index(typeid(T)));
    if (it == m_states.end()) {
      std::fprintf(stderr, "state not managed for type %s\n", typeid(T).name());
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  bool has() const {
    std::lock_guard lock(m_mutex);
    return m_states.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

class ApplicationHandle {
 public:
  ApplicationHandle(std::shared_ptr<ShellPort> shell, std::shared_ptr<StateRegistry> states)
      : m_shell(std::move(shell)), m_states(std::move(states)) {}

  ShellPort& shell() const { return *m_shell; }
  StateRegistry& states() const { return *m_states; }
  template <class T>
  T& state() const {
    return m_states->get<T>();
  }

 private:
  std::shared_ptr<ShellPort> m_shell;
  std::shared_ptr<StateRegistry> m_states;
};

}  // namespace core
