/* The floor for start-up figures: the smallest WebKitGTK window that loads a page from a custom
 * scheme and answers one script message with a reply, as the program's bridge does. The page then
 * reports to the URL given as the first argument, so both programs are timed the same way. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char *report_url;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  gchar *page = g_strdup_printf(
      "<!doctype html><html><body><div id=root></div><script>"
      "window.webkit.messageHandlers.bench.postMessage({cmd:'first'}).then(function(){"
      "fetch('%s', {mode:'no-cors'}).catch(function(){});});"
      "document.getElementById('root').textContent='Loading\u2026';</script></body></html>",
      report_url);
  GInputStream *stream = g_memory_input_stream_new_from_data(page, -1, g_free);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
  JSCValue *answer = jsc_value_new_from_json(jsc_value_get_context(value), "{\"ok\":true}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  report_url = argv[1];
  gtk_init(NULL, NULL);
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "floor", serve, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "floor");
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::bench", G_CALLBACK(on_message), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bench", NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 800);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
