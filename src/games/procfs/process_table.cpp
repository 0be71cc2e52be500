#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "games/process_table.hpp"

namespace games {
namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::optional<ProcessInfo> read_process(std::uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.exe_path = read_link(dir + "/exe");
  if (info.exe_path) {
    info.name = info.exe_path->substr(info.exe_path->rfind('/') + 1);
  } else {
    std::ifstream comm(dir + "/comm");
    std::getline(comm, info.name);
  }
  return info;
}

class ProcfsTable final : public ProcessTable {
 public:
  void refresh_all() override {
    m_processes.clear();
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      unsigned long pid = std::strtoul(e->d_name, &end, 10);
      if (end == e->d_name || *end != '\0') continue;
      if (auto p = read_process(static_cast<std::uint32_t>(pid))) m_processes.push_back(*p);
    }
    ::closedir(d);
  }
  bool refresh_pid(std::uint32_t pid) override {
    auto it = std::find_if(m_processes.begin(), m_processes.end(),
                           [&](const ProcessInfo& p) { return p.pid == pid; });
    auto fresh = read_process(pid);
    if (!fresh) {
      if (it != m_processes.end()) m_processes.erase(it);
      return false;
    }
    if (it != m_processes.end()) *it = *fresh;
    else m_processes.push_back(*fresh);
    return true;
  }
  const std::vector<ProcessInfo>& processes() const override { return m_processes; }
  const ProcessInfo* find(std::uint32_t pid) const override {
    for (const auto& p : m_processes)
      if (p.pid == pid) return &p;
    return nullptr;
  }

 private:
  std::vector<ProcessInfo> m_processes;
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() { return std::make_unique<ProcfsTable>(); }

}  // namespace games
