/*
 * Runs one update check at a time and keeps its result staged in the app's Pending state. A check
 * first looks for an already staged version, then claims the shared atomic flag, asks the updater
 * for a release, downloads and verifies it, stores it under the Pending mutex and announces it.
 * The background loop repeats this and logs failures.
 */
#include "updates/check.hpp"

#include <cstdio>

#include "updates/commands.hpp"
#include "updates/notices.hpp"
#include "updates/pending.hpp"
#include "updates/updater.hpp"

namespace updates {
namespace {

using CheckResult = core::Result<std::optional<std::string>>;

// Clears the flag when the check's frame ends, whichever way it ends.
struct FlagClear {
  ~FlagClear() { checking_updates().store(false, std::memory_order_seq_cst); }
};

// Steps 3 to 10, with the flag set.
core::Task<CheckResult> checked_download(core::ApplicationHandle app) {
  auto updater = Updater::build(settings_for(app));
  if (!updater) co_return updater.error();
  const Updater& u = *updater;
  // The lambda borrows the updater from this coroutine's frame, which stays alive while the
  // blocking call is awaited.
  auto found = co_await core::run_blocking([&u] { return u.check(); });
  if (!found) co_return found.error();
  // An empty inner optional is a success without a newer release, not an error.
  if (!*found) co_return std::optional<std::string>();
  Release release = std::move(**found);
  emit_update_check(app, "downloading", release.version);
  auto bytes =
      co_await core::run_blocking([&u, &release] { return u.download_and_verify(release); });
  if (!bytes) co_return bytes.error();
  // Copied first, because the release is moved into the staged update below.
  const std::string version = release.version;
  {
    auto& pending = app.state<Pending>();
    std::lock_guard lock(pending.mutex);
    pending.update = StagedUpdate{std::move(release), std::move(*bytes)};
  }
  announce_update(app);
  co_return std::optional<std::string>(version);
}

}  // namespace

std::atomic<bool>& checking_updates() {
  static std::atomic<bool> flag{false};
  return flag;
}

core::Task<CheckResult> check_and_download(core::ApplicationHandle app) {
  if (auto staged = pending_version(app)) co_return std::optional<std::string>(std::move(*staged));
  // The exchange returns the old value, so of two simultaneous callers only one sees false and
  // goes on.
  if (checking_updates().exchange(true, std::memory_order_seq_cst))
    co_return core::make_error(std::string(kAlreadyChecking));
  CheckResult result = core::make_error("");
  {
    FlagClear clear;
    result = co_await checked_download(app);
  }
  co_return result;
}

core::Task<void> background_update_loop(core::ApplicationHandle app,
                                        std::chrono::steady_clock::duration first_delay,
                                        std::chrono::steady_clock::duration period) {
  co_await core::sleep_for(first_delay);
  for (;;) {
    auto result = co_await check_and_download(app);
    if (!result) std::fprintf(stderr, "[orbel] update check: %s\n", result.error().text.c_str());
    co_await core::sleep_for(period);
  }
}

}  // namespace updates
