// Web-process half of the script bridge. WebKitGTK's script-message signals do
// not say which frame sent a message, so the page cannot be trusted to name its
// own address. Instead this extension gives every frame's window object its own
// native entry point, bound to that frame and to that frame's current document
// (a generation number that changes whenever the window object is replaced), and
// reports the frame's address itself with every call. A function kept by another
// document after its frame navigated is stale and is refused here.
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <map>
#include <string>

namespace {

constexpr const char* kNativeName = "__quorin_ipc";
constexpr const char* kInvokeMessage = "quorin-invoke";

WebKitWebExtension* g_extension = nullptr;
// The generation of each frame's current window object, by frame id.
std::map<std::uint64_t, std::uint64_t> g_frame_generation;
std::uint64_t g_next_generation = 1;

struct Binding {
  std::uint64_t page_id;
  std::uint64_t frame_id;
  std::uint64_t generation;
  WebKitFrame* frame;  // owned reference
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_object_unref(binding->frame);
  delete binding;
}

struct PendingReply {
  JSCValue* done;  // owned reference; called with the reply text
};

// JavaScript strings may hold lone surrogates, which the engine turns into bytes
// that are not UTF-8; GVariant insists on valid UTF-8.
std::string valid_utf8(char* text) {
  std::string out;
  if (!text) return out;
  if (g_utf8_validate(text, -1, nullptr)) {
    out = text;
  } else {
    char* fixed = g_utf8_make_valid(text, -1);
    out = fixed;
    g_free(fixed);
  }
  g_free(text);
  return out;
}

void call_done(JSCValue* done, const char* reply) {
  JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, reply, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
      call_done(pending->done, g_variant_get_string(params, nullptr));
    }
    g_object_unref(reply);
  } else {
    // The view went away before answering; settle the page's promise anyway.
    call_done(pending->done, "");
    g_clear_error(&error);
  }
  g_object_unref(pending->done);
  delete pending;
}

// __quorin_ipc(message: string, bytes?: Uint8Array, done: (reply: string) => void)
JSCValue* native_post(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 3) return jsc_value_new_boolean(context, FALSE);
  auto* message_value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* bytes_value = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  if (!jsc_value_is_string(message_value) || !jsc_value_is_function(done)) {
    return jsc_value_new_boolean(context, FALSE);
  }
  auto current = g_frame_generation.find(binding->frame_id);
  if (current == g_frame_generation.end() || current->second != binding->generation) {
    return jsc_value_new_boolean(context, FALSE);
  }
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return jsc_value_new_boolean(context, FALSE);

  std::string message = valid_utf8(jsc_value_to_string(message_value));
  const char* uri = webkit_frame_get_uri(binding->frame);
  std::string frame_uri = uri ? uri : "";
  if (!g_utf8_validate(frame_uri.c_str(), -1, nullptr)) frame_uri.clear();

  gsize byte_length = 0;
  const void* bytes = nullptr;
  gboolean has_bytes = jsc_value_is_typed_array(bytes_value);
  if (has_bytes) bytes = jsc_value_typed_array_get_data(bytes_value, &byte_length);
  GVariant* byte_variant = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, has_bytes ? bytes : "",
                                                     has_bytes ? byte_length : 0, 1);
  GVariant* params = g_variant_new("(sbsb@ay)", frame_uri.c_str(),
                                   webkit_frame_is_main_frame(binding->frame), message.c_str(),
                                   has_bytes, byte_variant);
  WebKitUserMessage* user_message = webkit_user_message_new(kInvokeMessage, params);
  auto* pending = new PendingReply{static_cast<JSCValue*>(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, user_message, nullptr, on_reply, pending);
  return jsc_value_new_boolean(context, TRUE);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  std::uint64_t frame_id = webkit_frame_get_id(frame);
  std::uint64_t generation = g_next_generation++;
  g_frame_generation[frame_id] = generation;
  auto* binding = new Binding{webkit_web_page_get_id(page), frame_id, generation,
                              static_cast<WebKitFrame*>(g_object_ref(frame))};
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function_variadic(
      context, kNativeName, G_CALLBACK(native_post), binding, free_binding, JSC_TYPE_VALUE);
  jsc_context_set_value(context, kNativeName, function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
