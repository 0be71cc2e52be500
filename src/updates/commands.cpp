/*
 * Connects the shell's update commands to the check, the staged update and the installer. A check
 * leaves a verified package in Pending; status and version queries read it under its mutex, and an
 * install takes it out, runs the updater and asks the shell to exit.
 */
#include "updates/commands.hpp"

#include "core/quitting.hpp"
#include "updates/check.hpp"
#include "updates/notices.hpp"
#include "updates/pending.hpp"
#include "updates/updater.hpp"

namespace updates {

inline constexpr std::string_view kNoUpdateReady = "No update is ready.";

// Returns a copy made under the lock, so the caller holds nothing that a later install could take
// away.
std::optional<std::string> pending_version(const core::ApplicationHandle& app) {
  auto& pending = app.state<Pending>();
  std::lock_guard lock(pending.mutex);
  if (!pending.update) return std::nullopt;
  return pending.update->update_info.version;
}

core::Task<core::Result<core::Json>> update_check(core::ApplicationHandle app) {
  auto result = co_await check_and_download(app);
  if (!result) co_return result.error();
  core::Json answer = core::Json::object();
  if (*result) {
    answer["state"] = "ready";
    answer["version"] = **result;
  } else {
    answer["state"] = "latest";
  }
  co_return answer;
}

std::optional<std::string> update_status(core::ApplicationHandle app) {
  auto version = pending_version(app);
  // Asking for the status also repeats the announcement when an update is staged.
  if (version) announce_update(app);
  return version;
}

core::Result<void> update_install(core::ApplicationHandle app) {
  std::optional<StagedUpdate> staged;
  {
    auto& pending = app.state<Pending>();
    std::lock_guard lock(pending.mutex);
    // Swapping empties Pending under the lock, so a second call gets kNoUpdateReady. After a
    // failed install the package must be downloaded again.
    staged.swap(pending.update);
  }
  if (!staged) return core::make_error(std::string(kNoUpdateReady));
  auto updater = Updater::build(settings_for(app));
  if (!updater) return updater.error();
  // On success the install ends the process; the staged bytes go with `staged` on failure.
  auto installed = updater->install(staged->update_info, staged->package_bytes);
  if (!installed) return installed.error();
  core::set_quitting();
  app.shell().exit_application(0);
  return {};
}

void spawn_update_task(core::ApplicationHandle app) {
  (void)startup_program_path();
  core::spawn(background_update_loop(std::move(app)));
}

}  // namespace updates
