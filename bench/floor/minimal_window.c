// The floor the launcher's start-up is measured against: the least a
// WebKitGTK 4.1 window can do and still be the launcher's kind of program.
// It serves one small page from a custom scheme, as the launcher does, and
// answers the page's one script message through the same reply channel.
// Window size and title are the launcher's, so both draw the same area.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Minecraft</title>"
    "</head><body><p id=\"state\">Ждём ответа</p><script>"
    "window.webkit.messageHandlers.bench.postMessage(JSON.stringify({command: \"status\"}))"
    ".then((answer) => { document.getElementById(\"state\").textContent = answer; });"
    "</script></body></html>";

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(message), "{\"ok\":true,\"value\":\"Готово\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// Said on the standard error output, which the benchmark shows when no
// answer came.
static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* address,
                               GError* error, gpointer data) {
  (void)view;
  (void)event;
  (void)data;
  g_printerr("minimal window: %s did not load: %s\n", address, error->message);
  return FALSE;
}

static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 gpointer data) {
  (void)view;
  (void)data;
  g_printerr("minimal window: the web process ended (reason %d)\n", (int)reason);
}

static gboolean on_stop_signal(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  g_unix_signal_add(SIGTERM, on_stop_signal, NULL);
  g_unix_signal_add(SIGINT, on_stop_signal, NULL);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_request, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   NULL);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_object_unref(content);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minecraft");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
