#include "games/detection.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace games {
namespace {

nlohmann::ordered_json to_json(const Detection& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (d.id) j["id"] = *d.id;
  j["name"] = d.name;
  j["kind"] = d.kind;
  if (d.steam) j["steam"] = *d.steam;
  if (d.icon_key) j["iconKey"] = *d.icon_key;
  return j;
}

}  // namespace

std::string write_scan_result(const ScanResult& result) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["game"] = result.game ? to_json(*result.game) : nullptr;
  j["app"] = result.app ? to_json(*result.app) : nullptr;
  // Names and paths are valid UTF-8 by construction; replace rather than throw if one is not.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Order order_entries(const Candidate& a, const Candidate& b,
                    const std::optional<Detection>& previous) {
  if (a.priority != b.priority) return a.priority > b.priority ? Order::first : Order::second;
  if (previous) {
    const bool a_prev = a.detection.name == previous->name;
    const bool b_prev = b.detection.name == previous->name;
    if (a_prev != b_prev) return a_prev ? Order::first : Order::second;
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  const int c = a.detection.name.compare(b.detection.name);
  if (c != 0) return c < 0 ? Order::first : Order::second;
  return Order::equal;
}

std::optional<Detection> choose_detection(std::vector<Candidate> candidates,
                                          const std::optional<Detection>& previous) {
  if (candidates.empty()) return std::nullopt;
  // The stable sort's first row is the first row, in scan order, that no other row goes before;
  // a single walk finds it without moving the rows.
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i)
    if (order_entries(candidates[i], candidates[best], previous) == Order::first) best = i;
  return std::move(candidates[best].detection);
}

}  // namespace games
