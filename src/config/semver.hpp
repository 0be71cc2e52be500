#pragma once
// Semantic versions (semver.org 2.0.0): strict parsing and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct SemVer {
  std::string major, minor, patch;     // digit strings without leading zeros
  std::vector<std::string> pre;        // pre-release identifiers
  std::vector<std::string> build;      // build metadata (ignored for precedence)

  // None unless `text` is a semantic version: X.Y.Z with optional -pre and +build.
  static std::optional<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence: build metadata ignored; numeric parts compared as numbers of any size.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace config
