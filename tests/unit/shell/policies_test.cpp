/*
 * Checks three decisions that depend on an address: whether the window may navigate there, whether
 * a request for a new window goes to the opener, and whether a permission is granted. The first
 * two get an application handle around a recording shell, so both the returned value and the
 * address handed to the opener are compared. The permission policy needs nothing but a kind and an
 * address. The list of allowed sites has a test of its own.
 */
#include "shell/policies.hpp"

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "fakes/recording_shell.hpp"
#include "shell/startup.hpp"

namespace {

// In the table, allow and opened are never both true: an allowed address stays in the webview, and
// a refused one is either opened outside or dropped.
struct NavCase {
  std::string url;
  bool allow;
  bool opened;  // handed to the opener
};

class Navigation : public ::testing::TestWithParam<NavCase> {};

std::string service(std::string_view rest) {
  return std::string(config::service_url()) + std::string(rest);
}
// Wider than the service host: navigation accepts this domain and hosts below it, while the
// permission table grants nothing to the bare domain.
std::string domain() { return std::string(config::service_domain()); }

TEST_P(Navigation, DecidesAndHandsRefusedWebAddressesToTheOpener) {
  const auto& c = GetParam();
  auto shell = std::make_shared<fakes::RecordingShell>();
  core::ApplicationHandle app(shell, shell::register_shared_states());
  EXPECT_EQ(shell::navigation_policy(app, c.url), c.allow) << c.url;
  // Read as soon as the policy has returned, so the request to the opener must have been recorded
  // by then.
  auto opened = shell->snapshot().opened;
  if (c.opened) {
    ASSERT_EQ(opened.size(), 1u) << c.url;
    EXPECT_EQ(opened[0], c.url);
  } else {
    EXPECT_TRUE(opened.empty()) << c.url;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(
        NavCase{"orbel://localhost/index.html", true, false}, NavCase{"about:blank", true, false},
        NavCase{"data:text/html,hi", true, false}, NavCase{"blob:https://x.example/1", true, false},
        NavCase{service("/me"), true, false}, NavCase{"https://" + domain() + "/", true, false},
        NavCase{"http://a.b.c." + domain() + ":8080/x", true, false},
        NavCase{"https://evil" + domain() + "/", false, true},
        NavCase{"https://" + domain() + ".evil.com/", false, true},
        NavCase{"http://localhost:1234/x", true, false},
        NavCase{"https://user@LOCALHOST/", true, false},
        NavCase{"http://127.0.0.1:8000/", false, true},
        NavCase{"https://open.spotify.com/track/1", true, false},
        NavCase{"https://github.com/", true, false}, NavCase{"https://www.twitch.tv/", true, false},
        NavCase{"https://store.steampowered.com/app/1", true, false},
        NavCase{"https://steamcommunity.com/id/x", true, false},
        NavCase{"https://example.com/a?b#c", false, true},
        NavCase{"mailto:someone@example.com", false, true},
        NavCase{"file:///etc/passwd", false, false}, NavCase{"ftp://example.com/", false, false},
        NavCase{"javascript:alert(1)", false, false}, NavCase{"steam://run/1", false, false},
        NavCase{"not a url", false, false}));

// Adding or removing a site means changing the count here. Entries carry no scheme, port, slash,
// capital or leading dot, and the service domain must stay at index 0.
TEST(AllowedSites, AreTwelveBareLowerCaseDomainsWithTheServiceFirst) {
  auto sites = shell::allowed_sites();
  ASSERT_EQ(sites.size(), 12u);
  EXPECT_EQ(sites[0], config::service_domain());
  for (auto s : sites) {
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ:/ "), std::string_view::npos) << s;
    EXPECT_NE(s.front(), '.');
  }
}

struct NewWindowCase {
  std::string url;
  bool opened;
};

class NewWindow : public ::testing::TestWithParam<NewWindowCase> {};

// The answer is false in each row, even for addresses that navigation allows: the service page and
// localhost go to the opener here instead of staying in the window.
TEST_P(NewWindow, IsAlwaysRefusedAndWebAddressesGoToTheOpener) {
  const auto& c = GetParam();
  auto shell = std::make_shared<fakes::RecordingShell>();
  core::ApplicationHandle app(shell, shell::register_shared_states());
  EXPECT_FALSE(shell::open_new_window_externally(app, c.url));
  auto opened = shell->snapshot().opened;
  EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
  // The size check above does not stop the test on failure, so the emptiness test protects the
  // index.
  if (c.opened && !opened.empty()) {
    EXPECT_EQ(opened[0], c.url);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NewWindow,
                         ::testing::Values(NewWindowCase{service("/me"), true},
                                           NewWindowCase{"https://github.com/x", true},
                                           NewWindowCase{"http://localhost/", true},
                                           NewWindowCase{"mailto:a@b.c", true},
                                           NewWindowCase{"orbel://localhost/index.html", false},
                                           NewWindowCase{"about:blank", false},
                                           NewWindowCase{"file:///tmp/x", false},
                                           NewWindowCase{"", false}));

using shell::PermissionAnswer;
using shell::PermissionKind;

// No row expects an outright denial: what is not granted is left to default_handling.
struct PermissionCase {
  PermissionKind kind;
  std::string url;
  PermissionAnswer answer;
};

class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, TrustOnlyTheServiceHostOverHttps) {
  const auto& c = GetParam();
  EXPECT_EQ(shell::trusted_site_policy(c.kind, c.url), c.answer) << c.url;
}

// Bare host without a scheme, so rows can put another scheme, port or subdomain around it.
const std::string kHost(config::service_host());

// A grant needs both a kind from the first four and https on the exact host. The port is free, so
// 8443 is granted here although the page bridge refuses it. Geolocation and other get default
// handling even on the service itself.
INSTANTIATE_TEST_SUITE_P(
    Table, Permissions,
    ::testing::Values(
        PermissionCase{PermissionKind::microphone, service("/me"), PermissionAnswer::grant},
        PermissionCase{PermissionKind::camera, service("/call?x=1"), PermissionAnswer::grant},
        PermissionCase{PermissionKind::notifications, "https://" + kHost + ":8443/",
                       PermissionAnswer::grant},
        PermissionCase{PermissionKind::clipboard_read, service("/"), PermissionAnswer::grant},
        PermissionCase{PermissionKind::geolocation, service("/"),
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::other, service("/"), PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::microphone, "http://" + kHost + "/",
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::microphone, "https://x." + kHost + "/",
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::microphone, "https://" + domain() + "/",
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::camera, "https://github.com/",
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::camera, "orbel://localhost/index.html",
                       PermissionAnswer::default_handling},
        PermissionCase{PermissionKind::camera, "", PermissionAnswer::default_handling}));

}  // namespace
