// A small notice over the bottom of the page area, for what the shell did on
// the user's behalf (a download saved). It never covers more than one line.
#include <string>

#include "shell/gtk/notice_gtk.h"

namespace quorin {
namespace {

// Keeps one reusable notice per window: a revealer in the overlay over the page, whose label,
// buttons and timer are reused for each message. install_notice_area builds the widgets and stores
// their state on the window under this key; show_window_notice looks it up there, fills it in and
// starts the timer. The timer and the buttons all end in hide, which slides the notice away but
// keeps the widgets for the next message. The state is freed when the window is destroyed, so a
// call before installation or after destruction shows nothing.
constexpr const char* kNoticeKey = "quorin-notice";
constexpr guint kNoticeSeconds = 8;
constexpr const char* kOpenFolderLabel = "Show in folder";
constexpr const char* kCopyLabel = "Copy address";
// The look of every notice of the shell: dark, rounded, over the page; the
// status line (status_notice_gtk.cpp) is one with its own padding and a red
// form for failures.
constexpr const char* kNoticeStyle =
    ".quorin-notice { background-color: rgba(23, 26, 33, 0.94); color: #ffffff; border-radius: 10px;"
    "  padding: 6px 6px 6px 16px; box-shadow: 0 6px 20px rgba(0, 0, 0, 0.25); }"
    ".quorin-notice label { color: #ffffff; }"
    ".quorin-notice button { background: transparent; background-image: none; border: 0; box-shadow: none;"
    "  color: #c7c9ff; padding: 4px 10px; border-radius: 8px; text-shadow: none; }"
    ".quorin-notice button:hover { background-color: rgba(255, 255, 255, 0.10); }"
    ".quorin-notice.quorin-status { padding: 6px 14px; min-height: 28px; }"
    ".quorin-notice.quorin-status.failed { background-color: rgba(122, 28, 28, 0.95); padding-right: 6px; }"
    ".quorin-notice.quorin-status button { color: #ffffff; padding: 4px 8px; }"
    ".quorin-notice.quorin-status button:hover { background-color: rgba(255, 255, 255, 0.12); }";

// The window's object data owns this struct. The widget pointers are borrowed: the widgets belong
// to the overlay's tree.
struct Notice {
  GtkWidget* revealer = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* open_button = nullptr;
  GtkWidget* copy_button = nullptr;
  // The button handlers read folder and copy at the click, so they act on the latest message
  // rather than the one present when they were connected.
  std::string folder;
  std::string copy;
  // 0 means no timer is pending; GLib never hands out 0 as a source id.
  guint hide_timer = 0;
};

// May be called with no timer pending. Cancelling the timer here keeps an old countdown from
// cutting short a notice shown later.
void hide(Notice* notice) {
  if (notice->hide_timer) g_source_remove(notice->hide_timer);
  notice->hide_timer = 0;
  gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), FALSE);
}

}  // namespace

void NoticeFrame::style(GtkWidget* widget) const {
  // A provider added to one widget's style context does not reach its children, which is why the
  // box, the label and each button need their own call.
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

NoticeFrame new_notice_frame(GtkRevealerTransitionType transition, GtkAlign halign, int spacing) {
  NoticeFrame frame{.revealer = gtk_revealer_new(),
                    .box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing),
                    .provider = gtk::adopt(gtk_css_provider_new())};
  gtk_css_provider_load_from_data(frame.provider.get(), kNoticeStyle, -1, nullptr);
  gtk_revealer_set_transition_type(GTK_REVEALER(frame.revealer), transition);
  gtk_widget_set_halign(frame.revealer, halign);
  // Aligning to the end gives the revealer only its natural height at the bottom; the default,
  // fill, would stretch it over the page.
  gtk_widget_set_valign(frame.revealer, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(frame.revealer, 20);
  gtk_widget_set_margin_start(frame.revealer, 20);
  gtk_widget_set_margin_end(frame.revealer, 20);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame.box), "quorin-notice");
  frame.style(frame.box);
  gtk_container_add(GTK_CONTAINER(frame.revealer), frame.box);
  return frame;
}

