#include "shell/main_window.hpp"

// Placeholder until the window requests land.
namespace shell {

void show_main_window(const core::ApplicationHandle&) {}
bool reload_main_window(const core::ApplicationHandle&) { return false; }
void open_in_browser(const core::ApplicationHandle&, const std::string&) {}
void focus_on_second_instance(const core::ApplicationHandle& app, const std::vector<std::string>&,
                              const std::string&) {
  show_main_window(app);
}

}  // namespace shell
