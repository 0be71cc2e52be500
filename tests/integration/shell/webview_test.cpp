// The real window and webview under Xvfb, built through the shell's own code: the start page
// against loopback servers, the page global, the command bridge and its access check, page
// events, the navigation, new-window and permission policies with the real opener, and the
// close handler.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/page_event.hpp"
#include "core/quitting.hpp"
#include "http_server.hpp"
#include "shell/gtk/host.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"
#include "shell/startup.hpp"
#include "webview_support.hpp"

// Runs the real host, window and web view against loopback servers and checks what a page, the
// shell and the default browser each see. The entry point prepares the fake browser and GTK, the
// global environment then starts the servers once, and each fixture test builds its own host
// through start(). Tests mostly ask the page questions by script inside a polling loop; that loop
// also turns the GTK main context, so page loads and posted jobs advance only while a test is
// waiting. The servers and the file of opened addresses are shared by all tests, so checks on that
// file are relative to its earlier length.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using webview_test::current_uri;
using webview_test::install_fake_browser;
using webview_test::load;
using webview_test::run_js;
using webview_test::spin_until;
using webview_test::write_file;
namespace fs = std::filesystem;

// Holds the certificate, its key and the www directory the HTTPS servers serve from. The process
// id in its name keeps concurrent runs apart.
fs::path g_tmp;
// Zero until SetUp picks a port. The same host name on another port is a different origin, which
// is what the bridge and frame tests need.
int g_https_other_port = 0;
std::unique_ptr<testing_http::Server> g_http;  // the plain-http page server for every test
// Process ids of the HTTPS servers; TearDown must signal and reap each of them.
std::vector<pid_t> g_children;

const char* kPage = "<!doctype html><title>page</title><p>page</p>";
// A frame of another origin inside an admitted page reports what it can reach.
const char* kFrame =
    "<!doctype html><script>"
    "let parentIpc;"
    "try { parentIpc = typeof parent.__ORBEL_IPC__; } catch (e) { parentIpc = 'blocked'; }"
    "let parentEvent;"
    "try { parent.dispatchEvent(new CustomEvent('orbel-ipc-call', {detail: '{}'}));"
    "  parentEvent = 'sent'; } catch (e) { parentEvent = 'blocked'; }"
    "parent.postMessage(JSON.stringify({ ipc: typeof window.__ORBEL_IPC__,"
    "  webkit: typeof window.webkit, parentIpc, parentEvent }), '*');"
    "</script>";

// Each argument goes to the shell in single quotes, so {"a", "b c"} runs as 'a' 'b c', and an
// argument must not itself contain a single quote. The result is the raw std::system status, where
// 0 means the command exited with 0; its output is discarded.
int run_command(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  if (!cwd.empty()) cmd = "cd '" + cwd.string() + "' && " + cmd;
  return std::system((cmd + ">/dev/null 2>&1").c_str());
}

// Starts a program, found through PATH, without waiting for it. The caller owns the returned pid
// and has to reap it. A failed chdir or exec shows only as exit status 127 of the child, so SetUp
// learns whether a server is up by polling its port.
pid_t spawn_in(const fs::path& cwd, const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // These pointers borrow the strings in argv, which stay alive until execvp replaces the
    // process image. execvp needs the null pointer at the end to find the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit rather than exit: the child must not run the parent's exit handlers or flush its copy
    // of the parent's output buffers.
    _exit(127);
  }
  return pid;
}

// A completed TCP connect is the whole test; no TLS handshake is made and the connection is closed
// at once. It is cheap enough to be repeated on every turn of a polling loop.
bool port_accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The probe is destroyed on return, so the port is only a number by then and the server started
// later has to bind it itself.
int free_port() {
  testing_http::Server probe;
  return probe.port();
}