void install_notice_area(GtkWindow* window) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  // A second call would replace the stored state and free it while the first set of buttons still
  // points to it.
  if (!content || g_object_get_data(G_OBJECT(window), kNoticeKey)) return;
  // The window's frame already lays an overlay over the page; the notice joins
  // it so that it stays within the page area. Otherwise the page gets one.
  GtkWidget* overlay = content;
  if (!GTK_IS_OVERLAY(content)) {
    // The container may hold the last reference to the child, so this one keeps the page alive
    // between its removal and its new parent.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(window), content);
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    g_object_unref(content);
    // A GtkBin takes a single child, so the overlay can go in only after the content has left.
    gtk_container_add(GTK_CONTAINER(window), overlay);
  }

  const NoticeFrame frame = new_notice_frame(GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP, GTK_ALIGN_CENTER, 8);
  auto* notice = new Notice;
  notice->revealer = frame.revealer;
  notice->label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(notice->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(notice->label), 70);
  frame.style(notice->label);
  notice->open_button = gtk_button_new_with_label(kOpenFolderLabel);
  // A click on the notice leaves the keyboard focus where it was, for instance in the page.
  gtk_widget_set_focus_on_click(notice->open_button, FALSE);
  frame.style(notice->open_button);
  notice->copy_button = gtk_button_new_with_label(kCopyLabel);
  gtk_widget_set_focus_on_click(notice->copy_button, FALSE);
  frame.style(notice->copy_button);
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_widget_set_focus_on_click(close, FALSE);
  frame.style(close);

  gtk_box_pack_start(GTK_BOX(frame.box), notice->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(frame.box), notice->open_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(frame.box), notice->copy_button, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(frame.box), close, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice->revealer);
  // The children are made visible, yet nothing appears, because a new revealer starts with its
  // child unrevealed.
  gtk_widget_show_all(notice->revealer);
  gtk_widget_show(overlay);

  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { hide(static_cast<Notice*>(data)); }),
                   notice);
  g_signal_connect(notice->open_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     auto* notice = static_cast<Notice*>(data);
                     gchar* uri = g_filename_to_uri(notice->folder.c_str(), nullptr, nullptr);
                     if (uri) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
                     g_free(uri);
                     hide(notice);
                   }),
                   notice);
  g_signal_connect(notice->copy_button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
                     auto* notice = static_cast<Notice*>(data);
                     GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(button), GDK_SELECTION_CLIPBOARD);
                     gtk_clipboard_set_text(clipboard, notice->copy.c_str(), -1);
                     hide(notice);
                   }),
                   notice);
  g_object_set_data_full(G_OBJECT(window), kNoticeKey, notice, [](gpointer data) {
    auto* notice = static_cast<Notice*>(data);
    // A timer left running would call back with the freed struct.
    if (notice->hide_timer) g_source_remove(notice->hide_timer);
    delete notice;
  });
  // The timer must not outlive the widgets it hides.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     // Clearing the entry runs the deleter above at once, without waiting for the
                     // window's last reference to go.
                     g_object_set_data(G_OBJECT(widget), kNoticeKey, nullptr);
                   }),
                   nullptr);
}

void show_window_notice(GtkWindow* window, const std::string& text, const std::string& folder,
                        const std::string& copy) {
  auto* notice = static_cast<Notice*>(g_object_get_data(G_OBJECT(window), kNoticeKey));
  if (!notice) return;
  gtk_label_set_text(GTK_LABEL(notice->label), text.c_str());
  // The whole text stays readable as the label's tooltip when it is cut short.
  gtk_widget_set_tooltip_text(notice->label, text.c_str());
  notice->folder = folder;
  notice->copy = copy;
  // Set on every call, so a button from the previous message does not linger on one that has no
  // folder or text to copy.
  gtk_widget_set_visible(notice->open_button, !folder.empty());
  gtk_widget_set_visible(notice->copy_button, !copy.empty());
  gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), TRUE);
  // A new message starts the count again: one shown 5 seconds after another stays until about
  // second 13, not second 8.
  if (notice->hide_timer) g_source_remove(notice->hide_timer);
  notice->hide_timer = g_timeout_add_seconds(kNoticeSeconds, [](gpointer data) -> gboolean {
    auto* notice = static_cast<Notice*>(data);
    // Cleared before hide so that hide does not remove the source whose callback is still running;
    // the return value ends it.
    notice->hide_timer = 0;
    hide(notice);
    return G_SOURCE_REMOVE;
  }, notice);
}

}  // namespace quorin
