// The process table of this system, read from /proc.
//
// Names: the file name of the resolved /proc/PID/exe, else of the command line's first word,
// else `comm` (which the kernel cuts at 15 bytes). A process whose executable is a Wine loader
// runs a Windows program named by its command line; it is reported under that program's name
// and real path, found through the prefix's drive links. Everything read here is outside input:
// a process may end or change at any moment, and a file we may not read only means less is
// known.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "games/process_table.hpp"
#include "games/procfs/wine_paths.hpp"
#include "games/utf8.hpp"

namespace games {
namespace {

constexpr std::size_t kMaxProcFile = 1 << 20;  // cmdline and environ are capped here
constexpr std::string_view kDeleted = " (deleted)";

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::string> read_small_file(const std::string& path) {
  FdCloser f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  while (out.size() < kMaxProcFile) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= kMaxProcFile) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// NUL-separated words; Wine pads its rewritten command line with trailing NULs.
std::vector<std::string> split_nul(std::string_view data) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    words.emplace_back(data.substr(start, end - start));
    start = end + 1;
  }
  while (!words.empty() && words.back().empty()) words.pop_back();
  return words;
}

std::string_view last_component(std::string_view path, bool windows) {
  std::size_t at = windows ? path.find_last_of("\\/") : path.rfind('/');
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::optional<std::string> env_value(const std::vector<std::string>& environ,
                                     std::string_view key) {
  for (const auto& kv : environ) {
    if (kv.size() > key.size() && kv.compare(0, key.size(), key) == 0 && kv[key.size()] == '=')
      return kv.substr(key.size() + 1);
  }
  return std::nullopt;
}

std::string home_of(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Name and path of the Windows program a Wine loader runs; `words` is its command line.
void describe_wine_process(const std::string& dir, uid_t uid, const std::vector<std::string>& words,
                           ProcessInfo& info) {
  // The loader normally rewrites its command line to the program's; when it has not (yet),
  // the loader words come first.
  auto program = std::find_if(words.begin(), words.end(), [](const std::string& w) {
    return !is_wine_loader(last_component(w, false));
  });
  if (program == words.end() || program->empty()) {
    // `comm` carries the program's file name, cut at 15 bytes.
    if (auto comm = read_small_file(dir + "/comm")) {
      std::string_view c = *comm;
      if (!c.empty() && c.back() == '\n') c.remove_suffix(1);
      if (!c.empty()) info.name = utf8_lossy(c);
    }
    return;
  }
  const std::string& word = *program;
  info.name = utf8_lossy(last_component(word, true));
  if (is_drive_path(word)) {
    std::vector<std::string> environ;
    if (auto data = read_small_file(dir + "/environ")) environ = split_nul(*data);
    auto wineprefix = env_value(environ, "WINEPREFIX");
    auto compat = env_value(environ, "STEAM_COMPAT_DATA_PATH");
    std::string home = env_value(environ, "HOME").value_or(std::string());
    if (home.empty()) home = home_of(uid);
    const std::string prefix = wine_prefix_for(wineprefix, compat, home);
    info.exe_path = map_windows_path(prefix, word);
    return;
  }
  if (word[0] == '/') {
    if (exists(word)) info.exe_path = word;
    return;
  }
  // A path relative to the directory the program was started in.
  if (word.find('\\') == std::string::npos) {
    if (auto cwd = read_link(dir + "/cwd")) {
      std::string full = *cwd + "/" + word;
      if (exists(full)) info.exe_path = std::move(full);
    }
  }
}

std::optional<ProcessInfo> read_process(std::uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;

  // The command line is read only when the executable does not name the program.
  auto command_line = [&] {
    std::vector<std::string> words;
    if (auto cmdline = read_small_file(dir + "/cmdline")) words = split_nul(*cmdline);
    return words;
  };

  if (auto exe = read_link(dir + "/exe")) {
    std::string_view path = *exe;
    const bool deleted =
        path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted;
    if (deleted) path.remove_suffix(kDeleted.size());
    const std::string_view file = last_component(path, false);
    if (is_wine_loader(file)) {
      info.name = utf8_lossy(file);
      describe_wine_process(dir, st.st_uid, command_line(), info);
      return info;
    }
    info.name = utf8_lossy(file);
    if (!deleted) info.exe_path = std::string(path);
    return info;
  }
  if (const auto words = command_line(); !words.empty() && !words.front().empty()) {
    info.name = utf8_lossy(last_component(words.front(), false));
    return info;
  }
  if (auto comm = read_small_file(dir + "/comm")) {
    std::string_view c = *comm;
    if (!c.empty() && c.back() == '\n') c.remove_suffix(1);
    info.name = utf8_lossy(c);
  }
  return info;
}

class ProcfsTable final : public ProcessTable {
 public:
  void refresh_all() override {
    m_processes.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir("/proc"), &::closedir);
    if (!d) return;
    while (dirent* e = ::readdir(d.get())) {
      std::uint32_t pid = 0;
      if (!parse_pid(e->d_name, pid)) continue;
      if (auto p = read_process(pid)) m_processes.push_back(std::move(*p));
    }
  }
  bool refresh_pid(std::uint32_t pid) override {
    auto it = std::find_if(m_processes.begin(), m_processes.end(),
                           [&](const ProcessInfo& p) { return p.pid == pid; });
    auto fresh = read_process(pid);
    if (!fresh) {
      if (it != m_processes.end()) m_processes.erase(it);
      return false;
    }
    if (it != m_processes.end())
      *it = std::move(*fresh);
    else
      m_processes.push_back(std::move(*fresh));
    return true;
  }
  const std::vector<ProcessInfo>& processes() const override { return m_processes; }
  const ProcessInfo* find(std::uint32_t pid) const override {
    for (const auto& p : m_processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }

 private:
  static bool parse_pid(const char* s, std::uint32_t& pid) {
    if (*s == '\0') return false;
    std::uint64_t v = 0;
    for (; *s; ++s) {
      if (*s < '0' || *s > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(*s - '0');
      if (v > UINT32_MAX) return false;
    }
    pid = static_cast<std::uint32_t>(v);
    return pid != 0;
  }
  std::vector<ProcessInfo> m_processes;
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() { return std::make_unique<ProcfsTable>(); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace games