// HTTPS on loopback with a throwaway certificate (trusted by this process only), a plain HTTP
// page server, and a fake default browser that records the addresses it is handed.
class Environment : public ::testing::Environment {
 public:
  // The order matters: the servers read the certificate and key at start, and the frame host page
  // contains the second port, so both must exist first. A failed assertion leaves SetUp early;
  // GoogleTest then skips the tests but still calls TearDown.
  void SetUp() override {
    g_tmp = fs::temp_directory_path() / ("orbel-webview-" + std::to_string(getpid()));
    fs::remove_all(g_tmp);
    fs::create_directories(g_tmp / "www");
    // The alternative name is what TLS clients match against the host, so it has to be localhost.
    // Leaving the key unencrypted lets the servers start with no passphrase prompt.
    ASSERT_EQ(run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-days", "1",
                           "-keyout", (g_tmp / "key.pem").string(), "-out",
                           (g_tmp / "cert.pem").string()}),
              0);
    g_http = std::make_unique<testing_http::Server>();
    g_http->listen(testing_http::Server::Mode::answer, [](const std::string& path) {
      // The script in the head copies the global while the page is still being parsed. Were the
      // global injected any later, window.seen would stay undefined.
      if (path == "/global.html")
        return testing_http::Response{
            200, "text/html",
            "<!doctype html><head><script>window.seen = "
            "JSON.stringify(window.__ORBEL_DESKTOP__);</script></head><body>g</body>"};
      return testing_http::Response{200, "text/html", kPage};
    });
    write_file(g_tmp / "www" / "page.html", kPage);
    write_file(g_tmp / "www" / "frame.html", kFrame);
    // Chosen before the next page is written, because the iframe address in that page includes it.
    g_https_other_port = free_port();
    write_file(g_tmp / "www" / "frame-host.html",
               "<!doctype html><script>window.report = null;"
               "addEventListener('message', (e) => { window.report = e.data; });</script>"
               "<iframe src=\"https://localhost:" +
                   std::to_string(g_https_other_port) + "/frame.html\"></iframe>");
    for (int port : {443, g_https_other_port}) {
      g_children.push_back(
          spawn_in(g_tmp / "www",
                   {"openssl", "s_server", "-quiet", "-WWW", "-accept", std::to_string(port),
                    "-cert", (g_tmp / "cert.pem").string(), "-key", (g_tmp / "key.pem").string()}));
    }
    ASSERT_TRUE(
        spin_until([] { return port_accepts(443) && port_accepts(g_https_other_port); }, 10s))
        << "the HTTPS servers did not start (port 443 taken?)";
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file((g_tmp / "cert.pem").c_str(), &error);
    ASSERT_NE(cert, nullptr);
    // The exception is keyed by host name without a port, so this one call covers both HTTPS
    // servers.
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert,
                                                      "localhost");
    g_object_unref(cert);
  }
  void TearDown() override {
    // Waiting for each server after the signal leaves no zombie and makes sure none is still
    // serving from the directory removed below.
    for (pid_t pid : g_children) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    g_http.reset();
    fs::remove_all(g_tmp);
  }
};

// Set once in main, before GTK starts. The record below it grows over the whole run and is not
// cleared between tests.
fs::path g_browser_root;

std::vector<std::string> opened() { return webview_test::opened_addresses(g_browser_root); }

class Webview : public ::testing::Test {
 protected:
  // A shell whose start page probes `service_base`; the dispatcher records what reaches it.
  void start(const std::string& service_base, const std::string& url, bool mock_devices = false) {
    shell::gtk::HostOptions options;
    options.dispatch = [this](const core::ApplicationHandle& app, shell::Invocation inv) {
      // The name has to be copied before the invocation is moved away on the next line. It is
      // recorded even when the command then fails, for example on a missing argument.
      dispatched.push_back(inv.name);
      return shell::dispatch_command(app, std::move(inv));
    };
    options.mock_capture_devices = mock_devices;
    host = shell::gtk::Host::create(webview_test::test_context(service_base),
                                    shell::register_shared_states(), std::move(options));
    app.emplace(host->handle());
    // Only the address and the permission callback are replaced; the rest of the window's
    // behaviour comes from the shell's own specification. The callback still applies the shell's
    // policy, with localhost in the role of the service host.
    auto spec = shell::main_window_spec(*app);
    spec.url = url;
    spec.on_permission = [](shell::PermissionKind kind, std::string_view requester) {
      return shell::trusted_site_policy(kind, requester, "localhost");
    };
    ASSERT_TRUE(host->build_window(std::move(spec)));
    // Borrowed from the host, so it must not be used once the window is destroyed.
    view = host->main_view();
  }
  // The window goes first, then the handle, then the host that both came from. The null check
  // covers a test that failed before it had a host.
  void TearDown() override {
    if (host) host->destroy_window();
    app.reset();
    host.reset();
  }

