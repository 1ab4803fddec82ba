/*
 * Keeps one notice per window, built by the first show and found again through the window's object
 * data. A show replaces the text, the failed look and the dismiss button's visibility in place,
 * then reveals the box; a clear only folds it away, so the same widgets serve the next show. In a
 * window whose child is not an overlay, a first show does nothing.
 */
#include "shell/gtk/status_notice_gtk.h"

#include "base/log.h"
#include "config/build_settings.h"
#include "shell/gtk/notice_gtk.h"

namespace quorin::gtk {
namespace {

constexpr const char* kStatusKey = "quorin-status-notice";

// Borrowed pointers: the widgets belong to the overlay's tree, while the window's object data owns
// and deletes this struct.
struct StatusNotice {
  GtkWidget* revealer = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* dismiss = nullptr;
};

// Made on first use in the overlay that lies over the page (the window
// frame's, or the one the notice area put around the page).
StatusNotice* notice_of(GtkWindow* window) {
  if (auto* notice = static_cast<StatusNotice*>(g_object_get_data(G_OBJECT(window), kStatusKey))) return notice;
  GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(window));
  // Nothing is stored on this path, so a later show looks again.
  if (!overlay || !GTK_IS_OVERLAY(overlay)) return nullptr;

  const NoticeFrame frame = new_notice_frame(GTK_REVEALER_TRANSITION_TYPE_CROSSFADE, GTK_ALIGN_START, 10);
  auto* notice = new StatusNotice;
  notice->revealer = frame.revealer;
  notice->box = frame.box;
  gtk_style_context_add_class(gtk_widget_get_style_context(notice->box), "quorin-status");
  notice->label = gtk_label_new("");
  // A log's path is read whole (and may be copied), so long text wraps
  // rather than losing its middle.
  gtk_label_set_line_wrap(GTK_LABEL(notice->label), TRUE);
  // A path may have no spaces, so a line may also break inside a word.
  gtk_label_set_line_wrap_mode(GTK_LABEL(notice->label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(notice->label), 90);
  gtk_label_set_xalign(GTK_LABEL(notice->label), 0);
  gtk_label_set_selectable(GTK_LABEL(notice->label), TRUE);
  gtk_widget_set_can_focus(notice->label, FALSE);
  frame.style(notice->label);
  notice->dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_widget_set_focus_on_click(notice->dismiss, FALSE);
  frame.style(notice->dismiss);

  gtk_box_pack_start(GTK_BOX(notice->box), notice->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(notice->box), notice->dismiss, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice->revealer);
  gtk_widget_show_all(notice->revealer);
  // Swapped, so the handler gets the window as its first argument, not the button.
  g_signal_connect_swapped(notice->dismiss, "clicked", G_CALLBACK(clear_status_notice), window);
  g_object_set_data_full(G_OBJECT(window), kStatusKey, notice,
                         [](gpointer data) { delete static_cast<StatusNotice*>(data); });
  return notice;
}

}  // namespace

void show_status_notice(GtkWindow* window, bool failed, const std::string& text) {
  StatusNotice* notice = notice_of(window);
  if (!notice) return;
  gtk_label_set_text(GTK_LABEL(notice->label), text.c_str());
  GtkStyleContext* box_style = gtk_widget_get_style_context(notice->box);
  // The box is reused: a progress text that follows a failure must take the class off again, or it
  // would stay red.
  if (failed) {
    gtk_style_context_add_class(box_style, "failed");
  } else {
    gtk_style_context_remove_class(box_style, "failed");
  }
  gtk_widget_set_visible(notice->dismiss, failed);
  gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), TRUE);
  // What the notice says, for whoever reads a development build's log.
  if (build::kDevBuild) log_line(std::string(failed ? "status notice (failed): " : "status notice: ") + text);
}

// Looks the notice up without notice_of(), so clearing a window that never showed one builds no
// widgets.
void clear_status_notice(GtkWindow* window) {
  auto* notice = static_cast<StatusNotice*>(g_object_get_data(G_OBJECT(window), kStatusKey));
  if (!notice) return;
  gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), FALSE);
  if (build::kDevBuild) log_line("status notice cleared");
}

}  // namespace quorin::gtk
