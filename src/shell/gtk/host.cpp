/*
 * Owns the main window and its web view, and links them to the dispatcher, the window policies and
 * the saved window state. build_window injects the scripts, registers the bridge handler, creates
 * the widgets and connects the signals before it loads the page. A page message then goes through
 * on_bridge_message to handle_page_call, and its answer returns to the main thread, where GTK and
 * WebKit objects must be used. Jobs posted by post_main_script and exit_application hold the host
 * weakly, so a queued job does not keep it alive. destroy_window undoes the connections before the
 * window goes.
 */
#include "shell/gtk/host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "core/owned.hpp"
#include "core/url.hpp"
#include "shell/main_thread.hpp"
#include "shell/tray.hpp"

namespace shell::gtk {
namespace {

using core::Owned;
using GErrorPtr = Owned<GError, g_error_free>;
using CharPtr = Owned<char, g_free>;

void unref_object(gpointer p) { g_object_unref(p); }
template <class T>
using GObjectPtr = Owned<T, unref_object>;

// The live host whose assets the scheme handler serves. The scheme is registered once per
// process with the default web context; hosts come and go only in tests.
Host* g_serving_host = nullptr;

}  // namespace

// Signal handlers receive this object's address as their data. It is held by a unique_ptr, so
// handing over ownership does not move it, but it must outlive the handlers' connections.
struct Host::Window {
  WindowSpec spec;
  GtkWidget* window = nullptr;  // owned by GTK (a top-level); destroyed by destroy_window
  WebKitWebView* view = nullptr;
  WindowState state;  // the latest normal (not maximised, not full-screen) geometry and flags
  std::vector<gulong> window_handlers;
};

namespace {

// --- built-in assets -------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto fail = [request](const char* text) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
    webkit_uri_scheme_request_finish_error(request, error.get());
  };
  auto url = core::parse_url(webkit_uri_scheme_request_get_uri(request));
  // The scheme stays registered after a host is gone, so a request can arrive with no host to
  // serve it and must still be finished with an error.
  if (g_serving_host == nullptr || !url || url->host != kAssetHost) return fail("no such asset");
  auto served = g_serving_host->context().assets.lookup(url->path);
  if (!served) return fail("no such asset");
  // The bytes move to the heap so that GBytes can point at them without a copy; its free function
  // deletes the vector when the last reference goes.
  auto* bytes = new std::vector<unsigned char>(std::move(served->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, bytes);
  GObjectPtr<GInputStream> in(g_memory_input_stream_new_from_bytes(gbytes));
  // The stream keeps its own reference, so the vector is still alive when its size is read below
  // and while WebKit reads the body.
  g_bytes_unref(gbytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(in.get(), static_cast<gint64>(bytes->size())));
  webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void register_asset_scheme_once() {
  // The default web context outlives a host, so building a window for another host must not
  // register the scheme again.
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* web = webkit_web_context_get_default();
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Pages of a custom scheme are otherwise not a secure context, which web features such as media
  // capture require. The next call lets the scheme take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// --- the command bridge ------------------------------------------------------------------------

// One pending reply to the page. WebKit objects are released on the main thread only.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Takes its own references, because WebKit lends both objects for the duration of the signal and
  // a command may answer much later.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

void send_reply(const std::shared_ptr<PendingReply>& pending, bool ok, const std::string& text,
                const std::string& error) {
  if (ok) {
    GObjectPtr<JSCValue> js(jsc_value_new_string(pending->js, text.c_str()));
    webkit_script_message_reply_return_value(pending->reply, js.get());
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, error.c_str());
  }
}

// Data of the message signal. The host is a plain pointer, which is why destroy_window disconnects
// the handler; the closure owns and deletes this object.
struct BridgeContext {
  Host* host;
  Dispatch dispatch;
};

// Returning TRUE tells WebKit that the reply is taken care of, even if it comes later from a task.
// Exceptions end here because they must not pass through the C frames of the signal emission.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<BridgeContext*>(data);
  try {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The reply may be answered from a task thread; it is carried back to the main thread, and
    // the last reference to it is dropped there.
    auto responder =
        std::make_shared<Responder>([pending](bool ok, std::string v, std::string error) mutable {
          auto job = [pending, ok, v = std::move(v), error = std::move(error)]() mutable {
            send_reply(pending, ok, v, error);
            pending.reset();
          };
          // Dropped before the job is posted, so that the job holds the remaining reference. The
          // Responder keeps this function object alive and may be destroyed on a task thread,
          // where a leftover reference would release the WebKit objects.
          pending.reset();
          if (on_main_thread())
            job();
          else
            post_to_main(std::move(job));
        });
    // A message that is not a string becomes empty text, fails to parse and is answered like a
    // refused call with an empty name.
    CharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    auto call = parse_bridge_message(text ? std::string_view(text.get()) : std::string_view());
    if (!call) {
      responder->reject(config::acl_refusal(""));
      return TRUE;
    }
    // The view's address is read anew for each call, since the page may have navigated since the
    // window was built. Without a view or an address, the page counts as having an empty address.
    WebKitWebView* view = ctx->host->main_view();
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    handle_page_call(ctx->host->handle(), ctx->host->context().acl, page ? page : "",
                     std::move(call).value(), std::move(responder), ctx->dispatch);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] page call failed: %s\n", e.what());
  }
  return TRUE;
}

