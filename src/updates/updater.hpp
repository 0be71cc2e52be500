#pragma once
// The application updater of this build: release check, download, signature check and install
// of a .deb package. Every operation blocks the calling thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/semver.hpp"
#include "core/application_handle.hpp"
#include "core/result.hpp"
#include "updates/curl/http_client.hpp"
#include "updates/minisign.hpp"
#include "updates/release.hpp"

namespace updates {

struct InstallOptions {
  // The installer's argument vector before the package's path; its first element is an
  // absolute path. Empty: dpkg --install, through pkexec when this process is not root.
  std::vector<std::string> installer;
  // The program started with "--after-update" once the installer has finished. Empty: the
  // path this process was started from, as it read at start-up.
  std::string relaunch_path;
  // Ends the process once the installer has started. Empty: std::exit(0).
  std::function<void()> exit_process;
};

// What an updater is built from. The shipped program uses built_in_settings(); a test may
// register its own UpdaterSettings as a state of the application handle, and every check and
// install through that handle uses it instead.
struct UpdaterSettings {
  std::string endpoint;         // the release manifest's https address
  std::string pubkey;           // base64 of the minisign public key file
  std::string current_version;  // the running version
  std::vector<std::string> targets = target_names();
  http::ClientOptions http;
  InstallOptions install;
  std::size_t max_package_bytes = 512u << 20;
};

UpdaterSettings built_in_settings();
UpdaterSettings settings_for(const core::ApplicationHandle& app);

// The path of this program's executable as it was when the process started (read once, when
// the updates library is loaded): after the package manager has replaced the file,
// /proc/self/exe names the deleted one.
const std::string& startup_program_path();

class Updater {
 public:
  // Fails when the key or the running version does not parse.
  static core::Result<Updater> build(UpdaterSettings settings);

  // The newer release the service offers, or none (status 204, or a version not greater than
  // the running one).
  core::Result<std::optional<Release>> check() const;

  // Downloads the release's package whole and verifies it against the release's signature;
  // the bytes are handed over only when they verify.
  core::Result<std::vector<std::uint8_t>> download_and_verify(const Release& release) const;

  // Verifies the package once more, writes it to a private temporary file and starts the
  // package installer for it in a detached waiter process, which starts the program again
  // with "--after-update" when the installer has finished. Once the installer has started it
  // sets `quitting` and ends the process with code 0; it returns only on a failure, or on
  // success when a test replaced the exit.
  core::Result<void> install(const Release& release, std::span<const std::uint8_t> package) const;

 private:
  Updater(UpdaterSettings settings, minisign::PublicKey key, config::SemVer current)
      : m_settings(std::move(settings)), m_key(key), m_current(std::move(current)) {}
  UpdaterSettings m_settings;
  minisign::PublicKey m_key;
  config::SemVer m_current;
};

// The install's process work (dpkg/install.cpp): writes `package` to a private temporary
// file and starts the installer and the waiter; returns once the installer has started.
core::Result<void> start_package_install(std::span<const std::uint8_t> package,
                                         const InstallOptions& options);

}  // namespace updates
