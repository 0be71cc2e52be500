/*
 * Turns addresses, permission requests and close events into decisions. Navigation and permission
 * checks work on the parsed scheme and host, and an address that does not parse gets no access and
 * is not opened elsewhere. Two functions also act on the result, passing the original address to
 * the shell port's opener.
 */
#include "shell/policies.hpp"

#include "config/app_context.hpp"
#include "core/quitting.hpp"
#include "core/url.hpp"

namespace shell {
namespace {

// The character before the suffix must be a dot: for "github.com", "gist.github.com" has one at
// index 4 and matches, while "notgithub.com" has "t" at index 2 and does not. The size test runs
// first so the index cannot wrap.
bool ends_with_dot_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool opens_externally(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

std::array<std::string_view, 12> allowed_sites() {
  std::array<std::string_view, 12> sites{};
  sites[0] = config::service_domain();
  // The eleven entries fill slots 1 to 11; a longer list needs a larger array here.
  for (std::size_t i = 0; i < kOtherAllowedSites.size(); ++i) sites[i + 1] = kOtherAllowedSites[i];
  return sites;
}

NavigationDecision decide_navigation(std::string_view url) {
  auto parsed = core::parse_url(url);
  if (!parsed) return {false, false};
  const std::string& scheme = parsed->scheme;
  if (scheme == kAssetScheme || scheme == "about" || scheme == "data" || scheme == "blob")
    return {true, false};
  // Of the schemes left here only mailto goes to the opener; others, such as ftp, are dropped.
  if (scheme != "http" && scheme != "https") return {false, opens_externally(scheme)};
  const std::string& host = parsed->host;
  if (host == "localhost" || host == kAssetHost) return {true, false};
  for (std::string_view site : allowed_sites())
    if (!host.empty() && ends_with_dot_domain(host, site)) return {true, false};
  return {false, true};
}

bool navigation_policy(const core::ApplicationHandle& app, std::string_view url) {
  auto decision = decide_navigation(url);
  if (decision.open_externally) app.shell().open_in_browser(std::string(url));
  return decision.allow;
}

// The allowed sites are not consulted, so even their links leave the window.
bool open_new_window_externally(const core::ApplicationHandle& app, std::string_view url) {
  auto parsed = core::parse_url(url);
  if (parsed && opens_externally(parsed->scheme)) app.shell().open_in_browser(std::string(url));
  return false;
}

PermissionAnswer trusted_site_policy(PermissionKind kind, std::string_view requester_url) {
  return trusted_site_policy(kind, requester_url, config::service_host());
}

PermissionAnswer trusted_site_policy(PermissionKind kind, std::string_view requester_url,
                                     std::string_view service_host) {
  auto parsed = core::parse_url(requester_url);
  // The host must be equal, so subdomains that navigation accepts get no automatic grant.
  const bool trusted =
      parsed && parsed->scheme == "https" && !parsed->host.empty() && parsed->host == service_host;
  if (!trusted) return PermissionAnswer::default_handling;
  switch (kind) {
    case PermissionKind::microphone:
    case PermissionKind::camera:
    case PermissionKind::notifications:
    case PermissionKind::clipboard_read:
      return PermissionAnswer::grant;
    case PermissionKind::geolocation:
    case PermissionKind::other:
      break;
  }
  return PermissionAnswer::default_handling;
}

bool hide_on_close(const std::function<void()>& hide, WindowEvent event) {
  // During quitting the close must go through, or the window would merely hide.
  if (event != WindowEvent::close_requested || core::is_quitting()) return false;
  if (hide) hide();
  return true;
}

}  // namespace shell
