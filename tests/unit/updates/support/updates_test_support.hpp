#pragma once
// Helpers shared by the updater's tests: temporary folders, child processes, minisign keys
// made with the real CLI, the loopback HTTPS server and a recording ShellPort.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/application_handle.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "fakes/recording_shell.hpp"
#include "updates/updater.hpp"

namespace updates_test {

namespace fs = std::filesystem;

// Runs a task on the runtime and waits for its result.
template <class T>
T run_task(core::Task<T> task) {
  return core::block_on(std::move(task));
}

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

struct RunResult {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string output;  // standard output and standard error together
};
// Runs `argv` (found on PATH), collecting its output.
RunResult run(const std::vector<std::string>& argv);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
std::string b64(std::string_view bytes);

// A minisign key pair made with `minisign -G -W` in `dir`.
class MinisignKey {
 public:
  MinisignKey(const fs::path& dir, const std::string& name);
  // The public key file, base64 encoded (the form the program builds in).
  std::string pubkey_base64() const;
  // The signature file `minisign -S` writes for `file`.
  std::string sign(const fs::path& file, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  fs::path m_pub, m_sec;
};

// tests/peers/updates/https_server.py on 127.0.0.1 with a throwaway certificate.
class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  std::string url(const std::string& path) const;
  const fs::path& root() const { return m_root; }
  std::string ca_file() const { return m_cert.string(); }
  // The requests served so far (path, user_agent, accept), oldest first.
  std::vector<core::Json> requests() const;

 private:
  TempDir m_dir;
  fs::path m_root, m_cert, m_key, m_log;
  int m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
};

using fakes::Call;
using fakes::RecordingShell;

// An application handle with an empty Pending and `settings` registered.
core::ApplicationHandle make_app(std::shared_ptr<RecordingShell> shell,
                                 updates::UpdaterSettings settings);

// Settings pointing at `server`'s `manifest`, trusting its certificate, signed by `key`.
updates::UpdaterSettings settings_for_server(const HttpsServer& server, const std::string& manifest,
                                             const std::string& pubkey_base64);

// Standard error of this process, redirected to a file while the capture lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;
  // Waits until the captured text contains `needle`; false at the deadline.
  bool wait_for(const std::string& needle,
                std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

 private:
  TempDir m_dir;
  int m_saved = -1;
};

// Waits until `path` exists; false at the deadline.
bool wait_for_file(const fs::path& path,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30));

}  // namespace updates_test
