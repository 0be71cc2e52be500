#include "updates/notices.hpp"

#include <cstdio>

#include "core/json_read.hpp"
#include "core/page_event.hpp"
#include "updates/check.hpp"
#include "updates/commands.hpp"

namespace updates {
namespace {

// Compact JSON with keys in byte order; text that is not UTF-8 is written with U+FFFD.
std::string dump(const core::Json& j) {
  return j.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

}  // namespace

std::string update_ready_tooltip(std::string_view version) {
  return "Orbel \u2014 update " + std::string(version) + " ready";
}

void emit_update_check(const core::ApplicationHandle& app, std::string_view state,
                       const std::optional<std::string>& version) {
  core::Json detail = core::Json::object();
  detail["state"] = std::string(state);
  detail["version"] = version ? core::Json(*version) : core::Json(nullptr);
  core::send_page_event(app, kUpdateCheckEventPrefix, dump(detail));
}

void announce_update(const core::ApplicationHandle& app) {
  const auto version = pending_version(app);
  if (!version) return;
  core::Json j = core::Json::object();
  j["version"] = *version;
  const std::string text = dump(j);
  // One script: the global first (only when it exists), then the event in either case.
  std::string prefix;
  prefix.append(kGlobalUpdatePrefix).append(text).append(kUpdateEventPrefix);
  core::send_page_event(app, prefix, text);
  app.shell().set_tray_tooltip(update_ready_tooltip(*version));
  app.shell().refresh_update_item(*version);
}

core::Task<void> tray_update_check(core::ApplicationHandle app) {
  app.shell().set_tray_tooltip(std::string(kTooltipChecking));
  emit_update_check(app, "checking", std::nullopt);
  auto result = co_await check_and_download(app);
  if (!result) {
    std::fprintf(stderr, "[orbel] update check: %s\n", result.error().text.c_str());
    emit_update_check(app, "error", std::nullopt);
    app.shell().set_tray_tooltip(std::string(kTooltipPlain));
  } else if (!*result) {
    emit_update_check(app, "latest", std::nullopt);
    app.shell().set_tray_tooltip(std::string(kTooltipUpToDate));
  }
  // A version: the check announced the update it staged.
}

}  // namespace updates
