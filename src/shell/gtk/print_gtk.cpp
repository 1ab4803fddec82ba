// Printing. window.print() reaches the engine's own "print" handler, which
// opens GTK's print dialog over the page's toplevel, frameless or not. The
// engine binds no key to printing, so Ctrl+P is the shell's: it acts only on
// a key press the page let through (the engine hands a key event back to GTK
// after the page's handlers when none of them called preventDefault()), as a
// browser's shortcut would, so an app that prints in its own way keeps the key.
#include "shell/gtk/page_services_gtk.h"

namespace quorin {
namespace {

constexpr const char* kFinishedKey = "quorin-print-finished";

void on_finished(WebKitPrintOperation* operation, gpointer) {
  g_object_set_data(G_OBJECT(operation), kFinishedKey, GINT_TO_POINTER(1));
  g_object_unref(operation);
}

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

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(event->keyval) != GDK_KEY_p) return FALSE;
  print_page(WEBKIT_WEB_VIEW(widget));
  return TRUE;
}

}  // namespace

void attach_print_shortcut(WebKitWebView* view) {
  // After the view's own handler, which takes every key for the page first.
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

}  // namespace quorin
