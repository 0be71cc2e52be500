// Checks, downloads, notices and installs against the loopback HTTPS server, with packages and
// signatures made by the real minisign CLI.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "core/quitting.hpp"
#include "support/updates_test_support.hpp"
#include "updates/check.hpp"
#include "updates/commands.hpp"
#include "updates/notices.hpp"
#include "updates/pending.hpp"

namespace {

using namespace updates_test;

// Runs the updater from check to install against a local server and compares what it answers, what
// it tells the app and what it writes to standard error. UpdateServer makes the package, its
// signatures and the manifests once for the suite, so a test mostly just picks an endpoint.
// RecordingShell keeps the resulting calls in order, and status_event and announcement spell out
// the expected ones. A check that finds a newer release stages the verified package in
// updates::Pending, from which update_install takes it; Install swaps in scripts for the installer
// and the relaunched program.
const std::string kEventPrefix =
    "window.dispatchEvent(new CustomEvent('orbel-desktop-update-check', { detail: ";

// Closes the script that kEventPrefix opens. "downloading" with "0.5.0" gives the detail
// {"state":"downloading","version":"0.5.0"}, while an empty version becomes a bare null. Calls are
// compared as whole strings, so spacing and key order count.
Call status_event(const std::string& state, const std::string& version = "") {
  const std::string v = version.empty() ? "null" : "\"" + version + "\"";
  return {"script", kEventPrefix + R"({"state":")" + state + R"(","version":)" + v + "} }))"};
}

// The three calls that follow a staged update, in the order they must arrive: script, tooltip,
// menu item. The script stores the version on window.__ORBEL_DESKTOP__ only if the page has that
// object, but sends the event either way.
std::vector<Call> announcement(const std::string& version) {
  const std::string j = R"({"version":")" + version + "\"}";
  return {{"script", "window.__ORBEL_DESKTOP__ && (window.__ORBEL_DESKTOP__.update = " + j +
                         "); window.dispatchEvent(new CustomEvent('orbel-desktop-update', { "
                         "detail: " +
                         j + " }))"},
          {"tooltip", "Orbel \u2014 update " + version + " ready"},
          {"item", version}};
}

