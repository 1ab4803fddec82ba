#include "shell/gtk/bridge_gtk.h"

#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "base/log.h"
#include "base/sealed_memory.h"
#include "config/build_settings.h"
#include "shell/bridge.h"
#include "shell/command_names.h"
#include "shell/gtk/bridge_messages.h"

namespace quorin::gtk {
namespace {

using bridge::kMaxArgumentBytes;
constexpr const char* kInvokeMessage = messages::kInvoke;
constexpr const char* kPreflightMessage = messages::kPreflight;
constexpr const char* kDragMessage = messages::kDrag;
constexpr const char* kReplyMessage = messages::kReply;

// A title-bar gesture is judged as a call of this window command would be.
constexpr std::string_view kDragCommand = kDesktopWindowToggleMaximizeCommand;

void dev_log(const char* text) {
  if (build::kDevBuild) log_line(text);
}

void answer(WebKitUserMessage* message, const std::string& text) {
  webkit_user_message_send_reply(message, webkit_user_message_new(kReplyMessage, g_variant_new_string(text.c_str())));
}

// The header every call message starts with: (address, main frame, command, success id, error id).
struct Header {
  std::string_view address;
  bool main_frame = false;
  std::string_view command;
  std::uint32_t success = 0;
  std::uint32_t error = 0;
};

std::string_view string_child(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize length = 0;
  const gchar* text = g_variant_get_string(child, &length);
  g_variant_unref(child);  // the tuple keeps the data
  return {text, length};
}

template <typename T, T (*get)(GVariant*)>
T value_child(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  T value = get(child);
  g_variant_unref(child);
  return value;
}

Header read_header(GVariant* params) {
  Header header;
  header.address = string_child(params, 0);
  header.main_frame = value_child<gboolean, g_variant_get_boolean>(params, 1);
  header.command = string_child(params, 2);
  header.success = value_child<guint32, g_variant_get_uint32>(params, 3);
  header.error = value_child<guint32, g_variant_get_uint32>(params, 4);
  return header;
}

}  // namespace

BridgeTransport::BridgeTransport(const AppContext& context, const CommandHandler& handler, Window& window,
                                 std::string webview_label, WindowMoves moves)
    : context_(context),
      handler_(handler),
      window_(window),
      webview_label_(std::move(webview_label)),
      moves_(std::move(moves)),
      access_(context.access_table, window.label(), webview_label_) {}

GVariant* BridgeTransport::extension_data(const AppContext& context) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  if (context.config.inject_script_api) {
    for (const auto& source : context.script_api_bundle) g_variant_builder_add(&builder, "s", source.c_str());
  }
  GVariant* parts[2] = {g_variant_builder_end(&builder), g_variant_new_int32(drag_threshold())};
  return g_variant_new_tuple(parts, 2);
}

void BridgeTransport::attach(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received",
                   G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                     auto* transport = static_cast<BridgeTransport*>(self);
                     const char* name = webkit_user_message_get_name(message);
                     if (g_strcmp0(name, kInvokeMessage) == 0) {
                       transport->on_invoke(message);
                     } else if (g_strcmp0(name, kPreflightMessage) == 0) {
                       transport->on_preflight(message);
                     } else if (g_strcmp0(name, kDragMessage) == 0) {
                       transport->on_drag(message);
                     } else {
                       return FALSE;
                     }
                     return TRUE;
                   }),
                   this);
  // A title-bar move starts where the button went down, so the window does not
  // jump by the distance the pointer travelled before the move began. These
  // run before the view's own handlers and let every event through.
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     auto* transport = static_cast<BridgeTransport*>(self);
                     if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
                       transport->press_.emplace(event->x_root, event->y_root);
                     }
                     if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
                       transport->menu_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                     if (event->button == GDK_BUTTON_PRIMARY) static_cast<BridgeTransport*>(self)->press_.reset();
                     return FALSE;
                   }),
                   this);
  view_ = view;
}

