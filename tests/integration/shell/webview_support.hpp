#pragma once
// Helpers for tests that drive the real window and webview under Xvfb: running the GTK loop
// until a condition holds (with a deadline), running page scripts, loading pages, and an
// application context whose start page and access rules point at loopback servers.

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace webview_test {

// Iterates the default main context until `done` holds or `timeout` passes.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A periodic wake-up so that conditions changed by other threads are seen.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

struct ScriptResult {
  bool done = false;
  std::optional<std::string> json;  // the value as JSON text; none for undefined
  std::string error;
};

// Runs `body` as an async function in the page world of the top frame and returns its result
// as JSON text, or none (undefined, an exception, or no answer within the deadline).
inline std::optional<std::string> run_js(
    WebKitWebView* view, const std::string& body,
    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto* result = new std::shared_ptr<ScriptResult>(std::make_shared<ScriptResult>());
  auto keep = *result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<std::shared_ptr<ScriptResult>*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            res, &error);
        if (v) {
          char* json = jsc_value_to_json(v, 0);
          if (json) (*r)->json = json;
          g_free(json);
          g_object_unref(v);
        } else {
          (*r)->error = error ? error->message : "failed";
          if (error) g_error_free(error);
        }
        (*r)->done = true;
        delete r;
      },
      result);
  if (!spin_until([&] { return keep->done; }, timeout)) return std::nullopt;
  return keep->json;
}

// Loads `url` and waits until the load has finished.
inline bool load(WebKitWebView* view, const std::string& url,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  bool finished = false;
  gulong id = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                               }),
                               &finished);
  webkit_web_view_load_uri(view, url.c_str());
  const bool ok = spin_until([&] { return finished; }, timeout);
  g_signal_handler_disconnect(view, id);
  return ok;
}

inline std::string current_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A default handler for http, https and mailto addresses that records, one a line in
// `root`/opened.txt, each argument it is started with. It must be in place before GIO reads the
// desktop entries (call it before gtk_init).
inline void install_fake_browser(const std::filesystem::path& root) {
  const auto script = root / "record.sh";
  write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                         (root / "opened.txt").string() + "'; done\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  write_file(root / "data" / "applications" / "fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                 "x-scheme-handler/mailto;\n");
  write_file(root / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
             "x-scheme-handler/https=fake-browser.desktop\n"
             "x-scheme-handler/mailto=fake-browser.desktop\n");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
}

// The addresses the fake browser under `root` was handed, in order.
inline std::vector<std::string> opened_addresses(const std::filesystem::path& root) {
  std::istringstream in(read_text((root / "opened.txt").string()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The shipped configuration with the start page's ORBEL set to `service_base` and the remote
// grants moved to https://localhost/* (a service on loopback).
inline config::AppContext test_context(const std::string& service_base) {
  static std::deque<std::vector<unsigned char>> storage;  // the table's bytes live forever
  auto ctx = config::build_app_context(config::AssetTable(config::embedded_assets()));
  std::string page = read_text(ORBEL_SOURCE_DIR "/dist/index.html");
  const std::string marker = "@ORBEL@";
  page.replace(page.find(marker), marker.size(), service_base);
  std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(page.size()) + 16);
  std::size_t size = packed.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        page.size(), reinterpret_cast<const uint8_t*>(page.data()), &size,
                        packed.data());
  packed.resize(size);
  storage.push_back(std::move(packed));
  std::vector<config::AssetEntry> entries;
  entries.push_back({"/index.html", storage.back()});
  for (const auto& e : config::embedded_assets())
    if (e.path == "/icon.png") entries.push_back(e);
  ctx.assets = config::AssetTable(std::move(entries));
  auto grants = config::AccessRules::built_in().grants();
  for (auto& [command, list] : grants)
    for (auto& g : list)
      if (!g.local) g.url_pattern = "https://localhost/*";
  ctx.acl = config::AccessRules(std::move(grants));
  return ctx;
}

}  // namespace webview_test
