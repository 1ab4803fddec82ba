// Script dialogs and window.print() of the page, named by the document that
// asked (rules in shell/page_dialogs.cpp).
//
// The engine's own dialog names the window's address, whatever document
// asked, and the engine tells the desktop process nothing more. The
// web-process extension reports each request with the asking document's own
// origin and frame just before it reaches the engine and again when it
// returns (webext/bridge_extension.cpp). Both travel on the web process's one
// connection in order, and the web process is blocked inside the request
// until it is answered, so the report that is open when the engine asks is
// the asking document's; a request that arrives with none names nobody and
// is judged as an unknown embedded page. window.print() is the exception: the
// engine may hold it until the document has loaded, so the reports of print
// requests wait in order for the engine's own, and while any of them is of a
// document outside the app, no print dialog opens. The engine's print request
// can also overtake its report, so a request without one waits a moment for
// it (the page's print() returns meanwhile) and is refused if none comes.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/url/url.h"
#include "config/build_settings.h"
#include "shell/gtk/bridge_messages.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/origin_rules.h"
#include "shell/page_dialogs.h"

namespace quorin {
namespace {

constexpr const char* kDialogsKey = "quorin-dialogs";
// Enough of a page's message to read; a page cannot make the dialog huge.
constexpr glong kShownMessageCharacters = 1000;
constexpr const char* kStopLabel = "_Don\u2019t let this page show more dialogs";

struct PageDialogs {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const AppContext* context = nullptr;
  std::string label;
  dialogs::DialogGate gate;
  struct Asking {
    dialogs::Kind kind;
    dialogs::Source source;
  };
  std::optional<Asking> asking;                   // between a document's reports
  std::optional<dialogs::Source> leaving;         // the last document told of beforeunload
  std::deque<dialogs::Source> printing;           // print requests the engine has yet to make
  // The engine's print request, when it came before the report of the
  // document behind it; the report is on its way, and decides.
  WebKitPrintOperation* held_print = nullptr;     // owned reference
  guint held_timer = 0;

  ~PageDialogs() { release_print(); }
  void release_print() {
    if (held_timer) g_source_remove(held_timer);
    held_timer = 0;
    if (held_print) g_object_unref(held_print);
    held_print = nullptr;
  }
};

// Print requests the engine never makes (a sandboxed frame's) must not pile up.
constexpr std::size_t kMaxPrintRequests = 8;
// How long a print request waits for the report of its document.
constexpr guint kPrintReportWaitMs = 1000;

void resolve_held_print(PageDialogs* self);

dialogs::Kind kind_of(guint8 kind) {
  switch (kind) {
    case gtk::messages::kDialogConfirm: return dialogs::Kind::Confirm;
    case gtk::messages::kDialogPrompt: return dialogs::Kind::Prompt;
    case gtk::messages::kDialogPrint: return dialogs::Kind::Print;
    case gtk::messages::kDialogBeforeUnload: return dialogs::Kind::BeforeUnload;
    default: return dialogs::Kind::Alert;
  }
}

dialogs::Kind kind_of(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return dialogs::Kind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return dialogs::Kind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return dialogs::Kind::BeforeUnload;
    default: return dialogs::Kind::Alert;
  }
}

std::string origin_of(const char* address) {
  if (!address) return {};
  auto parsed = url::parse(address);
  return parsed ? parsed->origin() : std::string();
}

gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
  if (g_strcmp0(webkit_user_message_get_name(message), gtk::messages::kDialog) != 0) return FALSE;
  auto* self = static_cast<PageDialogs*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbyb)"))) return TRUE;
  const gchar* origin = nullptr;
  gboolean main_frame = FALSE;
  guint8 kind = 0;
  gboolean before = FALSE;
  g_variant_get(params, "(&sbyb)", &origin, &main_frame, &kind, &before);
  dialogs::Source source{origin, admits_window_commands(*self->context, self->label, origin),
                         !main_frame && origin != origin_of(webkit_web_view_get_uri(view))};
  const dialogs::Kind asked = kind_of(kind);
  if (asked == dialogs::Kind::BeforeUnload) {
    self->leaving = std::move(source);
  } else if (asked == dialogs::Kind::Print) {
    if (!before) return TRUE;
    if (self->printing.size() >= kMaxPrintRequests) self->printing.pop_front();
    self->printing.push_back(std::move(source));
    if (self->held_print) resolve_held_print(self);
  } else if (before) {
    self->asking = PageDialogs::Asking{asked, std::move(source)};
  } else {
    self->asking.reset();
  }
  return TRUE;
}

// The document behind the request the engine now makes, taken once.
std::optional<dialogs::Source> take_source(PageDialogs* self, dialogs::Kind kind) {
  if (kind == dialogs::Kind::BeforeUnload) return std::exchange(self->leaving, std::nullopt);
  if (kind == dialogs::Kind::Print) {
    if (self->printing.empty()) return std::nullopt;
    // Any document outside the app among those waiting speaks for the request.
    auto outside = std::find_if(self->printing.begin(), self->printing.end(),
                                [](const dialogs::Source& source) { return !source.admitted; });
    dialogs::Source source = outside != self->printing.end() ? *outside : self->printing.front();
    self->printing.pop_front();
    return source;
  }
  if (!self->asking || self->asking->kind != kind) return std::nullopt;
  return std::exchange(self->asking, std::nullopt)->source;
}

std::string named(const std::optional<dialogs::Source>& source) {
  return source && !source->origin.empty() ? source->origin : std::string("a document the engine does not name");
}

