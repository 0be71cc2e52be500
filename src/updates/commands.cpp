#include "updates/commands.hpp"

#include "updates/pending.hpp"

// Placeholder bodies until the updater lands.
namespace updates {

std::optional<std::string> pending_version(const core::ApplicationHandle& app) {
  auto& pending = app.state<Pending>();
  std::lock_guard lock(pending.mutex);
  if (!pending.update) return std::nullopt;
  return pending.update->version;
}

core::Task<core::Result<core::Json>> update_check(core::ApplicationHandle) {
  co_return core::make_error("Updates aren’t available in this build yet.");
}

core::Result<void> update_install(core::ApplicationHandle) {
  return core::make_error("No update is ready.");
}

std::optional<std::string> update_status(core::ApplicationHandle app) { return pending_version(app); }

core::Task<void> tray_update_check(core::ApplicationHandle) { co_return; }

void spawn_update_task(core::ApplicationHandle) {}

}  // namespace updates