// Takes the first list by value, so it can be extended without changing the caller's.
std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class UpdateServer : public ::testing::Test {
 protected:
  // Runs once for this suite and again for Install, which inherits it. The server's request list
  // is shared by the tests of a suite, so they compare with an earlier count or look at the newest
  // entries.
  static void SetUpTestSuite() {
    dir = new TempDir();
    server = new HttpsServer();
    key = new MinisignKey(dir->path(), "release");
    // Makes valid signatures too, but settings() trusts only `key`, so they must be refused.
    other = new MinisignKey(dir->path(), "other");
    const auto root = server->root();
    std::string bytes;
    // A fixed pattern, the same on each run: byte 0 is 0 and byte 1 is 7919 >> 3 = 989, cut to
    // 221. The largest product, 199999 * 7919, is about 1.58 billion and still fits a 32-bit int.
    for (int i = 0; i < 200'000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
    package = new std::string(bytes);
    write_file(root / "pkg.deb", bytes);
    // Flips a single bit after the good package has been copied and written: same length,
    // different content.
    bytes[1234] ^= 0x20;
    write_file(root / "pkg-changed.deb", bytes);

    const std::string good = key->sign(root / "pkg.deb", "timestamp:1 file:pkg.deb");
    std::string edited = good;
    // Swaps 11 characters for 11 others inside the trusted comment. The signature over the package
    // still matches, so only the global signature, which covers the comment, can expose the edit.
    edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
    const std::string pkg = server->url("/files/pkg.deb");
    // Writes a manifest with one entry for `target` and one for Windows, which this client must
    // pass over. The signature text goes in base64-encoded; the package itself is only linked.
    auto manifest = [&](const std::string& name, const std::string& version, const std::string& url,
                        const std::string& sig, const std::string& target = "linux-x86_64-deb") {
      core::Json m = {{"version", version},
                      {"notes", "Notes"},
                      {"pub_date", "2026-12-01T00:00:00Z"},
                      {"platforms",
                       {{target, {{"url", url}, {"signature", b64(sig)}}},
                        {"windows-x86_64-nsis", {{"url", url + ".exe"}, {"signature", "x"}}}}}};
      write_file(root / name, m.dump());
    };
    manifest("newer.json", "0.5.0", pkg, good);
    // Covers two things at once: the plain target name is accepted when the -deb one is absent,
    // and the pre-release 0.4.1-rc.1 still ranks above the running 0.4.0.
    manifest("newer-plain.json", "0.4.1-rc.1", pkg, good, "linux-x86_64");
    // The other manifest shape: address and signature at the top level, without a platforms table.
    write_file(root / "newer-top.json",
               core::Json({{"version", "0.5.0"}, {"url", pkg}, {"signature", b64(good)}}).dump());
    manifest("equal.json", "0.4.0", pkg, good);
    manifest("older.json", "0.3.9", pkg, good);
    // Build metadata has no rank in semantic versioning, so 0.4.0+build.9 equals 0.4.0 and is no
    // update.
    manifest("build-only.json", "0.4.0+build.9", pkg, good);
    manifest("no-target.json", "0.5.0", pkg, good, "windows-x86_64");
    // Pairs the altered package with the signature of the good one.
    manifest("changed.json", "0.5.0", server->url("/files/pkg-changed.deb"), good);
    manifest("other-key.json", "0.5.0", pkg, other->sign(root / "pkg.deb", "timestamp:1"));
    manifest("comment.json", "0.5.0", pkg, edited);
    manifest("legacy.json", "0.5.0", pkg, key->sign(root / "pkg.deb", "legacy", true));
    manifest("missing.json", "0.5.0", server->url("/files/nothing.deb"), good);
    manifest("stall.json", "0.5.0", server->url("/stall"), good);
    manifest("redirect.json", "0.5.0", server->url("/redirect/pkg.deb"), good);
    manifest("redirect-http.json", "0.5.0", server->url("/redirect-http/pkg.deb"), good);
    manifest("loop.json", "0.5.0", server->url("/loop"), good);
    manifest("bad-version.json", "v0.5.0", pkg, good);
  }
  static void TearDownTestSuite() {
    delete other;
    delete key;
    delete server;
    delete package;
    // Goes last, because the keys were made in this folder.
    delete dir;
  }

  static updates::UpdaterSettings settings(const std::string& endpoint_path) {
    return settings_for_server(*server, endpoint_path, key->pubkey_base64());
  }
  // Counts since the server started, including requests of earlier tests; take the difference
  // around the step under test.
  static std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server->requests())
      if (r["path"] == path) ++n;
    return n;
  }

  static inline TempDir* dir = nullptr;
  static inline HttpsServer* server = nullptr;
  static inline MinisignKey* key = nullptr;
  static inline MinisignKey* other = nullptr;
  static inline std::string* package = nullptr;
};