// --- policies ----------------------------------------------------------------------------------

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// FALSE leaves the decision to WebKit, while ignoring it and returning TRUE blocks the navigation.
// Decisions about responses are not judged here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Host::Window*>(data);
  try {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = request_uri(action);
    // The defaults differ: without a callback a new window is refused, but an ordinary navigation
    // is allowed.
    const bool allow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                           ? (w->spec.on_new_window && w->spec.on_new_window(uri))
                           : (!w->spec.on_navigation || w->spec.on_navigation(uri));
    if (allow) return FALSE;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] navigation policy failed: %s\n", e.what());
  }
  // A callback that throws also ends up here, so a failed policy check blocks the navigation.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() arrives here without a policy decision; NULL refuses the new view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<Host::Window*>(data);
  try {
    // The callback runs for its effects alone; whatever it answers, no view is created here.
    if (w->spec.on_new_window) (void)w->spec.on_new_window(request_uri(action));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] new-window policy failed: %s\n", e.what());
  }
  return nullptr;
}

PermissionKind permission_kind(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The order decides mixed requests: display capture is sorted out first, and a request for
    // both camera and microphone is reported as camera.
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::other;
    if (webkit_user_media_permission_is_for_video_device(media)) return PermissionKind::camera;
    if (webkit_user_media_permission_is_for_audio_device(media)) return PermissionKind::microphone;
    return PermissionKind::other;
  }
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::geolocation;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard_read;
  return PermissionKind::other;
}

// WebKit names no origin or frame for a request. Cross-origin frames are stopped by the
// Permissions Policy before a request is raised, so the main frame's address stands for the
// content that asks.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) {
  auto* w = static_cast<Host::Window*>(data);
  try {
    // Without a callback, or when it throws, the request is left to WebKit's default handling.
    if (!w->spec.on_permission) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    switch (w->spec.on_permission(permission_kind(request), uri ? uri : "")) {
      case PermissionAnswer::grant:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionAnswer::refuse:
        webkit_permission_request_deny(request);
        return TRUE;
      case PermissionAnswer::default_handling:
        return FALSE;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[orbel] permission policy failed: %s\n", e.what());
  }
  return FALSE;
}

// --- window state ------------------------------------------------------------------------------

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<Host::Window*>(data);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const auto flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  // Geometry is recorded only in the normal state. If the window was last 1200 × 800 and an event
  // reports 1920 × 1080 with the maximised flag set, 1200 × 800 stays stored as the size to return
  // to.
  if (!(flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    gtk_window_get_size(GTK_WINDOW(widget), &w->state.width, &w->state.height);
    gtk_window_get_position(GTK_WINDOW(widget), &w->state.x, &w->state.y);
    w->state.has_position = true;
  }
  return FALSE;
}

// Updates only the flags; the size and position remain those of the last normal state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<Host::Window*>(data);
  w->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// Called before the window is first shown, so the default size takes effect. Size and position
// precede maximising, which gives the window a normal geometry to go back to.
void apply_state(GtkWindow* window, const WindowState& s) {
  gtk_window_set_default_size(window, s.width, s.height);
  if (s.has_position) gtk_window_move(window, s.x, s.y);
  gtk_window_set_decorated(window, s.decorated);
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
}

struct CloseContext {
  Host* host;
};

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* host = static_cast<CloseContext*>(data)->host;
  // Saved before hiding, because save_window_state records the current visibility and would
  // otherwise store the window as hidden.
  host->save_window_state();
  // TRUE stops GTK from destroying the window after the close request; FALSE lets the destruction
  // go on, and the "destroy" handler then clears the host's window.
  return hide_on_close([widget] { gtk_widget_hide(widget); }, WindowEvent::close_requested) ? TRUE
                                                                                            : FALSE;
}

}  // namespace

