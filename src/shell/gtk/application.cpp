#include "shell/gtk/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace shell::gtk {
namespace {

struct App {
  config::AppContext ctx;
  std::shared_ptr<core::StateRegistry> states;
  GtkWidget* window = nullptr;
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  auto served = app->ctx.assets.lookup(webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<unsigned char>(std::move(served->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); },
      bytes);
  GInputStream* in = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  webkit_uri_scheme_request_finish(request, in, -1, served->content_type.c_str());
  g_object_unref(in);
}

void activate(GtkApplication* gapp, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (app->window) {
    gtk_window_present(GTK_WINDOW(app->window));
    return;
  }
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, "orbel", serve_asset, app, nullptr);
  app->window = gtk_application_window_new(gapp);
  gtk_window_set_title(GTK_WINDOW(app->window), "Orbel");
  gtk_window_set_default_size(GTK_WINDOW(app->window), 1280, 820);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  gtk_container_add(GTK_CONTAINER(app->window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orbel://localhost/index.html");
  gtk_widget_show_all(app->window);
}

}  // namespace

int build_and_run(AppBuilder builder, config::AppContext ctx, const std::vector<std::string>&) {
  auto* app = new App{std::move(ctx), std::move(builder.states)};
  GtkApplication* gapp = gtk_application_new(app->ctx.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gapp, "activate", G_CALLBACK(activate), app);
  int status = g_application_run(G_APPLICATION(gapp), 0, nullptr);
  return status;
}

}  // namespace shell::gtk