  std::string js(const std::string& body) { return run_js(view, body).value_or("<none>"); }
  // True once the document at `url` (not the initial blank one) has loaded.
  bool loaded(const std::string& url) {
    return spin_until(
        [&] {
          // Dumping the address as JSON turns it into a quoted and escaped script literal. The
          // complete state is needed as well, since the address changes before the document has
          // finished loading.
          return js("return location.href === " + nlohmann::json(url).dump() +
                    " && document.readyState === 'complete'") == "true";
        },
        15s);
  }
  bool offline_shows() {
    return js("return document.getElementById('off').hidden === false && "
              "document.getElementById('on').hidden === true") == "true";
  }

  std::shared_ptr<shell::gtk::Host> host;
  std::optional<core::ApplicationHandle> app;
  WebKitWebView* view = nullptr;
  std::vector<std::string> dispatched;
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A 500 from the status probe still proves the service can be reached, so the page must move on
// and not show its offline block. At least two requests are expected: the probe, then /me.
TEST_F(Webview, StartPageMovesOnToMeWhenTheServiceAnswersWithAnError) {
  testing_http::Server service;
  service.listen(testing_http::Server::Mode::answer, [](const std::string& path) {
    if (path == "/me") return testing_http::Response{200, "text/html", "<title>me</title>me"};
    return testing_http::Response{500, "text/plain", "down"};
  });
  start(service.base(), "orbel://localhost/index.html?case=500");
  ASSERT_TRUE(spin_until([&] { return current_uri(view) == service.base() + "/me"; }, 15s))
      << current_uri(view);
  auto requests = service.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/auth/status");
  // A replace: the start page left no entry in the window's history.
  EXPECT_EQ(js("return history.length"), "1");
}

TEST_F(Webview, StartPageShowsOfflineOnARefusedConnectionAndProbesAgain10sLater) {
  testing_http::Server service;  // bound, not listening: connections are refused
  start(service.base(), "orbel://localhost/index.html?case=refused");
  ASSERT_TRUE(spin_until([&] { return offline_shows(); }, 10s));
  EXPECT_EQ(js("return document.querySelector('#off h2').textContent"), "\"Can't reach Orbel\"");
  EXPECT_EQ(js("return document.querySelector('#off button').textContent"), "\"Try again\"");
  // Taken before the server starts listening. Polling notices the offline block slightly late,
  // which shortens the measured gap, so the check below asks for 9 s and not the full 10.
  const auto offline_at = Clock::now();
  service.listen(testing_http::Server::Mode::answer, [](const std::string&) {
    return testing_http::Response{200, "text/html", "<title>me</title>"};
  });
  ASSERT_TRUE(spin_until([&] { return current_uri(view) == service.base() + "/me"; }, 16s));
  const auto first = service.requests().at(0).at;
  EXPECT_GE(seconds(first - offline_at), 9.0) << "the next probe came too early";
}

// The server listens before the click; otherwise the probe started by the click would be refused
// too. The 9 s limit fails if the request came only from the timed retry at about 10 s.
TEST_F(Webview, StartPageTryAgainProbesAtOnce) {
  testing_http::Server service;  // refused until it listens
  start(service.base(), "orbel://localhost/index.html?case=again");
  ASSERT_TRUE(spin_until([&] { return offline_shows(); }, 10s));
  const auto offline_at = Clock::now();
  service.listen(testing_http::Server::Mode::answer, [](const std::string&) {
    return testing_http::Response{200, "text/html", "<title>me</title>"};
  });
  js("document.getElementById('retry').click(); return 1");
  ASSERT_TRUE(spin_until([&] { return current_uri(view) == service.base() + "/me"; }, 16s));
  // The press probed at once instead of waiting for the 10 s retry.
  EXPECT_LT(seconds(service.requests().at(0).at - offline_at), 9.0);
}

TEST_F(Webview, StartPageAbortsAProbeThatIsNeverAnsweredAt8s) {
  testing_http::Server service;
  service.listen(testing_http::Server::Mode::hang);
  start(service.base(), "orbel://localhost/index.html?case=hang");
  ASSERT_TRUE(spin_until([&] { return !service.connections().empty(); }, 10s));
  // The server's clock for the connection starts a little after the page's own timer. With a
  // connection at 0.1 s and the offline block at 8.05 s the gap is 7.95 s, hence the limit of 7.5.
  const auto connected = service.connections().at(0);
  ASSERT_TRUE(spin_until([&] { return offline_shows(); }, 12s));
  const auto offline_at = Clock::now();
  EXPECT_GE(seconds(offline_at - connected), 7.5) << "aborted too early";
  // The next probe follows 10 s after the offline block showed.
  ASSERT_TRUE(spin_until([&] { return service.connections().size() >= 2; }, 14s));
  EXPECT_GE(seconds(service.connections().at(1) - offline_at), 9.0);
  // While the second probe is pending the page may show either block, so both are accepted.
  EXPECT_TRUE(offline_shows() || js("return document.getElementById('on').hidden") == "false");
}

TEST_F(Webview, PageGlobalExistsBeforeThePagesScriptsAndAfterAReload) {
  start(g_http->base(), g_http->base() + "/global.html");
  // The marker tells documents apart: it is set on the old one, so after the reload call this
  // stays false until a fresh document has replaced it. The comparison is between strings, so
  // version has to come before platform.
  const std::string check =
      "return window.seen === JSON.stringify({ version: '0.4.0', platform: 'linux' }) && "
      "window.marker === undefined";
  ASSERT_TRUE(spin_until([&] { return js(check) == "true"; }, 15s)) << js("return window.seen");
  js("window.marker = 1; return 1");
  ASSERT_EQ(js("return window.marker"), "1");
  ASSERT_TRUE(shell::reload_main_window(*app));
  ASSERT_TRUE(spin_until([&] { return js(check) == "true"; }, 15s));
}

// Outcome of one bridge call: ok is true when the promise resolved, and value is then its result,
// or else the rejection reason.
struct Invoked {
  bool ok = false;
  nlohmann::json value;
};

// The name is quoted for script, but args is pasted in as JavaScript source, so { items: [] } with
// a bare key is fine. An undefined result is replaced by the word 'undefined', because
// JSON.stringify would drop the member and it would then read as null here. None means the script
// gave no answer.
std::optional<Invoked> invoke(WebKitWebView* view, const std::string& name,
                              const std::string& args = "{}") {
  auto text = run_js(
      view, "try { const v = await window.__ORBEL_IPC__.invoke(" + nlohmann::json(name).dump() +
                ", " + args +
                "); return JSON.stringify({ ok: true, v: v === undefined ? 'undefined' : v }); }"
                " catch (e) { return JSON.stringify({ ok: false, v: e }); }");
  if (!text) return std::nullopt;
  // Two parses are needed because the script returns a string that is itself JSON. The first
  // removes the outer quoting and gives {"ok":true,"v":null} as text, and the second turns that
  // into an object.
  auto outer = nlohmann::json::parse(*text);
  auto inner = nlohmann::json::parse(outer.get<std::string>());
  return Invoked{inner["ok"].get<bool>(), inner["v"]};
}

TEST_F(Webview, BridgeAdmitsTheStartPageAndTheServiceOriginOnly) {
  testing_http::Server offline;  // keeps the start page on its offline block
  start(offline.base(), "orbel://localhost/index.html?case=bridge");
  ASSERT_TRUE(
      spin_until([&] { return js("return typeof window.__ORBEL_IPC__") == "\"object\""; }, 15s));

  struct Case {
    std::string page;  // empty: stay where we are
    std::string command;
    std::string args;
    bool ok;
    nlohmann::json value;
  };
  const std::string https_page = "https://localhost/page.html?q=1#f";
  const std::string other_port =
      "https://localhost:" + std::to_string(g_https_other_port) + "/page.html";
  const std::string http_page = g_http->base() + "/page.html";
  // Order counts, since an empty page means the one the previous case left open. The first six run
  // on the start page, the next three on the HTTPS service page, and the last two each load a page
  // outside the rules. Unknown commands and wrongly cased names get the same refusal, so an answer
  // does not tell whether a command exists.
  const std::vector<Case> cases = {
      {"", "update_status", "{}", true, nullptr},
      {"", "detect_set_list", "{ items: [] }", true, nullptr},
      {"", "detect_set_list", "{}", false,
       "invalid args `items` for command `detect_set_list`: command detect_set_list missing "
       "required key items"},
      {"", "Update_status", "{}", false, "Command Update_status not allowed by ACL"},
      {"", "no_such_command", "{}", false, "Command no_such_command not allowed by ACL"},
      {"", "plugin:window|close", "{}", false, "Command plugin:window|close not allowed by ACL"},
      {https_page, "update_status", "{}", true, nullptr},
      {"", "screen_stop", "{}", true, nullptr},
      {"", "update_statuS", "{}", false, "Command update_statuS not allowed by ACL"},
      {http_page, "update_status", "{}", false, "Command update_status not allowed by ACL"},
      {other_port, "update_status", "{}", false, "Command update_status not allowed by ACL"},
  };
  std::vector<std::string> admitted;
  for (const auto& c : cases) {
    if (!c.page.empty()) {
      ASSERT_TRUE(load(view, c.page)) << c.page;
      // The bridge object is present on refused pages too, so the refusals below come from the
      // access check and not from a missing global.
      ASSERT_TRUE(spin_until(
          [&] { return js("return typeof window.__ORBEL_IPC__") == "\"object\""; }, 10s));
    }
    auto answer = invoke(view, c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.command << " on " << current_uri(view);
    EXPECT_EQ(answer->ok, c.ok) << c.command << " on " << current_uri(view) << ": "
                                << answer->value;
    EXPECT_EQ(answer->value, c.value) << c.command << " on " << current_uri(view);
    // A null result or an argument error means the call passed the access check; refusals start
    // with "Command" instead. Null is tested first because reading it as a string would throw. The
    // table yields five such calls: update_status, detect_set_list twice, update_status and
    // screen_stop.
    if (c.value.is_null() || c.value.get<std::string>().rfind("invalid args", 0) == 0)
      admitted.push_back(c.command);
  }
  // Refused calls never reached the dispatcher.
  EXPECT_EQ(dispatched, admitted);
}

TEST_F(Webview, ACrossOriginFrameCannotReachTheBridge) {
  start(g_http->base(), "https://localhost/frame-host.html");
  ASSERT_TRUE(
      spin_until([&] { return js("return typeof window.report === 'string'") == "true"; }, 15s));
  // Parsed twice, as in invoke(): the frame posts a JSON string and js() encodes it once more.
  auto report =
      nlohmann::json::parse(nlohmann::json::parse(js("return window.report")).get<std::string>());
  EXPECT_EQ(report["ipc"], "undefined");
  EXPECT_EQ(report["webkit"], "undefined");
  EXPECT_EQ(report["parentIpc"], "blocked");
  EXPECT_EQ(report["parentEvent"], "blocked");
  // The frame's page may not call either; the service page itself still may.
  auto answer = invoke(view, "update_status");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value;
  // Exactly one entry, so nothing the frame tried was dispatched.
  EXPECT_EQ(dispatched, std::vector<std::string>{"update_status"});
}

TEST_F(Webview, PageEventsArriveInTheOrderTheyWereSent) {
  start(g_http->base(), g_http->base() + "/page.html");
  ASSERT_TRUE(loaded(g_http->base() + "/page.html"));
  // The listener belongs to the current document, so it is added only after the load is complete
  // and before anything is sent.
  js("window.got = []; addEventListener('orbel-desktop-rpc', (e) => got.push(e.detail)); return 1");
  constexpr std::string_view prefix =
      "window.dispatchEvent(new CustomEvent('orbel-desktop-rpc', { detail: ";
  std::thread sender([&] {
    core::send_page_event(*app, prefix, "1");
    core::send_page_event(*app, prefix, R"({"a":2})");
    core::send_page_event(*app, prefix, "null");
  });
  // Joined before the main loop turns again, so sending must not wait for the main thread; if it
  // did, this would deadlock.
  sender.join();
  ASSERT_TRUE(spin_until([&] { return js("return got.length") == "3"; }, 10s));
  EXPECT_EQ(js("return JSON.stringify(got)"), R"("[1,{\"a\":2},null]")");
}

TEST_F(Webview, NewWindowsAndRefusedNavigationsGoToTheDefaultHandler) {
  const std::string page = g_http->base() + "/page.html";
  start(g_http->base(), page);
  ASSERT_TRUE(loaded(page));
  // Scripts here are not user gestures; let them ask for windows as a click would.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
  // Earlier tests may have left addresses in the record, so the expectations count from here.
  // Waiting for each address before asking for the next keeps their order fixed, as every one is
  // written by a separate process.
  const auto before = opened().size();
  js("const a = document.createElement('a'); a.href = 'https://github.com/orbel'; a.target = "
     "'_blank'; document.body.appendChild(a); a.click(); return 1");
  ASSERT_TRUE(spin_until([&] { return opened().size() >= before + 1; }, 10s));
  js("window.open(\"https://example.com/x?a=1&b='$(id)'; #z\"); return 1");
  ASSERT_TRUE(spin_until([&] { return opened().size() >= before + 2; }, 10s));
  js("location.href = 'https://example.org/y'; return 1");
  ASSERT_TRUE(spin_until([&] { return opened().size() >= before + 3; }, 10s));
  js("location.href = 'mailto:someone@example.com'; return 1");
  ASSERT_TRUE(spin_until([&] { return opened().size() >= before + 4; }, 10s));
  // Local files are neither shown nor handed to the default handler, so the count must stay at
  // four new addresses.
  js("location.href = 'file:///etc/hostname'; return 1");
  js("window.open('file:///etc/hostname'); return 1");
  // The allowed navigation that follows shows the refused ones were decided and not queued.
  ASSERT_TRUE(load(view, g_http->base() + "/page.html?after"));
  auto got = opened();
  ASSERT_EQ(got.size(), before + 4);
  EXPECT_EQ(got[before + 0], "https://github.com/orbel");
  // The address as the engine canonicalised it, as one argument (no shell saw it).
  EXPECT_EQ(got[before + 1], "https://example.com/x?a=1&b=%27$(id)%27;%20#z");
  EXPECT_EQ(got[before + 2], "https://example.org/y");
  EXPECT_EQ(got[before + 3], "mailto:someone@example.com");
  EXPECT_EQ(current_uri(view), g_http->base() + "/page.html?after");
}

TEST_F(Webview, MediaPermissionsAreGrantedToTheServiceHostOnly) {
  // Mock devices let capture succeed on a machine with no microphone or camera, so the outcome
  // depends on the permission alone.
  start(g_http->base(), "https://localhost/page.html", /*mock_devices=*/true);
  ASSERT_TRUE(loaded("https://localhost/page.html"));
  struct Case {
    std::string page;
    std::string constraints;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"https://localhost/page.html", "{ audio: true }", "granted"},
      {"https://localhost/page.html", "{ video: true }", "granted"},
      {g_http->base() + "/page.html", "{ audio: true }", "NotAllowedError"},
      {g_http->base() + "/page.html", "{ video: true }", "NotAllowedError"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(load(view, c.page));
    // Stopping the tracks ends the capture before the next case. A refusal comes back as the name
    // of the exception.
    auto got =
        run_js(view, "try { const s = await navigator.mediaDevices.getUserMedia(" + c.constraints +
                         "); s.getTracks().forEach((t) => t.stop()); return 'granted'; }"
                         " catch (e) { return e.name; }");
    ASSERT_TRUE(got) << c.page;
    EXPECT_EQ(*got, "\"" + c.outcome + "\"") << c.page << " " << c.constraints;
  }
}

TEST(MainThread, JobsRunInOrderAndAWaiterReturnsOnceItsJobRan) {
  std::vector<int> seen;
  std::atomic<bool> waited{false};
  // The list is touched only by jobs on the main thread, so it needs no lock. The main thread has
  // to spin before joining: the poster blocks until its last job has run, and joining first would
  // leave both waiting.
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) shell::post_to_main([&seen, i] { seen.push_back(i); });
    shell::run_on_main_and_wait([&seen] { seen.push_back(-1); });
    waited = true;
  });
  ASSERT_TRUE(spin_until([&] { return waited.load(); }, 10s));
  poster.join();
  ASSERT_EQ(seen.size(), 201u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(seen.back(), -1);
  // On the main thread itself the job runs at once.
  bool ran = false;
  // No loop iteration runs here, so a job that was merely queued would never finish and the call
  // would hang.
  shell::run_on_main_and_wait([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(Webview, ExitApplicationEndsTheLoopWithItsCodeOnce) {
  start(g_http->base(), g_http->base() + "/page.html");
  std::vector<int> codes;
  host->set_exit_handler([&](int code) {
    EXPECT_TRUE(shell::on_main_thread());
    codes.push_back(code);
  });
  // The requests come from another thread, yet the handler must run on the main one. The thread is
  // joined before the loop turns, so asking to exit must return without waiting. Only the first
  // code, 3, may count.
  std::thread([&] {
    host->exit_application(3);
    host->exit_application(5);
  }).join();
  ASSERT_TRUE(spin_until([&] { return !codes.empty(); }, 10s));
  // Jobs run in order: once this marker ran, the second request has been handled too.
  bool marker = false;
  shell::post_to_main([&] { marker = true; });
  ASSERT_TRUE(spin_until([&] { return marker; }, 10s));
  EXPECT_EQ(codes, std::vector<int>{3});
  EXPECT_EQ(host->exit_code(), 3);
}

// Runs last: quitting stays set for the rest of the process.
TEST_F(Webview, ZClosingHidesTheWindowUntilQuitting) {
  start(g_http->base(), g_http->base() + "/page.html");
  GtkWindow* window = host->main_window();
  // Waits until the window is really on screen, so that the hidden state checked next is the
  // effect of the close and not of a window not yet shown.
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10s));
  gtk_window_close(window);
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }, 10s));
  // The same pointer shows that the window was hidden and not destroyed and rebuilt.
  EXPECT_EQ(host->main_window(), window);
  shell::show_main_window(*app);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10s));
  // With this set, the same close request destroys the window, and the host then reports none.
  core::set_quitting();
  gtk_window_close(window);
  ASSERT_TRUE(spin_until([&] { return host->main_window() == nullptr; }, 10s));
}

}  // namespace

int main(int argc, char** argv) {
  // Separate from g_tmp because it must exist before GTK starts, while g_tmp is created later by
  // the environment.
  g_browser_root = fs::temp_directory_path() / ("orbel-browser-" + std::to_string(getpid()));
  fs::remove_all(g_browser_root);
  install_fake_browser(g_browser_root);
  // Done before the tests, which depend on the shell telling this thread from others.
  shell::gtk::mark_main_thread();
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  int rc = RUN_ALL_TESTS();
  fs::remove_all(g_browser_root);
  return rc;
}