void BridgeTransport::on_invoke(WebKitUserMessage* message) {
  // Every message is answered exactly once, even with an empty answer, so the
  // web process never holds a pending reply.
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbsuuyay)"))) {
    dev_log("dropped a bridge message of an unexpected shape");
    answer(message, "");
    return;
  }
  const Header header = read_header(params);
  const auto form = value_child<guint8, g_variant_get_byte>(params, 5);
  GVariant* bytes = g_variant_get_child_value(params, 6);
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &length, 1));
  if (form > static_cast<guint8>(bridge::ArgumentForm::Bytes)) {
    dev_log("dropped a bridge message of an unknown argument form");
    answer(message, "");
  } else if (length > kMaxArgumentBytes) {
    answer(message, bridge::encode_reply(header.error, bridge::too_large_text(header.command)));
  } else {
    // The decision comes first: a refused call's arguments are never read.
    const AccessDecision& decision =
        access_.decide(header.command, CallOrigin{CallOrigin::Kind::Remote, std::string(header.address)});
    std::string_view arguments(data ? data : "", length);
    // Large arguments come in a sealed memory file beside the message,
    // mapped only for an admitted call.
    SealedView file;
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    if (files && g_unix_fd_list_get_length(files) > 0 && decision) {
      const unique_fd fd(g_unix_fd_list_get_length(files) == 1 && length == 0
                             ? g_unix_fd_list_get(files, 0, nullptr)
                             : -1);
      auto mapped = fd ? map_sealed(fd.get(), kMaxArgumentBytes) : std::unexpected(SealedRefusal::Unreadable);
      if (!mapped) {
        if (mapped.error() == SealedRefusal::TooLarge) {
          answer(message, bridge::encode_reply(header.error, bridge::too_large_text(header.command)));
        } else {
          dev_log("dropped a bridge message whose arguments file is not sealed");
          answer(message, "");
        }
        g_variant_unref(bytes);
        return;
      }
      file = std::move(*mapped);
      arguments = file.bytes();
    }
    bridge::PendingCall call{header.command, header.success, header.error, static_cast<bridge::ArgumentForm>(form),
                             arguments, header.main_frame};
    // answer_call sends exactly one reply on every path, perhaps later from
    // the event loop, so the reply keeps its own reference to the message.
    std::shared_ptr<WebKitUserMessage> held(WEBKIT_USER_MESSAGE(g_object_ref(message)), g_object_unref);
    bridge::answer_call(context_, handler_, &window_, webview_label_, decision, call,
                        [held](const std::string& reply) { answer(held.get(), reply); });
  }
  g_variant_unref(bytes);
}

void BridgeTransport::on_preflight(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbsuu)"))) {
    dev_log("dropped a bridge preflight of an unexpected shape");
    answer(message, bridge::encode_reply(0, nullptr));
    return;
  }
  const Header header = read_header(params);
  const AccessDecision& decision =
      access_.decide(header.command, CallOrigin{CallOrigin::Kind::Remote, std::string(header.address)});
  // An empty answer lets the arguments follow; a refusal is the call's whole reply.
  answer(message, decision ? std::string() : bridge::encode_reply(header.error, acl_refusal_text(header.command)));
}

void BridgeTransport::on_drag(WebKitUserMessage* message) {
  answer(message, "");
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sby)"))) return;
  const std::string_view address = string_child(params, 0);
  const bool main_frame = value_child<gboolean, g_variant_get_boolean>(params, 1);
  const auto kind = value_child<guint8, g_variant_get_byte>(params, 2);
  // Window dragging belongs to the top-level document's title bar, and only to
  // a document that may move the window by its commands.
  if (!main_frame) return;
  if (!access_.decide(kDragCommand, CallOrigin{CallOrigin::Kind::Remote, std::string(address)})) return;
  if (kind == messages::kDragMove) {
    // The button must still be down: a move begun after the release would
    // follow the pointer until the next click.
    if (!press_ || !primary_button_held()) return;
    moves_.begin_move(static_cast<int>(std::lround(press_->root_x)), static_cast<int>(std::lround(press_->root_y)));
    press_.reset();
  } else if (kind == messages::kDragDoubleClick) {
    moves_.toggle_maximize();
  } else if (kind == messages::kDragWindowMenu) {
    // Only for the user's own press of the secondary button, once.
    const unique_gdk_event press(menu_press_.release());
    if (press && moves_.show_menu) moves_.show_menu(press.get());
  }
}

void GdkEventTraits::close(GdkEvent* event) { gdk_event_free(event); }

bool BridgeTransport::primary_button_held() const {
  GdkWindow* window = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

int drag_threshold() {
  int threshold = messages::kDefaultDragThreshold;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-dnd-drag-threshold", &threshold, nullptr);
  }
  return threshold;
}

}  // namespace quorin::gtk
