#pragma once
// What a detection pass finds and how its candidates are ranked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace games {

inline constexpr const char* kKindGame = "game";
inline constexpr const char* kKindApp = "app";

// One detected game or application, written to the page with its keys in this order.
struct Detection {
  std::optional<std::string> id;
  std::string name;
  std::string kind;  // "game" or "app"
  std::optional<std::uint32_t> steam;
  std::optional<std::string> icon_key;  // written as "iconKey"

  bool operator==(const Detection&) const = default;
};

// One row of a ranking list. The page's list and the built-in table give priority 3, the Steam
// libraries and the Epic manifests priority 2.
struct Candidate {
  std::uint8_t priority = 0;
  Detection detection;
};

struct ScanResult {
  std::optional<Detection> game;
  std::optional<Detection> app;

  bool operator==(const ScanResult&) const = default;
};

// The detail of the page event: {"game":…,"app":…}, compact, keys in record order, no null
// field inside a detection.
std::string write_scan_result(const ScanResult& result);

enum class Order { first, second, equal };

// Ranks a before b: higher priority, then the previous choice's name, then the smaller name in
// byte order.
Order order_entries(const Candidate& a, const Candidate& b,
                    const std::optional<Detection>& previous);

// Sorts `candidates` stably by order_entries and gives the first row's detection.
std::optional<Detection> choose_detection(std::vector<Candidate> candidates,
                                          const std::optional<Detection>& previous);

}  // namespace games