bool launch_default_for_uri(const std::string& address) {
  GError* raw = nullptr;
  const gboolean ok = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &raw);
  // Takes ownership of the error, if there was one, so that it is freed; callers learn only
  // whether the launch worked.
  GErrorPtr error(raw);
  return ok != FALSE;
}

// The host has to be owned by a shared_ptr, since handle() and the posted jobs rely on
// shared_from_this and weak_from_this.
std::shared_ptr<Host> Host::create(config::AppContext ctx,
                                   std::shared_ptr<core::StateRegistry> states,
                                   HostOptions options) {
  if (!options.dispatch) options.dispatch = dispatch_command;
  return std::shared_ptr<Host>(new Host(std::move(ctx), std::move(states), std::move(options)));
}

Host::Host(config::AppContext ctx, std::shared_ptr<core::StateRegistry> states, HostOptions options)
    : m_ctx(std::move(ctx)), m_states(std::move(states)), m_options(std::move(options)) {
  g_serving_host = this;
}

Host::~Host() {
  destroy_window();
  // A newer host may have taken over the scheme handler meanwhile; clearing the pointer
  // unconditionally would cut off its assets.
  if (g_serving_host == this) g_serving_host = nullptr;
}

core::ApplicationHandle Host::handle() {
  return core::ApplicationHandle(shared_from_this(), m_states);
}

GtkWindow* Host::main_window() const { return m_window ? GTK_WINDOW(m_window->window) : nullptr; }
WebKitWebView* Host::main_view() const { return m_window ? m_window->view : nullptr; }

void Host::post_main_script(std::string script) {
  // m_window belongs to the main thread, so other threads look at this atomic flag instead. It
  // only saves a useless job: the window can still vanish before the job runs, hence the second
  // check inside.
  if (!m_has_window.load()) return;
  std::weak_ptr<Host> weak = weak_from_this();
  post_to_main([weak, script = std::move(script)] {
    auto self = weak.lock();
    WebKitWebView* view = self ? self->main_view() : nullptr;
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void Host::set_tray_tooltip(std::string text) {
  // The shell:: prefix is needed because the plain name would find this member function first.
  run_on_main_and_wait([text = std::move(text)] { shell::set_tray_tooltip(text); });
}

void Host::refresh_update_item(std::string version) {
  shell::refresh_update_item(handle(), version);
}

void Host::open_in_browser(std::string address) {
  auto job = [address = std::move(address)] { (void)launch_default_for_uri(address); };
  if (on_main_thread())
    job();
  else
    post_to_main(std::move(job));
}

void Host::exit_application(int code) {
  std::weak_ptr<Host> weak = weak_from_this();
  post_to_main([weak, code] {
    auto self = weak.lock();
    // The first exit code wins: after exit_application(0), a later exit_application(3) changes
    // nothing and the process still ends with 0.
    if (!self || self->m_exit_code) return;
    self->m_exit_code = code;
    // The state is saved while the window still exists; the exit handler after it may end the
    // loop.
    self->save_window_state();
    if (self->m_on_exit) self->m_on_exit(code);
  });
}

// Builds everything in a local Window and stores it in m_window near the end, so the early error
// returns leave the host without a window. Must run on the main thread, like other GTK code.
core::Result<void> Host::build_window(WindowSpec spec) {
  if (m_window) return core::make_error("a window labelled " + spec.label + " already exists");
  register_asset_scheme_once();
  auto w = std::make_unique<Window>();
  w->spec = std::move(spec);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  auto add_script = [&](std::string_view source, const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  const std::string world(kShellWorld);
  // All three run at document start and are added in this order, the window's own init script
  // ahead of the bridge. The null world means the page's own world.
  add_script(w->spec.init_script, nullptr);
  add_script(page_bridge_script(), nullptr);
  add_script(world_bridge_script(), world.c_str());
  const std::string handler(kBridgeHandler);
  // Registered for the isolated world alone, so window.webkit.messageHandlers.bridge is absent
  // from the page's world. No view exists yet, so no message can arrive before the signal below is
  // connected.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), handler.c_str(), world.c_str()))
    return core::make_error("the page bridge could not be registered",
                            "webkit_user_content_manager_register_script_message_handler");
  auto* bridge = new BridgeContext{this, m_options.dispatch};
  // The signal detail after "::" must equal the registered handler name, or the callback is not
  // called.
  g_signal_connect_data(
      content.get(), ("script-message-with-reply-received::" + handler).c_str(),
      G_CALLBACK(on_bridge_message), bridge,
      [](gpointer p, GClosure*) { delete static_cast<BridgeContext*>(p); }, GConnectFlags(0));

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  webkit_settings_set_enable_webrtc(settings.get(), TRUE);
  if (m_options.mock_capture_devices)
    webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);

  // The web context and the content manager can only be given at construction, hence g_object_new
  // with properties. The view takes its own references, so the local owners may let go at the end
  // of this function.
  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                   "user-content-manager", content.get(), "settings", settings.get(), nullptr));
  w->view = WEBKIT_WEB_VIEW(view_widget);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(view_widget, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), w.get());

  GtkWidget* window = m_options.application ? gtk_application_window_new(m_options.application)
                                            : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, w->spec.title.c_str());
  gtk_window_set_default_size(gw, w->spec.width, w->spec.height);
  GdkGeometry hints{};
  hints.min_width = w->spec.min_width;
  hints.min_height = w->spec.min_height;
  gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w->spec.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view_widget);

  // Starts from the requested size, so a save before the first configure event does not write
  // zeros. A saved entry for the same label replaces all of it.
  w->state.width = w->spec.width;
  w->state.height = w->spec.height;
  if (!m_options.window_state_path.empty()) {
    auto saved = load_window_states(m_options.window_state_path);
    if (auto it = saved.find(w->spec.label); it != saved.end()) {
      w->state = it->second;
      apply_state(gw, it->second);
    }
  }
  auto* close = new CloseContext{this};
  // The handler ids are kept so that destroy_window can disconnect the window's handlers one by
  // one.
  w->window_handlers.push_back(g_signal_connect_data(
      window, "delete-event", G_CALLBACK(on_delete), close,
      [](gpointer p, GClosure*) { delete static_cast<CloseContext*>(p); }, GConnectFlags(0)));
  w->window_handlers.push_back(
      g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get()));
  w->window_handlers.push_back(
      g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w.get()));
  // A close that goes through (while quitting) destroys the window; the host forgets it then.
  std::weak_ptr<Host> weak = weak_from_this();
  // Placed on the heap because the signal carries only a plain pointer; the closure deletes it
  // when the handler is disconnected or the window is finalised. It holds the host weakly, so the
  // window does not keep the host alive.
  auto* on_destroy = new std::function<void()>([weak] {
    if (auto self = weak.lock()) {
      self->m_has_window.store(false);
      if (self->m_window) {
        self->m_window->window = nullptr;
        self->m_window->view = nullptr;
        self->m_window.reset();
      }
    }
  });
  w->window_handlers.push_back(g_signal_connect_data(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }),
      on_destroy, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); },
      GConnectFlags(0)));

  const std::string url = w->spec.url;
  // Stored before loading starts, because on_bridge_message finds the view through main_view() and
  // would otherwise see none.
  m_window = std::move(w);
  m_has_window.store(true);
  webkit_web_view_load_uri(m_window->view, url.c_str());
  gtk_widget_show_all(window);
  return {};
}

