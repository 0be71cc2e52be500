// Installing a .deb package: a private temporary file, dpkg (through pkexec when this process
// is not root) in a detached waiter process, and the new version started once dpkg is done.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "updates/updater.hpp"

extern char** environ;

namespace updates {
namespace {

std::string read_program_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// Read while the library is loaded, before any package manager can have replaced the file.
const std::string g_startup_path = read_program_path();

std::string errno_text(int e) { return std::system_category().message(e); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : m_fd(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// The package as a 0600 file that only this user (and root) can read, flushed to disk so that
// the installer reads exactly what was verified.
core::Result<std::string> write_package_file(std::span<const std::uint8_t> package) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
  std::string name = dir + "/orbel-update-XXXXXX.deb";
  auto fail = [&](const char* what, int e, bool created) -> core::Error {
    if (created) ::unlink(name.c_str());
    return core::make_error("Could not write the update to a temporary file: " + errno_text(e),
                            what);
  };
  UniqueFd fd(::mkostemps(name.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return fail("mkostemps", errno, false);
  std::size_t done = 0;
  while (done < package.size()) {
    const ssize_t n = ::write(fd.get(), package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : EIO, true);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("fsync", errno, true);
  if (::close(fd.release()) != 0) return fail("close", errno, true);
  return name;
}

std::vector<std::string> default_installer() {
  std::vector<std::string> dpkg = {"/usr/bin/dpkg", "--install", "--force-confdef",
                                   "--force-confold"};
  if (::geteuid() == 0) return dpkg;
  // pkexec clears the environment, so the no-questions setting goes in through env(1).
  std::vector<std::string> argv = {"/usr/bin/pkexec", "/usr/bin/env",
                                   "DEBIAN_FRONTEND=noninteractive"};
  argv.insert(argv.end(), dpkg.begin(), dpkg.end());
  return argv;
}

std::vector<char*> c_argv(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the waiter reports through its status pipe when a step fails.
struct Failure {
  int stage;  // kStageWaiter or kStageExec
  int error;
};
constexpr int kStageWaiter = 1;
constexpr int kStageExec = 2;

// Everything the waiter process needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed in a process that had threads.
struct WaiterPlan {
  std::vector<std::string> installer_strings;
  std::vector<char*> installer_argv;
  std::vector<std::string> installer_env_strings;
  std::vector<char*> installer_env;
  std::vector<std::string> relaunch_strings;
  std::vector<char*> relaunch_argv;
  std::vector<std::string> env_strings;
  std::vector<char*> env;
  std::string package_path;
  int max_fd = 1024;
};

void report(int fd, int stage, int error) {
  Failure f{stage, error};
  ssize_t n;
  do n = ::write(fd, &f, sizeof f);
  while (n < 0 && errno == EINTR);
}

void close_from(int first, int max_fd) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
  for (int fd = first; fd < max_fd; ++fd) ::close(fd);
}

// The waiter: detaches into its own session, starts the installer, tells the old process
// that it runs (by closing the status pipe), waits for it, removes the package file and
// becomes the new version of the program.
[[noreturn]] void run_waiter(const WaiterPlan& plan, int status_fd, int devnull) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // fd 0 is /dev/null, fd 3 the status pipe (closed by exec), nothing else beyond stderr.
  const int moved = ::fcntl(status_fd, F_DUPFD_CLOEXEC, 10);
  if (moved < 0 || ::dup2(devnull, 0) < 0 || ::dup3(moved, 3, O_CLOEXEC) < 0) {
    report(moved >= 0 ? moved : status_fd, kStageWaiter, errno);
    ::unlink(plan.package_path.c_str());
    ::_exit(1);
  }
  close_from(4, plan.max_fd);
  if (::setsid() < 0) {
    report(3, kStageWaiter, errno);
    ::unlink(plan.package_path.c_str());
    ::_exit(1);
  }
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report(3, kStageWaiter, errno);
    ::unlink(plan.package_path.c_str());
    ::_exit(1);
  }
  const pid_t installer = ::fork();
  if (installer < 0) {
    report(3, kStageWaiter, errno);
    ::unlink(plan.package_path.c_str());
    ::_exit(1);
  }
  if (installer == 0) {
    ::execve(plan.installer_argv[0], plan.installer_argv.data(), plan.installer_env.data());
    const int e = errno;
    ssize_t n;
    do n = ::write(exec_pipe[1], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::_exit(127);
  }
  ::close(exec_pipe[1]);
  int exec_error = 0;
  ssize_t n;
  do n = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
  while (n < 0 && errno == EINTR);
  ::close(exec_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    report(3, kStageExec, exec_error);
    int ignored;
    while (::waitpid(installer, &ignored, 0) < 0 && errno == EINTR) {
    }
    ::unlink(plan.package_path.c_str());
    ::_exit(1);
  }
  ::close(3);  // the installer runs: the old process may end now
  int status;
  while (::waitpid(installer, &status, 0) < 0 && errno == EINTR) {
  }
  ::unlink(plan.package_path.c_str());
  // The program comes back whether or not the installer succeeded: after a failed install
  // the old version is still in place, and the user should not be left without it.
  ::execve(plan.relaunch_argv[0], plan.relaunch_argv.data(), plan.env.data());
  ::_exit(127);
}

}  // namespace

const std::string& startup_program_path() { return g_startup_path; }

core::Result<void> start_package_install(std::span<const std::uint8_t> package,
                                         const InstallOptions& options) {
  WaiterPlan plan;
  plan.installer_strings = options.installer.empty() ? default_installer() : options.installer;
  if (plan.installer_strings.front().empty() || plan.installer_strings.front()[0] != '/')
    return core::make_error("The package installer `" + plan.installer_strings.front() +
                            "` is not an absolute path.");
  std::string relaunch = options.relaunch_path.empty() ? g_startup_path : options.relaunch_path;
  if (relaunch.empty() || relaunch[0] != '/')
    return core::make_error("The program's own path is unknown, so it cannot be started again.");

  auto file = write_package_file(package);
  if (!file) return file.error();
  plan.package_path = *file;
  plan.installer_strings.push_back(plan.package_path);
  plan.installer_argv = c_argv(plan.installer_strings);
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "DEBIAN_FRONTEND=", 16) != 0) plan.installer_env_strings.emplace_back(*e);
    plan.env_strings.emplace_back(*e);
  }
  plan.installer_env_strings.emplace_back("DEBIAN_FRONTEND=noninteractive");
  plan.installer_env = c_argv(plan.installer_env_strings);
  plan.env = c_argv(plan.env_strings);
  plan.relaunch_strings = {relaunch, "--after-update"};
  plan.relaunch_argv = c_argv(plan.relaunch_strings);
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    plan.max_fd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));

  auto fail = [&](std::string text, std::string context) -> core::Error {
    ::unlink(plan.package_path.c_str());
    return core::make_error(std::move(text), std::move(context));
  };
  UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (devnull.get() < 0)
    return fail("Could not start the package installer: " + errno_text(errno), "open /dev/null");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
    return fail("Could not start the package installer: " + errno_text(errno), "pipe2");
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);

  const pid_t waiter = ::fork();
  if (waiter < 0)
    return fail("Could not start the package installer: " + errno_text(errno), "fork");
  if (waiter == 0) run_waiter(plan, write_end.get(), devnull.get());
  write_end.reset();

  Failure failure{};
  std::size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n =
        ::read(read_end.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return {};  // the status pipe closed: the installer runs
  int ignored;
  while (::waitpid(waiter, &ignored, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof failure && failure.stage == kStageExec)
    return fail("Could not start the package installer " + plan.installer_strings.front() + ": " +
                    errno_text(failure.error),
                "execve");
  return fail("Could not start the package installer: " +
                  errno_text(got == sizeof failure ? failure.error : EIO),
              "waiter");
}

}  // namespace updates
