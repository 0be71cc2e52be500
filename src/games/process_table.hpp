#pragma once
// The operating system's process table, as the scan and the rich-presence store use it.
// Not thread-safe: each user keeps its own table.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace games {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;                     // the program's file name (UTF-8, U+FFFD for bad bytes)
  std::optional<std::string> exe_path;  // none when it cannot be read or mapped
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Re-reads every process; processes that have ended are dropped.
  virtual void refresh_all() = 0;
  // Re-reads one process; returns whether it still runs (and drops it when not).
  virtual bool refresh_pid(std::uint32_t pid) = 0;
  virtual const std::vector<ProcessInfo>& processes() const = 0;
  virtual const ProcessInfo* find(std::uint32_t pid) const = 0;
};

// The table of this system (/proc).
std::unique_ptr<ProcessTable> make_process_table();

// This program's own process id.
std::uint32_t current_process_id();

}  // namespace games