void Host::save_window_state() {
  if (!m_window || !m_window->window || m_options.window_state_path.empty()) return;
  GtkWindow* gw = GTK_WINDOW(m_window->window);
  // Starts from the tracked geometry instead of asking GTK for the size, which would give the
  // maximised size for a maximised window. Visibility and decoration have no tracking handler, so
  // they are read from the window now.
  WindowState s = m_window->state;
  s.visible = gtk_widget_get_visible(m_window->window);
  s.decorated = gtk_window_get_decorated(gw);
  // The stored states are read again and only this window's label is replaced, which keeps the
  // entries of other labels.
  auto states = load_window_states(m_options.window_state_path);
  states[m_window->spec.label] = s;
  (void)save_window_states(m_options.window_state_path, states);
}

void Host::destroy_window() {
  if (!m_window) return;
  // Moved out first, so that code running during the teardown sees a host without a window, while
  // `w` keeps the handlers' data alive until the function ends. Calling this again, or after GTK
  // has destroyed the window, does nothing.
  auto w = std::move(m_window);
  m_has_window.store(false);
  if (w->window) {
    for (gulong id : w->window_handlers) g_signal_handler_disconnect(w->window, id);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(w->view);
    // Matched by function because the BridgeContext pointer was not kept; disconnecting also lets
    // the closure delete that context. The view's handlers are matched by their shared data
    // pointer instead.
    g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_bridge_message), nullptr);
    g_signal_handlers_disconnect_matched(w->view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         w.get());
    // Comes last: the "destroy" handler is already disconnected, so it does not run for a window
    // that the host has given up itself.
    gtk_widget_destroy(w->window);
  }
}

}  // namespace shell::gtk
