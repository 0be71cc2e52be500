#include "shell/tray.hpp"

// Placeholder until the tray lands.
namespace shell {

core::Result<void> build_tray(const core::ApplicationHandle&, const config::Icon&) { return {}; }
void set_tray_tooltip(const std::string&) {}
void refresh_update_item(const core::ApplicationHandle&, const std::string&) {}

}  // namespace shell
