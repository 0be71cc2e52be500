// The notices, update_status, update_install with nothing staged and checks that stop at a
// staged update, through a recording ShellPort.

#include "updates/notices.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "core/runtime.hpp"
#include "support/updates_test_support.hpp"
#include "updates/check.hpp"
#include "updates/commands.hpp"
#include "updates/pending.hpp"

namespace {

using namespace updates_test;

// The && skips the assignment when the global is missing, while the event statement runs
// regardless. This text is both compared with the recorded script and run in JavaScriptCore below,
// so the engine test covers exactly what is sent.
const std::string kAnnounce050 =
    R"(window.__ORBEL_DESKTOP__ && (window.__ORBEL_DESKTOP__.update = {"version":"0.5.0"}); )"
    R"(window.dispatchEvent(new CustomEvent('orbel-desktop-update', { detail: {"version":"0.5.0"} })))";

// The order counts, since tests compare the entire call list: script, then tooltip, then item.
std::vector<Call> announcement(const std::string& script, const std::string& version) {
  return {{"script", script},
          {"tooltip", "Orbel \u2014 update " + version + " ready"},
          {"item", version}};
}

// shell is declared before app because members are initialised in that order and the lambda passes
// shell to make_app.
struct Fixture {
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  // Nothing may reach the network here: any request would fail against port 1.
  core::ApplicationHandle app = [this] {
    auto s = updates::built_in_settings();
    s.endpoint = "https://127.0.0.1:1/download/latest.json";
    return make_app(shell, s);
  }();
  // Replaces whatever was staged, under the mutex of Pending. Three arbitrary bytes suffice as the
  // package, since no test here installs a staged update.
  void stage(const std::string& version) {
    auto& p = app.state<updates::Pending>();
    std::lock_guard lock(p.mutex);
    updates::StagedUpdate u;
    u.update_info.version = version;
    u.package_bytes = {1, 2, 3};
    p.update = std::move(u);
  }
};

TEST(Notices, StatusEventDetail) {
  Fixture f;
  updates::emit_update_check(f.app, "checking", std::nullopt);
  updates::emit_update_check(f.app, "downloading", "0.5.0");
  updates::emit_update_check(f.app, "downloading", "1.0.0-\"q\"\\");
  const std::string p =
      "window.dispatchEvent(new CustomEvent('orbel-desktop-update-check', { detail: ";
  EXPECT_EQ(f.shell->calls(),
            (std::vector<Call>{
                {"script", p + R"x({"state":"checking","version":null} })))x"},
                {"script", p + R"x({"state":"downloading","version":"0.5.0"} })))x"},
                {"script", p + R"x({"state":"downloading","version":"1.0.0-\"q\"\\"} })))x"},
            }));
}

TEST(Notices, AnnouncementOnlyWhenStaged) {
  Fixture f;
  updates::announce_update(f.app);
  EXPECT_TRUE(f.shell->calls().empty());
  f.stage("0.5.0");
  updates::announce_update(f.app);
  EXPECT_EQ(f.shell->calls(), announcement(kAnnounce050, "0.5.0"));
  // Without this, calls()[0] below would be the script for 0.5.0.
  f.shell->clear();
  f.stage("2.0.0-\"x\"");
  updates::announce_update(f.app);
  EXPECT_EQ(
      f.shell->calls()[0].text,
      R"(window.__ORBEL_DESKTOP__ && (window.__ORBEL_DESKTOP__.update = {"version":"2.0.0-\"x\""}); )"
      R"(window.dispatchEvent(new CustomEvent('orbel-desktop-update', { detail: {"version":"2.0.0-\"x\""} })))");
}

// Runs the announcement in JavaScriptCore with a minimal window: the global gets `update` only
// when it exists, and the event is dispatched in either case.
TEST(Notices, AnnouncementScriptInAJavaScriptEngine) {
  for (bool with_global : {true, false}) {
    // A new context in each round keeps the first round's global and events out of the second.
    JSCContext* ctx = jsc_context_new();
    std::string setup =
        "var events = []; var window = { dispatchEvent: function (e) { events.push(e); } };"
        "function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }";
    if (with_global)
      setup += R"(window.__ORBEL_DESKTOP__ = { version: "0.4.0", platform: "linux" };)";
    // The caller owns the value that evaluate returns, so it is released even though only the side
    // effects matter. The length -1 means that the text ends at its NUL.
    g_object_unref(jsc_context_evaluate(ctx, setup.c_str(), -1));
    g_object_unref(jsc_context_evaluate(ctx, kAnnounce050.c_str(), -1));
    // One string covers the event count, type and detail and the global, so the test also sees
    // that version and platform survive when update is added.
    JSCValue* out = jsc_context_evaluate(
        ctx,
        "JSON.stringify([events.length, events[0].type, events[0].detail,"
        " window.__ORBEL_DESKTOP__ === undefined ? null : window.__ORBEL_DESKTOP__])",
        -1);
    char* text = jsc_value_to_string(out);
    EXPECT_EQ(
        std::string(text),
        with_global
            ? R"([1,"orbel-desktop-update",{"version":"0.5.0"},{"version":"0.4.0","platform":"linux","update":{"version":"0.5.0"}}])"
            : R"([1,"orbel-desktop-update",{"version":"0.5.0"},null])");
    g_free(text);
    g_object_unref(out);
    g_object_unref(ctx);
  }
}

TEST(Commands, StatusRepeatsTheAnnouncement) {
  Fixture f;
  EXPECT_EQ(updates::update_status(f.app), std::nullopt);
  EXPECT_TRUE(f.shell->calls().empty());
  f.stage("0.5.0");
  EXPECT_EQ(updates::update_status(f.app), "0.5.0");
  EXPECT_EQ(updates::update_status(f.app), "0.5.0");
  auto twice = announcement(kAnnounce050, "0.5.0");
  // Copied first, because insert may not take a range from the vector it is growing. Two status
  // calls give 3 + 3 = 6 recorded calls.
  auto again = twice;
  twice.insert(twice.end(), again.begin(), again.end());
  EXPECT_EQ(f.shell->calls(), twice);
  EXPECT_EQ(updates::pending_version(f.app), "0.5.0");
}

TEST(Commands, InstallWithNothingStaged) {
  Fixture f;
  auto r = updates::update_install(f.app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "No update is ready.");
  EXPECT_TRUE(f.shell->calls().empty());
}

TEST(Commands, ChecksStopAtTheStagedUpdate) {
  Fixture f;
  f.stage("0.5.0");
  // Even while another check works: the staged version comes first, and the flag stays.
  updates::checking_updates().store(true);
  auto r = run_task(updates::check_and_download(f.app));
  EXPECT_TRUE(updates::checking_updates().load());
  // Reset before the ASSERT, which would return early on failure and leave the flag set for later
  // tests.
  updates::checking_updates().store(false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "0.5.0");
  auto answer = run_task(updates::update_check(f.app));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), R"({"state":"ready","version":"0.5.0"})");
  // Unlike update_status, a check that finds a staged update does not repeat the announcement.
  EXPECT_TRUE(f.shell->calls().empty());
  EXPECT_FALSE(updates::checking_updates().load());
}

// With nothing staged the flag decides and the check is refused; in the test above, the staged
// 0.5.0 is returned despite the flag.
TEST(Commands, SecondCheckWhileOneWorks) {
  Fixture f;
  updates::checking_updates().store(true);
  auto r = run_task(updates::update_check(f.app));
  updates::checking_updates().store(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Already checking for updates.");
  EXPECT_TRUE(f.shell->calls().empty());
}

}  // namespace
