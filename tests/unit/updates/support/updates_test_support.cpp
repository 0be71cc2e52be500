/*
 * Test support that starts helper programs as child processes and turns their results into
 * fixtures. One spawn function starts them: short commands run to completion with their output
 * collected, and key creation, signing and certificate creation are built on that, throwing when
 * the tool fails. The HTTPS server instead stays running for its object's lifetime and is tied to
 * it by a pipe on its standard input. Things that give no notification, such as captured stderr
 * text or a file appearing, are polled against a deadline.
 */
#include "updates_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/base64.hpp"
#include "updates/pending.hpp"

extern char** environ;

namespace updates_test {
namespace {

pid_t spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  // The pointers refer to the strings inside argv, so they hold only while argv is alive and
  // unchanged. The cast is needed because posix_spawnp takes non-const char pointers, though it
  // does not write through them.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so any nonzero result is a failure.
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A short pause between looks at something that gives no notification (a file appearing).
void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "orbel-updates-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl must be writable and holds the real
  // name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec, so it does not throw out of the
  // destructor.
  fs::remove_all(m_path, ec);
}

RunResult run(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 on 1 and
  // 2 do not carry the flag and survive.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or the read loop below would never see end of file.
  close(fds[1]);
  RunResult result;
  char buf[4096];
  ssize_t n;
  // The output is drained before waiting for the exit, because a child that fills the pipe would
  // block and never finish.
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) result.output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  result.exit_code = wait_exit(pid);
  return result;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string b64(std::string_view bytes) { return core::base64_encode(bytes); }

MinisignKey::MinisignKey(const fs::path& dir, const std::string& name)
    : m_pub(dir / (name + ".pub")), m_sec(dir / (name + ".key")) {
  auto r = run({"minisign", "-G", "-W", "-p", m_pub.string(), "-s", m_sec.string()});
  if (r.exit_code != 0) throw std::runtime_error("minisign -G failed: " + r.output);
}

std::string MinisignKey::pubkey_base64() const { return b64(read_file(m_pub)); }

std::string MinisignKey::sign(const fs::path& file, const std::string& trusted_comment,
                              bool legacy) const {
  // The signature goes beside the input, so app.bin gives app.bin.minisig, and is deleted once
  // read. An existing file of that name is lost.
  const fs::path out = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", m_sec.string(),
                                   "-m",       file.string(),  "-x", out.string(),
                                   "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  auto r = run(argv);
  if (r.exit_code != 0) throw std::runtime_error("minisign -S failed: " + r.output);
  std::string text = read_file(out);
  fs::remove(out);
  return text;
}

HttpsServer::HttpsServer() {
  m_root = m_dir.path() / "root";
  fs::create_directory(m_root);
  m_cert = m_dir.path() / "cert.pem";
  m_key = m_dir.path() / "key.pem";
  m_log = m_dir.path() / "requests.jsonl";
  // The certificate is self-signed, so it also serves as the client's CA file. Clients match an IP
  // address against subjectAltName, and -nodes leaves the key without a passphrase.
  auto r = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", m_key.string(), "-out", m_cert.string(), "-days", "1", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  if (r.exit_code != 0) throw std::runtime_error("openssl failed: " + r.output);

  int in[2], out[2];
  // Without close-on-exec, a child started later would inherit the write end of the server's
  // input, and closing m_stdin would no longer end the server.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = std::string(ORBEL_SOURCE_DIR) + "/tests/peers/updates/https_server.py";
  m_pid = spawn({"python3", script, "--root", m_root.string(), "--cert", m_cert.string(), "--key",
                 m_key.string(), "--log", m_log.string()},
                &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  // With this copy closed, a server that dies early shows up as end of file instead of using up
  // the whole deadline.
  close(out[1]);
  m_stdin = in[1];
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    // The time left is recomputed on each pass, so output arriving in pieces cannot stretch the
    // total beyond 30 seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  // The first line is the port: "43117\n" gives 43117, while empty or non-numeric text gives 0 and
  // is rejected below.
  m_port = std::atoi(line.c_str());
  if (m_port <= 0) throw std::runtime_error("the HTTPS server did not start");
}

// Closing must come before waiting, or the wait would block. m_dir is destroyed after this body,
// so the folder outlives the server.
HttpsServer::~HttpsServer() {
  if (m_stdin >= 0) close(m_stdin);  // the server ends when its standard input closes
  if (m_pid > 0) wait_exit(m_pid);
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

// The log is read afresh on each call, one JSON value per line; if it does not exist yet, the
// result is empty.
std::vector<core::Json> HttpsServer::requests() const {
  std::vector<core::Json> out;
  std::istringstream in(read_file(m_log));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(core::Json::parse(line));
  return out;
}

core::ApplicationHandle make_app(std::shared_ptr<RecordingShell> shell,
                                 updates::UpdaterSettings settings) {
  auto states = std::make_shared<core::StateRegistry>();
  states->manage(std::make_shared<updates::Pending>());
  states->manage(std::make_shared<updates::UpdaterSettings>(std::move(settings)));
  return core::ApplicationHandle(std::move(shell), std::move(states));
}

updates::UpdaterSettings settings_for_server(const HttpsServer& server, const std::string& manifest,
                                             const std::string& pubkey_base64) {
  // Keeps a proxy set in the environment from taking the loopback requests. The change lasts for
  // the rest of the process.
  setenv("NO_PROXY", "127.0.0.1", 1);
  updates::UpdaterSettings s = updates::built_in_settings();
  s.endpoint = server.url(manifest);
  s.pubkey = pubkey_base64;
  s.http.ca_file = server.ca_file();
  s.http.connect_timeout = std::chrono::seconds(5);
  s.http.low_speed_time = std::chrono::seconds(2);
  return s;
}

StderrCapture::StderrCapture() {
  // Text already buffered belongs to the old destination, so it is flushed before descriptor 2
  // changes.
  std::fflush(stderr);
  m_saved = dup(2);
  const int fd = open((m_dir.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This replaces the descriptor itself, so an HttpsServer started during the capture also writes
  // its errors here. Nested captures must end in reverse order, since each restores the descriptor
  // it found.
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  dup2(m_saved, 2);
  close(m_saved);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  return read_file(m_dir.path() / "stderr");
}

bool StderrCapture::wait_for(const std::string& needle, std::chrono::milliseconds deadline) const {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The whole text is searched each time, so a needle written in two parts is still found. Looking
  // before checking the clock gives even a zero deadline one look.
  while (text().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pause_briefly();
  }
  return true;
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // Only existence is checked; the writer may still be filling the file when this returns true.
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pause_briefly();
  }
  return true;
}

}  // namespace updates_test
