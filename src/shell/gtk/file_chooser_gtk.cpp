// File choosers for <input type=file>. The engine's own handler opens GTK's
// native file chooser over the window for one or several files (the desktop's
// portal where there is one), frameless or not. It cannot pick a folder: the
// engine's request does not say that the input has webkitdirectory, and its
// chooser opens files. The web-process extension tells the desktop process,
// on the click that opens the chooser, whether the input picks a folder; for
// such an input the shell opens a folder chooser and hands the engine the
// folder, which it turns into the folder's files with their relative paths,
// as the web platform has it.
#include <string>
#include <utility>

#include "shell/gtk/bridge_messages.h"
#include "shell/gtk/file_chooser_gtk.h"

namespace quorin {
namespace {

constexpr const char* kFolderChooserTitle = "Select Folder";

struct FileChooser {
  // What the last file input that was clicked asks for; taken by the next request.
  bool folder_next = false;
};

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), gtk::messages::kFileInput) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)) {
    static_cast<FileChooser*>(data)->folder_next = g_variant_get_boolean(parameters);
  }
  return TRUE;
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<WebKitFileChooserRequest*>(data);
  gchar* folder = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (folder) {
    const gchar* files[] = {folder, nullptr};
    webkit_file_chooser_request_select_files(request, files);
    g_free(folder);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  g_object_unref(dialog);
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<FileChooser*>(data);
  if (!std::exchange(self->folder_next, false)) return FALSE;  // the engine's chooser
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(kFolderChooserTitle, gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // GTK would open on its recently used files, which hold no folder to pick.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

}  // namespace

void attach_file_chooser(WebKitWebView* view) {
  auto* self = new FileChooser;
  g_object_set_data_full(G_OBJECT(view), "quorin-file-chooser", self,
                         [](gpointer data) { delete static_cast<FileChooser*>(data); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), self);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), self);
}

}  // namespace quorin
