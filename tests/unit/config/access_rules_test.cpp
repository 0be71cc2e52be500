/*
 * Checks the built-in table that decides which commands a page may call. One test pins its
 * contents, the other runs single calls through admits, varying command, window and caller origin.
 * The service address comes from the configuration, so the cases follow it when it changes.
 */
#include "config/access_rules.hpp"

#include <gtest/gtest.h>

#include "config/app_context.hpp"

namespace {

TEST(AccessRules, TableHoldsTheEightCommandsWithTwoGrantsEach) {
  auto rules = config::AccessRules::built_in();
  std::vector<std::string> keys;
  for (const auto& [command, grants] : rules.grants()) {
    keys.push_back(command);
    // Fatal, because both grants are indexed below. Their order matters: the local one comes
    // first, the service one second.
    ASSERT_EQ(grants.size(), 2u) << command;
    EXPECT_TRUE(grants[0].local);
    EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"});
    EXPECT_FALSE(grants[1].local);
    EXPECT_EQ(grants[1].url_pattern, std::string(config::service_url()) + "/*");
    EXPECT_TRUE(grants[1].webviews.empty());
  }
  // The comparison includes order, so a new command must be added here at the place where the
  // table yields it.
  EXPECT_EQ(keys, (std::vector<std::string>{"detect_icon", "detect_set_list", "screen_sources",
                                            "screen_start", "screen_stop", "update_check",
                                            "update_install", "update_status"}));
}

TEST(AccessRules, AdmitsOnlyTheLocalOriginAndTheServiceOrigin) {
  auto rules = config::AccessRules::built_in();
  const std::string base(config::service_url());
  const std::string host(config::service_host());
  // A path, query or fragment does not matter, and port 443 equals the https default. Another
  // scheme or port, a subdomain, or a host that merely begins with the service's name is refused.
  // Command names are case-sensitive, and a caller that is not local needs a URL.
  struct Case {
    std::string command, window;
    config::CallerOrigin origin;
    bool admitted;
  } cases[] = {
      {"screen_start", "main", {true, ""}, true},
      {"update_status", "main", {false, base + "/me"}, true},
      {"update_status", "main", {false, base + "/a/b?q=1#frag"}, true},
      {"update_status", "main", {false, "https://" + host + ":443/me"}, true},
      {"update_status", "main", {false, "http://" + host + "/me"}, false},
      {"update_status", "main", {false, "https://" + host + ":8443/me"}, false},
      {"update_status", "main", {false, "https://sub." + host + "/me"}, false},
      {"update_status", "main", {false, "https://" + host + ".evil.example/me"}, false},
      {"update_status", "main", {false, "https://example.com/"}, false},
      {"update_status", "other", {true, ""}, false},
      {"Update_Status", "main", {true, ""}, false},
      {"plugin:window|close", "main", {true, ""}, false},
      {"update_status", "main", {false, ""}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules.admits(c.command, c.window, c.window, c.origin), c.admitted)
        << c.command << " " << c.window << " " << c.origin.url;
  EXPECT_EQ(config::acl_refusal("x_y"), "Command x_y not allowed by ACL");
}

}  // namespace
