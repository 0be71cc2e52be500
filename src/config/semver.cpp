/*
 * Parses version text into digit strings and identifier lists, writes it back, and ranks two
 * versions. parse cuts off the build part, then the pre-release part, and requires three numbers
 * in what remains. compare relies on the checks made there: without leading zeros, numbers can be
 * ranked as text, with no conversion that could overflow.
 */
#include "config/semver.hpp"

namespace config {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

// Accepts "0" and "10" but not "01", which compare_numeric depends on.
bool numeric_ok(std::string_view s) { return is_digits(s) && (s.size() == 1 || s[0] != '0'); }

// Empty pieces are kept, so "1..2" yields three and the callers' checks reject the middle one. For
// the last piece the count is oversized and substr stops at the end.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger: "10" beats "9", though it sorts lower
  // as text.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The build part goes first because it may itself contain "-": in "1.0.0+a-b" that dash starts
  // no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = split(rest.substr(plus + 1), '.');
    for (auto& id : v.build)
      if (!is_ident(id)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = split(rest.substr(dash + 1), '.');
    for (auto& id : v.pre) {
      if (!is_ident(id)) return std::nullopt;
      // "rc.01" is refused here, while build identifiers such as "001" pass.
      if (is_digits(id) && !numeric_ok(id)) return std::nullopt;
    }
    rest = rest.substr(0, dash);
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return std::nullopt;
  for (auto& n : core)
    if (!numeric_ok(n)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

std::string SemVer::to_string() const {
  std::string s = major + "." + minor + "." + patch;
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, {&a.minor, &b.minor}, {&a.patch, &b.patch}})
    if (auto c = compare_numeric(*x, *y); c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.
  if (a.pre.empty() || b.pre.empty()) return b.pre.size() == a.pre.size() ? std::strong_ordering::equal
                                                : (a.pre.empty() ? std::strong_ordering::greater
                                                                 : std::strong_ordering::less);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    // Numbers rank below identifiers with letters or dashes, so 1.0.0-2 comes before 1.0.0-a.
    if (xn && yn) c = compare_numeric(x, y);
    else if (xn) c = std::strong_ordering::less;
    else if (yn) c = std::strong_ordering::greater;
    else c = x.compare(y) <=> 0;
    if (c != 0) return c;
  }
  // When all shared identifiers are equal the longer list wins: "alpha" comes before "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace config