TEST_F(UpdateServer, UpdateCheckCases) {
  // The two failures differ in when they happen. FailsBefore ends while the manifest is fetched or
  // read, so the app hears nothing; FailsAfter ends once "downloading" has been sent, during the
  // transfer or the signature check.
  enum Outcome { Staged, Latest, FailsBefore, FailsAfter };
  struct Case {
    std::string endpoint;
    Outcome outcome;
    std::string text;  // the staged version, or a prefix of the error text
  };
  const std::string stall = server->url("/stall");
  // Texts are cut short where the rest varies, such as the key id or the transfer library's own
  // wording after "failed: ".
  const std::vector<Case> cases = {
      {"/files/newer.json", Staged, "0.5.0"},
      {"/files/newer-plain.json", Staged, "0.4.1-rc.1"},
      {"/files/newer-top.json", Staged, "0.5.0"},
      {"/files/legacy.json", Staged, "0.5.0"},
      {"/files/redirect.json", Staged, "0.5.0"},
      {"/files/equal.json", Latest, ""},
      {"/files/older.json", Latest, ""},
      {"/files/build-only.json", Latest, ""},
      {"/status/204", Latest, ""},
      {"/files/no-target.json", FailsBefore,
       "The release 0.5.0 has no package for `linux-x86_64-deb` or `linux-x86_64`."},
      {"/files/bad-version.json", FailsBefore,
       "The release manifest is unusable: its version `v0.5.0` is not a semantic version."},
      {"/status/500", FailsBefore,
       "The release check failed with status: 500 Internal Server Error"},
      {"/files/absent.json", FailsBefore, "The release check failed with status: 404 Not Found"},
      {"/files/changed.json", FailsAfter, "The update's signature does not match the package."},
      {"/files/other-key.json", FailsAfter, "The update was signed with another key (key id "},
      {"/files/comment.json", FailsAfter,
       "The trusted comment of the update's signature does not match its global signature."},
      {"/files/missing.json", FailsAfter, "`Download request failed with status: 404 Not Found`"},
      {"/files/stall.json", FailsAfter, "Request to " + stall + " failed: Operation too slow"},
      {"/files/loop.json", FailsAfter,
       "Request to " + server->url("/loop") + " failed: Maximum (5) redirects followed"},
      {"/files/redirect-http.json", FailsAfter,
       "Request to " + server->url("/redirect-http/pkg.deb") + " failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // A new shell and app for each case: with an update already staged, the next check would
    // answer without contacting the server.
    auto shell = std::make_shared<RecordingShell>();
    auto app = make_app(shell, settings(c.endpoint));
    auto answer = run_task(updates::update_check(app));
    // The flag is shared by all apps in the process. Left set after a success or a failure, it
    // would make the next case fail with "Already checking for updates."
    EXPECT_FALSE(updates::checking_updates().load());
    const auto calls = shell->calls();
    switch (c.outcome) {
      case Staged: {
        ASSERT_TRUE(answer.ok()) << answer.error().text;
        EXPECT_EQ(answer->dump(), R"({"state":"ready","version":")" + c.text + "\"}");
        EXPECT_EQ(calls, concat({status_event("downloading", c.text)}, announcement(c.text)));
        auto& p = app.state<updates::Pending>();
        // The staged update is read under the mutex of Pending, which guards it.
        std::lock_guard lock(p.mutex);
        ASSERT_TRUE(p.update);
        // Compares all the bytes, so the redirected download must deliver the same package as the
        // direct one.
        EXPECT_EQ(std::string(p.update->package_bytes.begin(), p.update->package_bytes.end()),
                  *package);
        break;
      }
      case Latest:
        ASSERT_TRUE(answer.ok()) << answer.error().text;
        EXPECT_EQ(answer->dump(), R"({"state":"latest"})");
        EXPECT_TRUE(calls.empty());
        break;
      case FailsBefore:
      case FailsAfter:
        ASSERT_FALSE(answer.ok());
        // Only as much of the error as the expected text is long gets compared.
        EXPECT_EQ(answer.error().text.substr(0, c.text.size()), c.text) << answer.error().text;
        if (c.outcome == FailsBefore) {
          EXPECT_TRUE(calls.empty());
        } else {
          // The version can be fixed here because the manifests of all FailsAfter cases announce
          // 0.5.0.
          EXPECT_EQ(calls, std::vector<Call>{status_event("downloading", "0.5.0")});
        }
        // A package that failed to arrive or to verify must not be left staged.
        EXPECT_EQ(updates::pending_version(app), std::nullopt);
        break;
    }
  }
}

