/*
 * Runs page calls through the bridge and checks which of them reach the command dispatcher. A
 * table of calls goes through the built-in access rules with a recording dispatch function, so a
 * row ends either in one dispatched name and a success, or in an empty list and the refusal text.
 * Further tests cover the message parser and the two origin helpers on their own.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "config/app_context.hpp"
#include "fakes/recording_shell.hpp"
#include "shell/startup.hpp"

namespace {

// href is the address the calling frame reports about itself, and page is the one the webview
// shows; keeping them apart lets a row make them disagree.
struct CallCase {
  std::string name;
  std::string href;
  std::string page;  // what the webview shows
  bool reaches_dispatcher;
};

class PageCall : public ::testing::TestWithParam<CallCase> {};

// rest is appended as it stands, so the caller brings the slash or the port: service(":8443/") is
// the same host on another port.
std::string service(std::string_view rest) {
  return std::string(config::service_url()) + std::string(rest);
}

TEST_P(PageCall, IsCheckedBeforeTheDispatcher) {
  const auto& c = GetParam();
  core::ApplicationHandle app(std::make_shared<fakes::RecordingShell>(),
                              shell::register_shared_states());
  std::vector<std::string> dispatched;
  // Answers inline, so a call that gets this far has its result before handle_page_call returns
  // and nothing has to wait.
  shell::Dispatch dispatch = [&](const core::ApplicationHandle&, shell::Invocation inv) {
    dispatched.push_back(inv.name);
    inv.responder->resolve(nullptr);
    return true;
  };
  std::string error;
  bool ok = false;
  auto responder = std::make_shared<shell::Responder>([&](bool o, core::Json, std::string e) {
    ok = o;
    error = std::move(e);
  });
  shell::BridgeCall call{c.name, core::Json::object(), c.href};
  shell::handle_page_call(app, config::AccessRules::built_in(), c.page, call, responder, dispatch);
  // A refused call must be answered too, or the page would wait for a reply that never comes.
  ASSERT_TRUE(responder->answered());
  if (c.reaches_dispatcher) {
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(dispatched, std::vector<std::string>{c.name});
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Command " + c.name + " not allowed by ACL");
    EXPECT_TRUE(dispatched.empty());
  }
}

const std::string kStart = "orbel://localhost/index.html";

// Path, query and fragment are free: a frame at /a under a page at /b passes. Scheme, host and
// port are not, so http, port 8443 and an extra "x." label are refused. Command names are compared
// with case, and an unlisted name fails even from the service. The last two rows pair a frame and
// a page of different origins.
INSTANTIATE_TEST_SUITE_P(
    Table, PageCall,
    ::testing::Values(
        CallCase{"update_status", kStart, kStart, true},
        CallCase{"detect_icon", "orbel://localhost/", kStart, true},
        CallCase{"screen_start", service("/me?x=1#y"), service("/me?x=1#y"), true},
        CallCase{"update_check", service(""), service("/"), true},
        CallCase{"update_status", service("/a"), service("/b"), true},
        CallCase{"Update_status", kStart, kStart, false},
        CallCase{"plugin:window|close", kStart, kStart, false},
        CallCase{"nope", service("/me"), service("/me"), false},
        CallCase{"update_status", "http://" + std::string(config::service_host()) + "/",
                 "http://" + std::string(config::service_host()) + "/", false},
        CallCase{"update_status", service(":8443/"), service(":8443/"), false},
        CallCase{"update_status", "https://x." + std::string(config::service_host()) + "/",
                 "https://x." + std::string(config::service_host()) + "/", false},
        CallCase{"update_status", "http://localhost:8000/", "http://localhost:8000/", false},
        CallCase{"update_status", "https://github.com/", "https://github.com/", false},
        CallCase{"update_status", "orbel://other/index.html", "orbel://other/index.html", false},
        // The calling frame's own address must match what the webview shows.
        CallCase{"update_status", kStart, service("/me"), false},
        CallCase{"update_status", service("/me"), "https://github.com/", false}));

TEST(BridgeMessage, ReadsNameArgsAndAddress) {
  auto call =
      shell::parse_bridge_message(R"({"name":"a","args":{"k":1},"href":"orbel://localhost/"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "a");
  EXPECT_EQ(call->args, core::Json({{"k", 1}}));
  EXPECT_EQ(call->href, "orbel://localhost/");
  auto no_args = shell::parse_bridge_message(R"({"name":"a","href":"x:"})");
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->args, core::Json::object());
  // Refused are empty text, JSON that is not an object, a cut-off object, a name that is not a
  // string and a missing href. Missing args are accepted and become an empty object.
  for (const char* bad : {"", "[]", "{", R"({"name":1,"href":"x:"})", R"({"name":"a"})", "null"})
    EXPECT_FALSE(shell::parse_bridge_message(bad)) << bad;
}

// Scheme, host and the absence of a port must all fit: adding ":1" to the right host already makes
// the caller remote.
TEST(CallerOrigin, OnlyTheAssetOriginIsLocal) {
  EXPECT_TRUE(shell::caller_origin("orbel://localhost/index.html").local);
  EXPECT_FALSE(shell::caller_origin("orbel://localhost:1/index.html").local);
  EXPECT_FALSE(shell::caller_origin("orbel://other/").local);
  EXPECT_FALSE(shell::caller_origin("http://localhost/").local);
  EXPECT_EQ(shell::caller_origin("https://a/b").url, "https://a/b");
}

// 443 is the default port of https, so leaving it out and writing it are equal. An address that
// does not parse, such as the empty one, matches nothing here.
TEST(SameOrigin, ComparesSchemeHostAndPort) {
  EXPECT_TRUE(shell::same_origin("https://a/x", "https://a:443/y"));
  EXPECT_FALSE(shell::same_origin("https://a/x", "https://a:444/y"));
  EXPECT_FALSE(shell::same_origin("https://a/x", "http://a/x"));
  EXPECT_FALSE(shell::same_origin("https://a/x", "https://b/x"));
  EXPECT_FALSE(shell::same_origin("", "https://b/x"));
}

}  // namespace
