/*
 * Reduces the process table to one game result and one app result per scan. A process is
 * normalised to a lower-case stem and a slash-separated path, then tried against the custom list,
 * or against the built-in table when there is no list, and after that against the Steam and Epic
 * lookups by path. ListIndex finds the entry that trying entry_matches from the front of the list
 * would find, without testing every entry. The Detector carries the index, the Epic cache and the
 * previous results from one scan to the next.
 */
#include "games/scan.hpp"

#include <algorithm>

#include "games/icon_key.hpp"
#include "games/text.hpp"
#include "games/utf8.hpp"

namespace games {

// Compared for equality with normalised names, so an entry has to be lower case and without ".exe"
// to have any effect.
const std::array<std::string_view, 35> EXCLUDED_PROCESSES = {"unitycrashhandler64",
                                                             "unitycrashhandler32",
                                                             "crashreportclient",
                                                             "crashpad_handler",
                                                             "easyanticheat",
                                                             "easyanticheat_eos",
                                                             "easyanticheat_eos_setup",
                                                             "easyanticheat_setup",
                                                             "beservice",
                                                             "beservice_x64",
                                                             "vc_redist.x64",
                                                             "vc_redist.x86",
                                                             "dxsetup",
                                                             "dxwebsetup",
                                                             "ue4prereqsetup_x64",
                                                             "ueprereqsetup_x64",
                                                             "steamerrorreporter",
                                                             "steamerrorreporter64",
                                                             "unrealcefsubprocess",
                                                             "cefsharp.browsersubprocess",
                                                             "epicwebhelper",
                                                             "wine64-preloader",
                                                             "wine-preloader",
                                                             "wineserver",
                                                             "winedevice",
                                                             "services",
                                                             "explorer",
                                                             "conhost",
                                                             "rundll32",
                                                             "plugplay",
                                                             "svchost",
                                                             "rpcss",
                                                             "tabtip",
                                                             "start",
                                                             "steam"};

// Consulted only while there is no custom list. The stems follow the same spelling rule as the
// excluded names and must match the whole name.
const std::array<KnownGame, 10> KNOWN_GAMES = {{
    {"robloxplayerbeta", "Roblox"},
    {"minecraft.windows", "Minecraft"},
    {"valorant-win64-shipping", "VALORANT"},
    {"league of legends", "League of Legends"},
    {"fortniteclient-win64-shipping", "Fortnite"},
    {"cs2", "Counter-Strike 2"},
    {"gta5", "Grand Theft Auto V"},
    {"r5apex", "Apex Legends"},
    {"overwatch", "Overwatch 2"},
    {"genshinimpact", "Genshin Impact"},
}};

namespace {

// Passed with each candidate to choose_detection. Matches from the custom list or the built-in
// table carry 3, those found through Steam or Epic carry 2.
constexpr std::uint8_t kListPriority = 3;
constexpr std::uint8_t kManifestPriority = 2;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Brings a fragment to the form the process path has when it is searched: "Foo\Bar" becomes
// "foo/bar" and is then found in "/games/foo/bar/x".
std::string normalise_fragment(std::string_view fragment) {
  std::string out(fragment);
  for (char& c : out) c = c == '\\' ? '/' : ascii_lower(c);
  return out;
}

bool is_excluded(std::string_view name) {
  return std::find(EXCLUDED_PROCESSES.begin(), EXCLUDED_PROCESSES.end(), name) !=
         EXCLUDED_PROCESSES.end();
}

// A kind other than app is reported as a game. The icon key is left out when the entry has a Steam
// id, as it is for games found through Steam.
Detection list_detection(const Entry& entry, const std::optional<std::string>& key) {
  Detection d;
  d.id = entry.id;
  d.name = entry.name;
  d.kind = entry.kind == kKindApp ? kKindApp : kKindGame;
  d.steam = entry.steam;
  if (!entry.steam) d.icon_key = key;
  return d;
}

}  // namespace

// Bad bytes are replaced before lower-casing. One suffix is removed, after lower-casing, so
// "Game.EXE" gives "game" and "a.exe.exe" gives "a.exe". A bare ".exe" gives an empty name, which
// scan_processes skips.
std::string normalise_process_name(std::string_view name) {
  std::string out = lower_full(utf8_lossy(name));
  constexpr std::string_view kExe = ".exe";
  if (out.size() >= kExe.size() && std::string_view(out).substr(out.size() - kExe.size()) == kExe)
    out.resize(out.size() - kExe.size());
  return out;
}

// `path` is the cleaned text used for matching; `exe` keeps the original string, because the icon
// key and the icon path must refer to the file as it is on disk.
RunningProcess make_running_process(const ProcessInfo& info) {
  RunningProcess p;
  p.name = normalise_process_name(info.name);
  if (info.exe_path) {
    std::string text = utf8_lossy(*info.exe_path);
    std::replace(text.begin(), text.end(), '\\', '/');
    p.path = std::move(text);
    p.exe = info.exe_path;
  }
  return p;
}

// The name has to equal one of the exe names or begin with a non-empty prefix. If the entry has
// path fragments, one of them must also occur in the path, so a process without a known path fails
// such an entry. Changes to these rules must be repeated in ListIndex.
bool entry_matches(const Entry& entry, const RunningProcess& process) {
  const std::string& name = process.name;
  bool named = std::find(entry.exe.begin(), entry.exe.end(), name) != entry.exe.end();
  if (!named && entry.prefix) {
    for (const auto& p : *entry.prefix)
      if (!p.empty() && p.size() <= name.size() && starts_with(name, p)) named = true;
  }
  if (!named) return false;
  if (!entry.path || entry.path->empty()) return true;
  if (!process.path) return false;
  const std::string lower = ascii_lower(*process.path);
  for (const auto& fragment : *entry.path)
    if (lower.find(normalise_fragment(fragment)) != std::string::npos) return true;
  return false;
}

ListIndex::ListIndex(const std::vector<Entry>& list)
    : m_fragments(list.size()), m_has_path_test(list.size(), false) {
  // Entries are posted in rising order, so looking at the last id is enough to drop duplicates: an
  // entry naming the same exe twice is posted once. first_match relies on this order.
  auto post = [](Postings& map, const std::string& key, std::uint32_t i) {
    auto& ids = map[key];
    if (ids.empty() || ids.back() != i) ids.push_back(i);  // ascending by construction
  };
  for (std::uint32_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    for (const auto& exe : e.exe) post(m_by_exe, exe, i);
    if (e.prefix) {
      for (const auto& p : *e.prefix) {
        if (p.empty()) continue;
        post(m_by_prefix, p, i);
        // Records which prefix lengths occur, so that a lookup can skip the others. Lengths beyond
        // the bitset share one flag.
        if (p.size() < m_prefix_lengths.size())
          m_prefix_lengths.set(p.size());
        else
          m_long_prefixes = true;
      }
    }
    if (e.path && !e.path->empty()) {
      m_has_path_test[i] = true;
      for (const auto& f : *e.path) m_fragments[i].push_back(normalise_fragment(f));
    }
  }
}

// The caller lowers the path once for all the entries it tests; the fragments were normalised when
// the index was built.
bool ListIndex::passes_path_test(std::uint32_t entry,
                                 const std::optional<std::string>& lower_path) const {
  if (!m_has_path_test[entry]) return true;
  if (!lower_path) return false;
  for (const auto& f : m_fragments[entry])
    if (lower_path->find(f) != std::string::npos) return true;
  return false;
}

std::optional<std::size_t> ListIndex::first_match(const RunningProcess& process) const {
  const std::string_view name = process.name;
  // Entries whose name test passes, as ascending posting lists.
  std::vector<const std::vector<std::uint32_t>*> lists;
  if (auto it = m_by_exe.find(name); it != m_by_exe.end()) lists.push_back(&it->second);
  if (!m_by_prefix.empty()) {
    // Tries the beginnings of the name as keys: for "cs2" these are "c", "cs" and "cs2". A length
    // that no prefix in the list has costs no map lookup.
    for (std::size_t n = 1; n <= name.size(); ++n) {
      if (n < m_prefix_lengths.size() ? !m_prefix_lengths.test(n) : !m_long_prefixes) continue;
      if (auto it = m_by_prefix.find(name.substr(0, n)); it != m_by_prefix.end())
        lists.push_back(&it->second);
    }
  }
  if (lists.empty()) return std::nullopt;
  std::optional<std::string> lower_path;
  if (process.path) lower_path = ascii_lower(*process.path);
  // Walk the lists merged in ascending order; the first entry that also passes its path test is
  // the first match in list order.
  std::vector<std::size_t> pos(lists.size(), 0);
  // With lists {2, 5} and {2, 3}, entry 2 is tested first; if its path test fails, both lists move
  // on and 3 is next, then 5. UINT32_MAX means that all lists are used up.
  for (;;) {
    std::uint32_t next = UINT32_MAX;
    for (std::size_t k = 0; k < lists.size(); ++k)
      if (pos[k] < lists[k]->size()) next = std::min(next, (*lists[k])[pos[k]]);
    if (next == UINT32_MAX) return std::nullopt;
    if (passes_path_test(next, lower_path)) return next;
    // Advancing every list that holds this id keeps an entry found by both exe name and prefix
    // from being tested twice.
    for (std::size_t k = 0; k < lists.size(); ++k)
      if (pos[k] < lists[k]->size() && (*lists[k])[pos[k]] == next) ++pos[k];
  }
}

std::optional<SteamMatch> steam_candidate(Detector& detector, std::string_view path) {
  return steam_candidate(detector.steam_libraries, path, detector.now);
}

std::optional<std::string> epic_candidate(Detector& detector, std::string_view path) {
  // The clock is read once, so the age check and the new load time agree. The manifests are read
  // on first use and again once the cached copy is older than kEpicCacheAge.
  const SteadyTime now = detector.now();
  if (!detector.epic_games || now - detector.epic_loaded_at > kEpicCacheAge) {
    detector.epic_games = read_epic_manifests(detector.epic_source());
    detector.epic_loaded_at = now;
  }
  return match_epic_game(*detector.epic_games, path);
}

// Candidates are gathered over the whole table first and chosen at the end, so the order of the
// processes does not end the search early.
ScanResult scan_processes(Detector& detector, Shared& shared) {
  detector.processes->refresh_all();
  auto list = shared.custom_list_snapshot();
  // first_match returns positions in the list it was built from, so the index and the list must
  // change together. Without a list the old index stays but is not used.
  if (list && list != detector.indexed_list) {
    detector.index = std::make_unique<ListIndex>(*list);
    detector.indexed_list = list;
  }

  std::vector<Candidate> games, apps;
  std::vector<std::pair<std::string, std::string>> icon_pairs;

  for (const ProcessInfo& info : detector.processes->processes()) {
    if (info.pid == detector.own_pid) continue;
    RunningProcess process = make_running_process(info);
    // Exclusion comes before matching, so a custom list entry cannot bring an excluded name back.
    if (process.name.empty() || is_excluded(process.name)) continue;

    std::optional<std::string> key;
    // Pairs are collected for processes that match nothing as well, since this happens before the
    // matching.
    if (process.exe) {
      key = icon_key(*process.exe);
      icon_pairs.emplace_back(*key, *process.exe);
    }

    // A custom list replaces the built-in table even when it is empty.
    if (!list) {
      auto known = std::find_if(KNOWN_GAMES.begin(), KNOWN_GAMES.end(),
                                [&](const KnownGame& k) { return k.stem == process.name; });
      if (known != KNOWN_GAMES.end()) {
        games.push_back({kListPriority, Detection{std::nullopt, std::string(known->name), kKindGame,
                                                  std::nullopt, key}});
        continue;
      }
    } else if (auto i = detector.index->first_match(process)) {
      Detection d = list_detection((*list)[*i], key);
      (d.kind == kKindApp ? apps : games).push_back({kListPriority, std::move(d)});
      continue;
    }

    // Only processes without a name match get here, and both lookups below work from the path.
    if (!process.path) continue;
    // Steam is asked before Epic, and a hit ends the search for this process. The detection
    // carries the app id in place of an icon key.
    if (auto steam = steam_candidate(detector, *process.path)) {
      games.push_back({kManifestPriority, Detection{std::nullopt, std::move(steam->name), kKindGame,
                                                    steam->appid, std::nullopt}});
      continue;
    }
    if (auto epic = epic_candidate(detector, *process.path)) {
      games.push_back({kManifestPriority,
                       Detection{std::nullopt, std::move(*epic), kKindGame, std::nullopt, key}});
    }
  }

  // Handed over in one call after the loop, and not at all when no executable path was known.
  if (!icon_pairs.empty()) shared.update_icon_paths(icon_pairs);

  ScanResult result;
  // The previous results go into the choice, so they may be overwritten only after both choices
  // are made.
  result.game = choose_detection(std::move(games), detector.prev_game);
  result.app = choose_detection(std::move(apps), detector.prev_app);
  detector.prev_game = result.game;
  detector.prev_app = result.app;
  return result;
}

}  // namespace games

namespace games {

// The clock and the Epic source are stored as callables, not as values: epic_candidate calls the
// source at each reload, so the environment is read again then.
Detector make_detector() {
  Detector d;
  d.processes = make_process_table();
  d.own_pid = current_process_id();
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.epic_source = epic_source_from_environment;
  return d;
}

}  // namespace games