TEST_F(UpdateServer, RequestsAndTrust) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = make_app(shell, settings("/files/newer.json"));
  ASSERT_TRUE(run_task(updates::update_check(app)).ok());
  // One check makes two requests, manifest then package, so they are the last two entries whatever
  // came before.
  const auto requests = server->requests();
  const auto last = requests.back();
  EXPECT_EQ(last["path"], "/files/pkg.deb");
  EXPECT_EQ(last["accept"], "application/octet-stream");
  EXPECT_EQ(last["user_agent"], "orbel-client/0.4.0 (linux; updater)");
  EXPECT_EQ(requests[requests.size() - 2]["path"], "/files/newer.json");

  // Staged: every further check answers at once, without a request or a notice.
  shell->clear();
  // Three more checks must leave this count unchanged, which shows that the answer comes from the
  // staged update.
  const auto before = server->requests().size();
  for (int i = 0; i < 3; ++i) {
    auto again = run_task(updates::update_check(app));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->dump(), R"({"state":"ready","version":"0.5.0"})");
  }
  EXPECT_EQ(server->requests().size(), before);
  EXPECT_TRUE(shell->calls().empty());

  // Proxies come from the environment: a dead one for https stops the check, NO_PROXY bypasses.
  {
    // older.json stages nothing when it succeeds, so the same app can do a real check twice.
    auto app3 = make_app(shell, settings("/files/older.json"));
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    // An inherited NO_PROXY could bypass the dead proxy and let the first check succeed.
    unsetenv("NO_PROXY");
    auto through_proxy = run_task(updates::update_check(app3));
    setenv("NO_PROXY", "127.0.0.1", 1);
    auto bypassed = run_task(updates::update_check(app3));
    // Cleared before the assertions, so a failing one cannot leave the dead proxy to later tests.
    unsetenv("HTTPS_PROXY");
    ASSERT_FALSE(through_proxy.ok());
    EXPECT_EQ(through_proxy.error().text.rfind("Request to ", 0), 0u);
    EXPECT_TRUE(bypassed.ok());
  }

  // Without the test's certificate the server is not trusted.
  auto untrusting = settings("/files/newer.json");
  untrusting.http.ca_file.reset();
  // Needs its own app, as the first one already holds a staged update and would not connect.
  auto app2 = make_app(shell, untrusting);
  auto refused = run_task(updates::update_check(app2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().text.rfind("Request to " + server->url("/files/newer.json") + " failed: ", 0),
      0u)
      << refused.error().text;
}

TEST_F(UpdateServer, AFailedDownloadIsFetchedAgainNextTime) {
  auto app = make_app(std::make_shared<RecordingShell>(), settings("/files/missing.json"));
  const auto before = requests_for("/files/nothing.deb");
  EXPECT_FALSE(run_task(updates::check_and_download(app)).ok());
  EXPECT_FALSE(run_task(updates::check_and_download(app)).ok());
  // Exactly two more: a failure is not remembered, and a single check does not repeat the download
  // by itself.
  EXPECT_EQ(requests_for("/files/nothing.deb"), before + 2);
}

TEST_F(UpdateServer, OneCheckAtATime) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = make_app(shell, settings("/files/stall.json"));
  std::promise<core::Result<std::optional<std::string>>> first;
  auto first_done = first.get_future();
  // The lambda captures nothing on purpose. Captures live in the closure, a temporary that is gone
  // after this statement, while parameters are copied into the coroutine frame and last as long as
  // the task. `first` is passed by address and must outlive the task.
  core::spawn([](core::ApplicationHandle app, auto* out) -> core::Task<void> {
    out->set_value(co_await updates::check_and_download(app));
  }(app, &first));
  // The first check is in its (stalled) download once it has sent "downloading".
  ASSERT_TRUE(shell->wait_for_calls([](const auto& calls) { return !calls.empty(); },
                                    std::chrono::seconds(30)));
  // Refused at once instead of waiting for the stalled download to end.
  auto second = run_task(updates::update_check(app));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "Already checking for updates.");
  // Blocks until the first check has given up. Its result is set after the awaited call has
  // finished, so the flag can be tested right after this.
  auto first_result = first_done.get();
  ASSERT_FALSE(first_result.ok());
  EXPECT_NE(first_result.error().text.find("Operation too slow"), std::string::npos);
  EXPECT_FALSE(updates::checking_updates().load());
  // The refused check sent nothing, and neither did the failure of the first: check_and_download
  // leaves error notices to its caller.
  EXPECT_EQ(shell->calls(), std::vector<Call>{status_event("downloading", "0.5.0")});
}

