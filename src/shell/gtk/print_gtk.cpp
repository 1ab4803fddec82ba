// Printing from the keyboard (Ctrl+P, shell_keys_gtk.cpp): GTK's print
// dialog over the page's toplevel, frameless or not, as window.print()
// brings through the engine's own "print" handler.
#include "shell/gtk/print_gtk.h"

namespace quorin {
namespace {

constexpr const char* kFinishedKey = "quorin-print-finished";

void on_finished(WebKitPrintOperation* operation, gpointer) {
  g_object_set_data(G_OBJECT(operation), kFinishedKey, GINT_TO_POINTER(1));
  g_object_unref(operation);
}

}  // namespace

void print_page(WebKitWebView* view) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // Printing goes on after the dialog has closed, so the operation holds a
  // reference of its own until "finished"; a cancelled dialog prints nothing
  // and may never finish. The caller's reference covers the dialog itself.
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  g_object_ref(operation);
  g_signal_connect(operation, "finished", G_CALLBACK(on_finished), nullptr);
  auto response =
      webkit_print_operation_run_dialog(operation, gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL && !g_object_get_data(G_OBJECT(operation), kFinishedKey)) {
    g_signal_handlers_disconnect_by_func(operation, reinterpret_cast<gpointer>(on_finished), nullptr);
    g_object_unref(operation);
  }
  g_object_unref(operation);
}

}  // namespace quorin
