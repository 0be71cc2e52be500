#pragma once
// One detection pass: processes → candidate rows (page list or built-in table, Steam, Epic) →
// icon map update → ranking. Runs on the detection thread only.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "games/detection.hpp"
#include "games/entry.hpp"
#include "games/epic.hpp"
#include "games/process_table.hpp"
#include "games/shared.hpp"
#include "games/steam.hpp"

namespace games {

// Process names that are never considered (launchers, crash handlers, Wine's own services).
extern const std::array<std::string_view, 35> EXCLUDED_PROCESSES;

struct KnownGame {
  std::string_view stem;
  std::string_view name;
};
// Used only while the page has sent no list.
extern const std::array<KnownGame, 10> KNOWN_GAMES;

// One process as a pass sees it.
struct RunningProcess {
  std::string name;                 // lower-cased, ".exe" cut off
  std::optional<std::string> path;  // the executable path as text, backslashes made slashes
  std::optional<std::string> exe;   // the executable path exactly as the process table gave it
};

RunningProcess make_running_process(const ProcessInfo& info);
// The normalised name: text, lower-cased by the full Unicode rules, ".exe" cut off.
std::string normalise_process_name(std::string_view name);

// Does `entry` match the process? The reference rule that ListIndex answers faster.
bool entry_matches(const Entry& entry, const RunningProcess& process);

// An index over a page list: the first entry in list order that matches a process, found
// without walking the list.
class ListIndex {
 public:
  explicit ListIndex(const std::vector<Entry>& list);
  // Index of the first matching entry, or none.
  std::optional<std::size_t> first_match(const RunningProcess& process) const;

 private:
  struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Postings =
      std::unordered_map<std::string, std::vector<std::uint32_t>, TransparentHash, std::equal_to<>>;
  bool passes_path_test(std::uint32_t entry, const std::optional<std::string>& lower_path) const;

  Postings m_by_exe;
  Postings m_by_prefix;
  std::bitset<256> m_prefix_lengths;  // lengths of the indexed prefixes (longer ones: m_long)
  bool m_long_prefixes = false;
  // Per entry: its path fragments, lower-cased with slashes; an entry without a path test has
  // none and m_has_path_test false.
  std::vector<std::vector<std::string>> m_fragments;
  std::vector<bool> m_has_path_test;
};

using SteadyClock = std::function<SteadyTime()>;

// The detection thread's private state.
struct Detector {
  std::unique_ptr<ProcessTable> processes;
  std::uint32_t own_pid = 0;
  std::optional<Detection> prev_game;
  std::optional<Detection> prev_app;
  SteamLibraries steam_libraries;
  std::optional<std::vector<EpicGame>> epic_games;
  SteadyTime epic_loaded_at{};

  // Sources this build takes from the system; tests replace them.
  SteadyClock now;
  std::function<EpicSource()> epic_source;

  // The index of the last page list seen; the held snapshot keeps its address from being reused.
  std::shared_ptr<const std::vector<Entry>> indexed_list;
  std::unique_ptr<ListIndex> index;
};

// A detector for this system: the /proc table, the steady clock, the manifest folder of the
// environment.
Detector make_detector();

std::optional<SteamMatch> steam_candidate(Detector& detector, std::string_view path);
std::optional<std::string> epic_candidate(Detector& detector, std::string_view path);

ScanResult scan_processes(Detector& detector, Shared& shared);

}  // namespace games