// A check started from the tray reports each step, unlike update_check: first the tooltip and
// "checking", then the outcome. A failure also sends "error", sets the tooltip back to the plain
// name and writes one line to standard error.
TEST_F(UpdateServer, TrayCheckSequences) {
  const std::string checking = "Orbel \u2014 checking for updates\u2026";
  struct Case {
    std::string endpoint;
    std::vector<Call> calls;
    std::string stderr_line;
  };
  const std::vector<Case> cases = {
      {"/files/older.json",
       {{"tooltip", checking},
        status_event("checking"),
        status_event("latest"),
        {"tooltip", "Orbel \u2014 up to date"}},
       ""},
      {"/files/newer.json",
       concat(
           {{"tooltip", checking}, status_event("checking"), status_event("downloading", "0.5.0")},
           announcement("0.5.0")),
       ""},
      {"/status/500",
       {{"tooltip", checking},
        status_event("checking"),
        status_event("error"),
        {"tooltip", "Orbel"}},
       "[orbel] update check: The release check failed with status: 500 Internal Server Error\n"},
      {"/files/changed.json",
       {{"tooltip", checking},
        status_event("checking"),
        status_event("downloading", "0.5.0"),
        status_event("error"),
        {"tooltip", "Orbel"}},
       "[orbel] update check: The update's signature does not match the package.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    auto shell = std::make_shared<RecordingShell>();
    auto app = make_app(shell, settings(c.endpoint));
    // Created inside the loop, so each case sees only its own output; the successful ones must
    // write nothing.
    StderrCapture err;
    core::block_on(updates::tray_update_check(app));
    EXPECT_EQ(shell->calls(), c.calls);
    EXPECT_EQ(err.text(), c.stderr_line);
  }
  // Meeting a check that works: the failure path, and the working check is left alone.
  auto shell = std::make_shared<RecordingShell>();
  auto app = make_app(shell, settings("/files/newer.json"));
  StderrCapture err;
  // Set by hand to look like a check in progress elsewhere.
  updates::checking_updates().store(true);
  core::block_on(updates::tray_update_check(app));
  // The refused attempt must not clear a flag it did not set, or a third check could start beside
  // the running one.
  EXPECT_TRUE(updates::checking_updates().load());
  // Put back by hand, since no check is there to do it and later tests share the flag.
  updates::checking_updates().store(false);
  EXPECT_EQ(shell->calls(), (std::vector<Call>{{"tooltip", checking},
                                               status_event("checking"),
                                               status_event("error"),
                                               {"tooltip", "Orbel"}}));
  EXPECT_EQ(err.text(), "[orbel] update check: Already checking for updates.\n");
}

TEST_F(UpdateServer, BackgroundLoopWritesFailuresToStandardError) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = make_app(shell, settings("/status/503"));
  StderrCapture err;
  // No wait before the first check and an hour until the next, so the test sees a single round.
  core::spawn(updates::background_update_loop(app, std::chrono::seconds(0), std::chrono::hours(1)));
  EXPECT_TRUE(err.wait_for(
      "[orbel] update check: The release check failed with status: 503 Service Unavailable\n"));
  // A failure in the background stays out of the page and the tray; only the log line tells of it.
  EXPECT_TRUE(shell->calls().empty());
}

