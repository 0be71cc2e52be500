#pragma once
// What the window "main" may load, what becomes of new-window requests, which permissions the
// service's pages get without asking, and what closing the window means. The decisions are
// plain functions of their inputs; the GTK layer only translates signals into calls here.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/application_handle.hpp"

namespace shell {

// The shell serves its built-in assets (the start page and its icon) under this origin.
inline constexpr std::string_view kAssetScheme = "orbel";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kStartPageUrl = "orbel://localhost/index.html";

// The sites the window may show besides the start page and localhost, after the service's own
// domain (a build setting, always first): bare lower-case domains, matched with every host
// under them.
inline constexpr std::array<std::string_view, 11> kOtherAllowedSites = {
    "spotify.com",         // music streaming
    "roblox.com",          // online game platform
    "github.com",          // code hosting
    "twitch.tv",           // live streaming
    "battle.net",          // a game publisher's online-play service
    "blizzard.com",        // the same publisher's main site
    "reddit.com",          // discussion forums
    "steamcommunity.com",  // a PC game store's community site
    "steampowered.com",    // the same store's shop
    "google.com",          // a search company
    "apple.com",           // a device maker
};

// The twelve allowed sites in order: the service's domain, then kOtherAllowedSites.
std::array<std::string_view, 12> allowed_sites();

struct NavigationDecision {
  bool allow = false;
  bool open_externally = false;  // hand the whole address to the default handler
  bool operator==(const NavigationDecision&) const = default;
};

// The navigation rule for an address the window is about to load.
NavigationDecision decide_navigation(std::string_view url);
// Applies decide_navigation, handing a refused http/https/mailto address to the opener.
// Returns true to allow.
bool navigation_policy(const core::ApplicationHandle& app, std::string_view url);
// A page asked for a new window (a link with a target, or window.open): http, https and mailto
// addresses go to the opener; the answer is always refusal (false).
bool open_new_window_externally(const core::ApplicationHandle& app, std::string_view url);

enum class PermissionKind { microphone, camera, geolocation, notifications, clipboard_read, other };
enum class PermissionAnswer { grant, refuse, default_handling };

// A request is trusted when `requester_url` is https on exactly the service's host (any port);
// trusted microphone, camera, notification and clipboard-read requests are granted, everything
// else gets the webview's default handling. Never refuses by itself.
PermissionAnswer trusted_site_policy(PermissionKind kind, std::string_view requester_url);
// The same rule for another service host (the build's own host is config::service_host()).
PermissionAnswer trusted_site_policy(PermissionKind kind, std::string_view requester_url,
                                     std::string_view service_host);

enum class WindowEvent { close_requested, other };

// The close handler: while `quitting` is clear a close request is refused and `hide` is called;
// returns true when the close was refused. Other events are left alone (false).
bool hide_on_close(const std::function<void()>& hide, WindowEvent event);

}  // namespace shell
