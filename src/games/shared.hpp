#pragma once
// `Shared`: the detection state the page's list and the icon map live in. Each field has its
// own lock; no code holds both, and each lock is held only for one copy, replacement, update or
// lookup.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "games/entry.hpp"

namespace games {

class Shared {
 public:
  // The icon map is emptied before an update when it holds more than this many entries.
  static constexpr std::size_t kIconMapLimit = 2000;

  std::optional<std::vector<Entry>> custom_list() const {
    auto list = custom_list_snapshot();
    if (!list) return std::nullopt;
    return *list;
  }
  // The current list without copying its entries: lists are never changed once stored, only
  // replaced, so a snapshot stays valid for as long as its holder keeps it. Null means none.
  std::shared_ptr<const std::vector<Entry>> custom_list_snapshot() const {
    std::lock_guard lock(m_list_mutex);
    return m_custom_list;
  }
  void replace_custom_list(std::vector<Entry> list) {
    auto fresh = std::make_shared<const std::vector<Entry>>(std::move(list));
    std::lock_guard lock(m_list_mutex);
    m_custom_list.swap(fresh);
    // The previous list is released after the lock, when `fresh` goes out of scope.
  }
  // Inserts (key, path) pairs; empties the map first when it holds more than the limit.
  void update_icon_paths(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::lock_guard lock(m_icons_mutex);
    if (m_icon_paths.size() > kIconMapLimit) m_icon_paths.clear();
    for (const auto& [key, path] : pairs) m_icon_paths.insert_or_assign(key, path);
  }
  std::optional<std::string> icon_path(const std::string& key) const {
    std::lock_guard lock(m_icons_mutex);
    auto it = m_icon_paths.find(key);
    if (it == m_icon_paths.end()) return std::nullopt;
    return it->second;
  }
  std::size_t icon_path_count() const {
    std::lock_guard lock(m_icons_mutex);
    return m_icon_paths.size();
  }

 private:
  mutable std::mutex m_list_mutex;
  std::shared_ptr<const std::vector<Entry>> m_custom_list;
  mutable std::mutex m_icons_mutex;
  std::unordered_map<std::string, std::string> m_icon_paths;
};

}  // namespace games
