/*
 * Carries an update from the release check through the download to the install, with settings
 * fixed when the updater is built. The steps run in the order check, download_and_verify, install,
 * and the release found by the first supplies the address and signature the others need. The
 * updater records no progress: its steps are const, so the caller keeps the release and the
 * package bytes between them.
 */
#include "updates/updater.hpp"

#include <cstdlib>

#include "config/app_context.hpp"
#include "config/generated.hpp"
#include "core/quitting.hpp"

namespace updates {
namespace {

// 1,048,576 bytes, the limit for the manifest alone; packages have their own in the settings.
constexpr std::size_t kMaxManifestBytes = 1u << 20;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

UpdaterSettings built_in_settings() {
  UpdaterSettings s;
  s.endpoint = std::string(config::updater_endpoint());
  s.pubkey = std::string(config::updater_pubkey());
  s.current_version = std::string(config::generated::kVersion);
  // Needs `current_version` to be set already.
  s.http.user_agent = std::string(config::generated::kMainBinaryName) + "/" + s.current_version +
                      " (" + std::string(config::kPlatform) + "; updater)";
  return s;
}

UpdaterSettings settings_for(const core::ApplicationHandle& app) {
  // A registered value replaces the built-in settings whole; fields are not merged.
  if (app.states().has<UpdaterSettings>()) return app.state<UpdaterSettings>();
  return built_in_settings();
}

core::Result<Updater> Updater::build(UpdaterSettings settings) {
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return key.error();
  auto current = config::SemVer::parse(settings.current_version);
  if (!current)
    return core::make_error("The running version `" + settings.current_version +
                            "` is not a semantic version.");
  // The settings are moved last because both parses and the error text above read them.
  return Updater(std::move(settings), *key, std::move(*current));
}

core::Result<std::optional<Release>> Updater::check() const {
  auto response = http::get(m_settings.http, m_settings.endpoint, {"Accept: application/json"},
                            kMaxManifestBytes);
  if (!response) return response.error();
  // Must come before the range test: 204 lies within 200 to 299, and its empty body would fail as
  // not JSON.
  if (response->status == 204) return std::optional<Release>();
  if (response->status < 200 || response->status > 299)
    return core::make_error("The release check failed with status: " +
                                std::to_string(response->status) + " " + response->reason,
                            m_settings.endpoint);
  return parse_release_manifest(text_of(response->body), m_current, m_settings.targets);
}

core::Result<std::vector<std::uint8_t>> Updater::download_and_verify(const Release& release) const {
  auto response = http::get(m_settings.http, release.url, {"Accept: application/octet-stream"},
                            m_settings.max_package_bytes);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299)
    return core::make_error("`Download request failed with status: " +
                                std::to_string(response->status) + " " + response->reason + "`",
                            release.url);
  // The signature covers the whole body, so it can be checked only once the download is complete.
  auto verified = minisign::verify(response->body, release.signature, m_key);
  if (!verified) return verified.error();
  // Without the move the body, up to 512 MiB by default, would be copied, since it is a member and
  // not a local.
  return std::move(response->body);
}

core::Result<void> Updater::install(const Release& release,
                                    std::span<const std::uint8_t> package) const {
  // The caller has held these bytes since the download, so the check is repeated on exactly what
  // the installer is given.
  auto verified = minisign::verify(package, release.signature, m_key);
  if (!verified) return verified.error();
  auto started = start_package_install(package, m_settings.install);
  // A failed start returns before `quitting` is set, so the program keeps running.
  if (!started) return started.error();
  // The installer runs: this process must end now so that the package manager can replace
  // the program, and the waiter starts the new version once it is done.
  core::set_quitting();
  if (m_settings.install.exit_process) {
    m_settings.install.exit_process();
    return {};
  }
  // Runs exit handlers and static destructors but does not unwind the stack: locals of the callers
  // are not destroyed.
  std::exit(0);
}

}  // namespace updates