struct OpenDialog {
  PageDialogs* owner;
  WebKitScriptDialog* dialog;  // owned reference
  GtkWidget* entry;            // prompt only
  GtkWidget* stop;             // with the offer to stop further dialogs
  std::string origin;
};

void on_response(GtkDialog* widget, gint response, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(open->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(open->dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (accepted && open->entry) webkit_script_dialog_prompt_set_text(open->dialog, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  if (open->stop && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(open->stop))) {
    open->owner->gate.stop(open->origin);
    log_line("stopped further dialogs from " + open->origin + " at the user's request");
  }
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// However the dialog goes (answered, or with its window), the engine gets
// its answer, as cancelled unless the user gave another.
void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenDialog*>(data);
  webkit_script_dialog_close(open->dialog);
  webkit_script_dialog_unref(open->dialog);
  delete open;
}

// The shell's own dialog: the asking origin is its main text, the page's
// message below it, over the window and modal to it; the engine waits for
// the answer while the window's loop runs on.
void show_dialog(PageDialogs* self, WebKitScriptDialog* dialog, const dialogs::Decision& decision,
                 const std::string& origin) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  GtkWidget* widget = gtk_message_dialog_new(self->window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", decision.heading.c_str());
  auto host = url::parse(origin);
  const std::string title = host && host->host ? host->host_with_port() : std::string("Embedded page");
  gtk_window_set_title(GTK_WINDOW(widget), title.c_str());
  const char* message = webkit_script_dialog_get_message(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && message && *message) {
    gchar* shown = g_utf8_strlen(message, -1) > kShownMessageCharacters
                       ? g_strconcat(g_utf8_substring(message, 0, kShownMessageCharacters), "\u2026", nullptr)
                       : g_strdup(message);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s", shown);
    g_free(shown);
  } else if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             "Changes you made may not be saved. Leave the page?");
  }
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget));
  auto* open = new OpenDialog{self, webkit_script_dialog_ref(dialog), nullptr, nullptr, origin};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(open->entry), preset ? preset : "");
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
  }
  if (decision.offer_to_stop) {
    open->stop = gtk_check_button_new_with_mnemonic(kStopLabel);
    gtk_box_pack_start(GTK_BOX(area), open->stop, FALSE, FALSE, 0);
  }
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      gtk_dialog_add_button(GTK_DIALOG(widget), "_OK", GTK_RESPONSE_OK);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
      break;
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  g_signal_connect(widget, "response", G_CALLBACK(on_response), open);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), open);
  gtk_widget_show_all(widget);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  const dialogs::Kind kind = kind_of(webkit_script_dialog_get_dialog_type(dialog));
  const auto source = take_source(self, kind);
  const dialogs::Decision decision = self->gate.decide(kind, source);
  switch (decision.action) {
    case dialogs::Action::Engine:
      if (build::kDevBuild) log_line("a dialog of the app from " + named(source));
      return FALSE;
    case dialogs::Action::Cancel:
      // Leaving is never held up by a page whose dialogs are not shown.
      if (kind == dialogs::Kind::BeforeUnload) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      if (kind == dialogs::Kind::Confirm) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      log_line("answered a dialog from " + named(source) + " as cancelled without showing it");
      return TRUE;
    case dialogs::Action::Show:
      if (build::kDevBuild) {
        log_line("a dialog from " + named(source) + ": " + decision.heading +
                 (decision.offer_to_stop ? " (offers to stop them)" : ""));
      }
      show_dialog(self, dialog, decision, source ? source->origin : std::string());
      return TRUE;
  }
  return FALSE;
}

bool print_allowed(PageDialogs* self) {
  const auto source = take_source(self, dialogs::Kind::Print);
  if (self->gate.decide(dialogs::Kind::Print, source).action == dialogs::Action::Engine) return true;
  log_line("refused to print for " + named(source));
  return false;
}

void resolve_held_print(PageDialogs* self) {
  WebKitPrintOperation* operation = std::exchange(self->held_print, nullptr);
  if (self->held_timer) g_source_remove(self->held_timer);
  self->held_timer = 0;
  if (print_allowed(self)) {
    webkit_print_operation_run_dialog(operation, gtk_widget_is_toplevel(GTK_WIDGET(self->window)) ? self->window : nullptr);
  }
  g_object_unref(operation);
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
  auto* self = static_cast<PageDialogs*>(data);
  if (!self->printing.empty()) return print_allowed(self) ? FALSE : TRUE;
  // The report may still be on its way; the page's print() returns meanwhile.
  self->release_print();
  self->held_print = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  self->held_timer = g_timeout_add(kPrintReportWaitMs, [](gpointer data) -> gboolean {
    auto* self = static_cast<PageDialogs*>(data);
    self->held_timer = 0;
    resolve_held_print(self);
    return G_SOURCE_REMOVE;
  }, self);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageDialogs*>(data)->gate.reset();
}

}  // namespace

void attach_page_dialogs(GtkWindow* window, WebKitWebView* view, const AppContext& context,
                         const std::string& window_label) {
  auto* self = new PageDialogs;
  self->window = window;
  self->view = view;
  self->context = &context;
  self->label = window_label;
  g_object_set_data_full(G_OBJECT(view), kDialogsKey, self, [](gpointer data) { delete static_cast<PageDialogs*>(data); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), self);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), self);
  g_signal_connect(view, "print", G_CALLBACK(on_print), self);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
}

}  // namespace quorin