// The install's process work with a stand-in installer (the real dpkg runs in the root-only
// end-to-end test): private file, installer without questions, relaunch, exit.
class Install : public UpdateServer {
 protected:
  void SetUp() override {
    // A new folder for each test, so files left by one run cannot satisfy the checks of another.
    tmp = std::make_unique<TempDir>();
    saved_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    fs::create_directory(tmp->path() / "tmp");
    // The package is written to the temporary folder before installing; an own one lets the tests
    // see its place and whether it was cleared.
    setenv("TMPDIR", (tmp->path() / "tmp").c_str(), 1);
    installer = tmp->path() / "installer.sh";
    // Notes what the installer was given: the path in $1, its mode and content, the
    // DEBIAN_FRONTEND value and where standard input leads. It is run through /bin/sh, so it needs
    // no execute permission.
    write_file(installer, "d=" + tmp->path().string() +
                              "\nprintf %s \"$1\" > \"$d/path\"\n"
                              "stat -c %a \"$1\" > \"$d/mode\"\n"
                              "cp \"$1\" \"$d/installed.deb\"\n"
                              "printf %s \"$DEBIAN_FRONTEND\" > \"$d/frontend\"\n"
                              "readlink /proc/self/fd/0 > \"$d/stdin\"\n");
    relaunch = tmp->path() / "program";
    // Writes the arguments to m.tmp, one to a line, and then renames it, so that a test waiting
    // for "relaunched" never finds a half-written file.
    write_file(relaunch, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (tmp->path() / "m.tmp").string() +
                             " && mv " + (tmp->path() / "m.tmp").string() + " " +
                             (tmp->path() / "relaunched").string() + "\n");
    // This script is started directly by its path, so it must be executable.
    fs::permissions(relaunch, fs::perms::owner_all);
  }
  void TearDown() override {
    if (saved_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  }
  // Goes through a real check and download to stage the update, then clears the recorded calls so
  // that tests see only those of the install.
  core::ApplicationHandle staged_app(std::shared_ptr<RecordingShell> shell,
                                     std::vector<std::string> installer_argv) {
    auto s = settings("/files/newer.json");
    s.install.installer = std::move(installer_argv);
    s.install.relaunch_path = relaunch.string();
    // Replaces the process exit, which would otherwise end the test run; `exited` tells whether it
    // was reached.
    s.install.exit_process = [this] { exited = true; };
    auto app = make_app(shell, s);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(run_task(updates::check_and_download(app)).ok());
    shell->clear();
    return app;
  }
  std::unique_ptr<TempDir> tmp;
  std::string saved_tmpdir;
  fs::path installer, relaunch;
  std::atomic<bool> exited{false};
};

TEST_F(Install, StartsTheInstallerThenTheNewVersion) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = staged_app(shell, {"/bin/sh", installer.string()});
  auto r = updates::update_install(app);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_TRUE(exited.load());
  EXPECT_TRUE(core::is_quitting());
  EXPECT_EQ(shell->calls(), (std::vector<Call>{{"exit", "0"}}));
  EXPECT_EQ(updates::pending_version(app), std::nullopt);

  // The relaunch comes after the installer, so once this file exists the files written by the
  // installer script are complete.
  ASSERT_TRUE(wait_for_file(tmp->path() / "relaunched"));
  EXPECT_EQ(read_file(tmp->path() / "relaunched"), "--after-update\n");
  EXPECT_EQ(read_file(tmp->path() / "installed.deb"), *package);
  // Only the owner may read or write the package while it waits to be installed.
  EXPECT_EQ(read_file(tmp->path() / "mode"), "600\n");
  EXPECT_EQ(read_file(tmp->path() / "frontend"), "noninteractive");
  // With standard input on /dev/null, a question from the installer cannot hang the update.
  EXPECT_EQ(read_file(tmp->path() / "stdin"), "/dev/null\n");
  const fs::path written = read_file(tmp->path() / "path");
  EXPECT_EQ(written.parent_path(), tmp->path() / "tmp");
  EXPECT_EQ(written.extension(), ".deb");
  EXPECT_FALSE(fs::exists(written));  // removed once the installer had finished
}

TEST_F(Install, AFailedInstallLosesTheStagedUpdate) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = staged_app(shell, {"/nonexistent/installer"});
  auto r = updates::update_install(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "Could not start the package installer /nonexistent/installer: No such file or "
            "directory");
  EXPECT_FALSE(exited.load());
  // The first attempt took the update out of Pending before starting the installer, so a retry
  // needs a new check.
  auto again = updates::update_install(app);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "No update is ready.");
  EXPECT_EQ(updates::update_status(app), std::nullopt);
  EXPECT_TRUE(shell->calls().empty());
  // The written package is removed when the installer cannot be started, too.
  EXPECT_TRUE(fs::is_empty(tmp->path() / "tmp"));
}

TEST_F(Install, VerifiesThePackageAgain) {
  auto shell = std::make_shared<RecordingShell>();
  auto app = staged_app(shell, {"/bin/sh", installer.string()});
  {
    auto& p = app.state<updates::Pending>();
    std::lock_guard lock(p.mutex);
    // Changes one bit in memory after the download was verified, so only a second check at install
    // time can notice it.
    p.update->package_bytes[10] ^= 1;
  }
  auto r = updates::update_install(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "The update's signature does not match the package.");
  EXPECT_FALSE(exited.load());
  // The script writes this file first, so its absence shows that the installer was never started.
  EXPECT_FALSE(fs::exists(tmp->path() / "path"));
  EXPECT_TRUE(fs::is_empty(tmp->path() / "tmp"));
}

}  // namespace
