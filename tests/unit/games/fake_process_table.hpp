/*
 * Stands in for the system's process list, so that tests decide which processes exist. Refreshing
 * reads nothing new; it is merely counted.
 */
#pragma once
// A process table whose rows the test sets; refresh keeps them as they are.

#include <algorithm>

#include "games/process_table.hpp"

namespace games::testing {

class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(std::vector<ProcessInfo> rows = {}) : m_rows(std::move(rows)) {}
  void set(std::vector<ProcessInfo> rows) { m_rows = std::move(rows); }
  void refresh_all() override { ++refreshes; }
  // Reports whether the pid is among the set rows.
  bool refresh_pid(std::uint32_t pid) override { return find(pid) != nullptr; }
  const std::vector<ProcessInfo>& processes() const override { return m_rows; }
  // The pointer refers into the rows and is invalid once set replaces them.
  const ProcessInfo* find(std::uint32_t pid) const override {
    auto it = std::find_if(m_rows.begin(), m_rows.end(),
                           [&](const ProcessInfo& p) { return p.pid == pid; });
    return it == m_rows.end() ? nullptr : &*it;
  }
  int refreshes = 0;

 private:
  std::vector<ProcessInfo> m_rows;
};

}  // namespace games::testing
