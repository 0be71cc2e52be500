/*
 * Decides whether a page may invoke a command, refusing unless a grant says otherwise. built_in
 * turns the generated rows into a table keyed by command, and admits looks up the command, then
 * wants one grant that fits both the page's origin and its window or webview label. Remote origins
 * go through matches_remote_pattern, labels through glob. The table isn't changed by a lookup.
 */
#include "config/access_rules.hpp"

#include "config/generated.hpp"
#include "core/url.hpp"

namespace config {
namespace {

// Glob match with "*" (any run) and "?" (one character); labels here hold no wildcard.
bool glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Lets the star match nothing at first and remembers where to resume if that fails.
      star = p++, mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts after it. With
      // "a*c" and "abcc" the star grows from "" to "b" to "bc", and then the final c fits.
      p = star + 1, t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up, so whatever is left of the pattern may only be stars.
  return p == pattern.size();
}

}  // namespace

std::string acl_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool matches_remote_pattern(std::string_view pattern, std::string_view url) {
  auto p = core::parse_url(pattern);
  auto u = core::parse_url(url);
  if (!p || !u) return false;
  if (u->scheme != p->scheme || u->scheme != "https") return false;
  // Hosts must be equal, so a subdomain of the granted host doesn't match.
  if (u->host.empty() || u->host != p->host) return false;
  // The default port only: an explicit 443 is the same origin, any other port is not.
  if (u->port && *u->port != 443) return false;
  // Tests the pattern's path, not the page's: a pattern with a narrower path matches nothing.
  return p->path == "/*";
}

AccessRules AccessRules::built_in() {
  std::map<std::string, std::vector<Grant>> grants;
  for (const auto& row : generated::kGrants) {
    Grant g;
    g.local = row.local;
    g.url_pattern = std::string(row.url_pattern);
    g.windows.emplace_back(row.window);
    // Rows with the same command collect in one list. Webviews stay empty, so built-in grants are
    // decided by window label.
    grants[std::string(row.command)].push_back(std::move(g));
  }
  return AccessRules(std::move(grants));
}

bool AccessRules::admits(std::string_view command, std::string_view window_label,
                         std::string_view webview_label, const CallerOrigin& origin) const {
  auto it = m_grants.find(std::string(command));
  if (it == m_grants.end()) return false;
  for (const auto& g : it->second) {
    // A local page can't use a remote grant, even if its address would match the pattern.
    const bool context_fits =
        g.local ? origin.local : (!origin.local && matches_remote_pattern(g.url_pattern, origin.url));
    if (!context_fits) continue;
    // One matching label in either list is enough; a grant with both lists empty admits nobody.
    for (const auto& w : g.webviews)
      if (glob(w, webview_label)) return true;
    for (const auto& w : g.windows)
      if (glob(w, window_label)) return true;
  }
  return false;
}

}  // namespace config
