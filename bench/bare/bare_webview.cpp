// The bare engine, for comparison with the shell in bench/run: one GTK window
// with one WebKitWebView that loads the address it is given and answers script
// messages directly through the engine's own reply channel. No access check,
// no library, no web-process extension: the floor the shell's bridge is
// measured against.
//
// The page calls window.webkit.messageHandlers.bench.postMessage({cmd, args});
// the promise resolves with "0.1.3" for "plugin:app|version" and null otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* answer = nullptr;
  JSCValue* command = jsc_value_is_object(message) ? jsc_value_object_get_property(message, "cmd") : nullptr;
  gchar* name = command && jsc_value_is_string(command) ? jsc_value_to_string(command) : nullptr;
  if (g_strcmp0(name, "plugin:app|version") == 0) {
    answer = jsc_value_new_string(context, "0.1.3");
  } else {
    answer = jsc_value_new_null(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(name);
  if (command) g_object_unref(command);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* address = argc > 1 ? argv[1] : "http://localhost:3000/";
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);  // the shell's main window
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
