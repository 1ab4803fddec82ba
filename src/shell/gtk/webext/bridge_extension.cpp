// Web-process half of the script bridge.
//
// WebKitGTK's script-message signals do not say which document sent a message,
// and a frame's address as the frame reports it can be a navigation target that
// never commits. So the page never names its own address, and neither does the
// frame: the extension asks the document itself.
//
// - The page-side library is evaluated here, in the page's own script world,
//   when a document's window object is created, and is handed a native entry
//   point bound to that document. The entry point lives only in the library's
//   closure; nothing is put on the global object.
// - Each document also gets a context in an isolated script world. Page scripts
//   cannot reach that world's objects, prototypes or wrappers, so `document.URL`
//   read there is the committed document's own address, whatever the page did
//   to its own `Document.prototype` or `JSON`.
// - At every call the entry point checks that its frame's current isolated
//   context is still the one made for its document. A navigation that commits
//   replaces the frame's window object in every world (documents that run no
//   script included, which never see "window-object-cleared"), so an entry
//   point taken from an earlier document of that frame fails closed.
// - Every document's Notification.requestPermission() answers with the
//   permission the document already holds unless that is "default", as the
//   Notifications standard has it: the engine would ask the desktop process
//   even for a granted origin, and a denial there would take the grant away.
// - A click on a file input says whether it picks a folder (webkitdirectory),
//   which the engine's file-chooser request leaves out; the desktop process
//   opens a folder chooser for it.
// - Title-bar dragging is heard in the isolated world of the top-level document
//   only, and only for trusted (user-made) events.
// - Script dialogs and printing: the engine tells the desktop process neither
//   which document asked for one nor its origin, only the window's address, so
//   each document's alert, confirm, prompt and print are replaced, before any
//   of its scripts run, by versions that first report the document's own
//   origin and frame (read in the isolated world) and report again when done.
//   The originals live only in those closures (the window holds these
//   operations itself, not its prototype), so a page that deletes or replaces
//   a version (as an app may, for dialogs of its own) has no way left to ask
//   without saying who it is. A
//   listener in the isolated world reports each document's beforeunload
//   before the page's own listeners run, for the leave-page question.
// - Links the user activates are heard in the isolated world of every
//   document, for trusted clicks only, and reported with that document's own
//   address, so the desktop process can tell the app's links from a foreign
//   frame's.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../bridge_messages.h"
#include "../../bridge_limits.h"

// The page scripts (scripts/*.js), embedded at build time.
namespace quorin::embedded {
extern const std::string_view kDragListenerScript;
extern const std::string_view kPageShownListenerScript;
extern const std::string_view kLinkListenerScript;
extern const std::string_view kFileInputListenerScript;
extern const std::string_view kDialogGuardScript;
extern const std::string_view kBeforeUnloadListenerScript;
extern const std::string_view kPermissionShimScript;
extern const std::string_view kOriginReaderScript;
extern const std::string_view kAddressReaderScript;
}  // namespace quorin::embedded

namespace {

constexpr const char* kWorldName = "quorin-bridge";
using quorin::bridge::kMaxArgumentBytes;
constexpr const char* kInvokeMessage = quorin::gtk::messages::kInvoke;
constexpr const char* kPreflightMessage = quorin::gtk::messages::kPreflight;
constexpr const char* kDragMessage = quorin::gtk::messages::kDrag;
constexpr const char* kLinkMessage = quorin::gtk::messages::kLinkActivated;
constexpr const char* kFileInputMessage = quorin::gtk::messages::kFileInput;
constexpr const char* kDialogMessage = quorin::gtk::messages::kDialog;
constexpr const char* kPageShownMessage = quorin::gtk::messages::kPageShown;

// Above this, the access decision is asked for first, so a refused caller never
// makes the desktop process take its arguments.
constexpr std::size_t kPreflightBytes = 64 * 1024;

constexpr const char* kUnavailable = "the desktop bridge is not available in this frame";

// Payload forms on the wire.
constexpr guint8 kFormNone = 0;
constexpr guint8 kFormJson = 1;
constexpr guint8 kFormBytes = 2;

// The wire's kinds by name, for the scripts that report them.
std::string dialog_kinds() {
  namespace m = quorin::gtk::messages;
  return "{\"alert\":" + std::to_string(m::kDialogAlert) + ",\"confirm\":" + std::to_string(m::kDialogConfirm) +
         ",\"prompt\":" + std::to_string(m::kDialogPrompt) + ",\"print\":" + std::to_string(m::kDialogPrint) +
         ",\"beforeUnload\":" + std::to_string(m::kDialogBeforeUnload) + "}";
}
std::string drag_kinds() {
  namespace m = quorin::gtk::messages;
  return "{\"move\":" + std::to_string(m::kDragMove) + ",\"doubleClick\":" + std::to_string(m::kDragDoubleClick) +
         ",\"windowMenu\":" + std::to_string(m::kDragWindowMenu) + "}";
}

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_world = nullptr;  // the isolated world, owned
std::vector<std::string> g_library;    // page-side library sources, from the desktop process
int g_drag_threshold = quorin::gtk::messages::kDefaultDragThreshold;  // pixels, from the desktop process

// One document's entry point. Holding the isolated context keeps that world's
// global object (not the page's) alive while the page keeps the entry point,
// and makes the identity check below exact: the object cannot be freed and
// another take its address while this binding exists.
// Address and command pairs the desktop process has admitted for large
// arguments. The access table never changes while the program runs, so one
// preflight per pair is enough; refusals are not kept and stay cheap to ask.
using Admitted = std::vector<std::string>;
constexpr std::size_t kMaxAdmitted = 16;

std::string admitted_key(const char* address, const char* command) {
  std::string key(address);
  key += '\n';
  key += command;
  return key;
}

struct Binding {
  std::uint64_t page_id;
  WebKitFrame* frame;           // owned reference
  JSCContext* world_context;    // owned reference
  JSCValue* address_reader;     // owned reference, a function of world_context
  std::shared_ptr<Admitted> admitted;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_object_unref(binding->address_reader);
  g_object_unref(binding->world_context);
  g_object_unref(binding->frame);
  delete binding;
}

struct DragBinding {
  std::uint64_t page_id;
  WebKitFrame* frame;  // owned reference
};

void free_drag_binding(gpointer data) {
  auto* binding = static_cast<DragBinding*>(data);
  g_object_unref(binding->frame);
  delete binding;
}

// True while `context` is the frame's current isolated context, i.e. the frame
// still shows the document the context was made for.
bool is_current(WebKitFrame* frame, JSCContext* context) {
  JSCContext* now = webkit_frame_get_js_context_for_script_world(frame, g_world);
  bool same = now == context;
  if (now) g_object_unref(now);
  return same;
}

// JavaScript strings may hold lone surrogates, which come out as bytes that are
// not UTF-8; GVariant strings must be UTF-8.
gchar* take_valid_utf8(gchar* text) {
  if (!text) return g_strdup("");
  if (g_utf8_validate(text, -1, nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text, -1);
  g_free(text);
  return fixed;
}

GVariant* take_string_variant(gchar* text) {
  // g_variant_new_take_string keeps the buffer instead of copying it.
  return g_variant_new_take_string(take_valid_utf8(text));
}

struct Call {
  std::uint64_t page_id;
  GVariant* header[5];  // address, main frame, command, success id, error id (floating refs sunk)
  guint8 form;
  GBytes* payload;   // owned
  JSCValue* done;    // owned; called with the reply text
  std::shared_ptr<Admitted> admitted;  // of the document that made the call
};

void free_call(Call* call) {
  for (GVariant* part : call->header) g_variant_unref(part);
  g_bytes_unref(call->payload);
  g_object_unref(call->done);
  delete call;
}

void call_done(JSCValue* done, const char* reply) {
  JSCValue* result = jsc_value_function_call(done, G_TYPE_STRING, reply, G_TYPE_NONE);
  if (result) g_object_unref(result);
}

const char* reply_text(WebKitUserMessage* reply) {
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return g_variant_get_string(params, nullptr);
  return "";
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  // Without a reply (the view went away) the page's promise still settles.
  call_done(call->done, reply_text(reply));
  if (reply) g_object_unref(reply);
  free_call(call);
}

void send_invoke(WebKitWebPage* page, Call* call) {
  GVariant* parts[7] = {call->header[0], call->header[1], call->header[2], call->header[3], call->header[4],
                        g_variant_new_byte(call->form),
                        g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, call->payload, TRUE)};
  WebKitUserMessage* message = webkit_user_message_new(kInvokeMessage, g_variant_new_tuple(parts, 7));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, call);
}

void on_preflight(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  const char* text = reply_text(reply);
  if (reply && text[0] == '\0') {
    // Admitted: now the arguments travel.
    g_object_unref(reply);
    if (call->admitted->size() >= kMaxAdmitted) call->admitted->clear();
    call->admitted->push_back(admitted_key(g_variant_get_string(call->header[0], nullptr),
                                           g_variant_get_string(call->header[2], nullptr)));
    send_invoke(WEBKIT_WEB_PAGE(source), call);
    return;
  }
  call_done(call->done, text);
  if (reply) g_object_unref(reply);
  free_call(call);
}

// A callback id as the library numbers them; anything else becomes 0, which
// the desktop process never answers to a pending promise.
guint32 callback_id(JSCValue* value) {
  const double number = jsc_value_to_double(value);
  return number >= 0 && number <= 4294967295.0 ? static_cast<guint32>(number) : 0;
}

JSCValue* refuse(JSCContext* context, const std::string& text) { return jsc_value_new_string(context, text.c_str()); }

// post(command: string, payload: string | Uint8Array, success: number, error: number,
//      done: (reply: string) => void) -> undefined, or the text to reject with.
JSCValue* native_post(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  JSCContext* context = jsc_context_get_current();
  if (args->len < 5) return refuse(context, kUnavailable);
  auto* command_value = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* payload_value = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* success_value = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  auto* error_value = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 4));
  if (!jsc_value_is_string(command_value) || !jsc_value_is_number(success_value) ||
      !jsc_value_is_number(error_value) || !jsc_value_is_function(done)) {
    return refuse(context, kUnavailable);
  }
  if (!is_current(binding->frame, binding->world_context)) return refuse(context, kUnavailable);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return refuse(context, kUnavailable);

  // The payload first: an oversized call is answered here and sends nothing.
  guint8 form = kFormNone;
  GBytes* payload = nullptr;
  if (jsc_value_is_typed_array(payload_value)) {
    gsize length = 0;
    const void* data_ptr = jsc_value_typed_array_get_data(payload_value, &length);
    form = kFormBytes;
    if (length <= kMaxArgumentBytes) payload = g_bytes_new(data_ptr, length);
  } else if (jsc_value_is_string(payload_value)) {
    // The engine's own UTF-8 conversion, kept as it is rather than copied again.
    GBytes* text = jsc_value_to_string_as_bytes(payload_value);
    const gsize length = text ? g_bytes_get_size(text) : 0;
    if (length == 0) {
      payload = g_bytes_new_static("", 0);
    } else if (length <= kMaxArgumentBytes) {
      form = kFormJson;
      payload = g_bytes_ref(text);
    } else {
      form = kFormJson;
    }
    if (text) g_bytes_unref(text);
  } else {
    payload = g_bytes_new_static("", 0);
  }
  gchar* command = take_valid_utf8(jsc_value_to_string(command_value));
  if (!payload) {
    std::string text = quorin::bridge::too_large_text(command);
    g_free(command);
    return refuse(context, text);
  }

  JSCValue* address = jsc_value_function_call(binding->address_reader, G_TYPE_NONE);
  gchar* address_text = address && jsc_value_is_string(address) ? jsc_value_to_string(address) : nullptr;
  if (address) g_object_unref(address);
  if (!address_text) {
    g_free(command);
    g_bytes_unref(payload);
    return refuse(context, kUnavailable);
  }

  auto* call = new Call{binding->page_id, {}, form, payload, static_cast<JSCValue*>(g_object_ref(done)),
                        binding->admitted};
  call->header[0] = g_variant_ref_sink(take_string_variant(address_text));
  call->header[1] = g_variant_ref_sink(g_variant_new_boolean(webkit_frame_is_main_frame(binding->frame)));
  call->header[2] = g_variant_ref_sink(g_variant_new_take_string(command));
  call->header[3] = g_variant_ref_sink(g_variant_new_uint32(callback_id(success_value)));
  call->header[4] = g_variant_ref_sink(g_variant_new_uint32(callback_id(error_value)));

  bool ask_first = false;
  if (g_bytes_get_size(payload) > kPreflightBytes) {
    const std::string key = admitted_key(g_variant_get_string(call->header[0], nullptr),
                                         g_variant_get_string(call->header[2], nullptr));
    ask_first = std::find(binding->admitted->begin(), binding->admitted->end(), key) == binding->admitted->end();
  }
  if (ask_first) {
    WebKitUserMessage* message = webkit_user_message_new(kPreflightMessage, g_variant_new_tuple(call->header, 5));
    webkit_web_page_send_message_to_view(page, message, nullptr, on_preflight, call);
  } else {
    send_invoke(page, call);
  }
  return jsc_value_new_undefined(context);
}

// drag(kind: 0 move | 1 double click | 2 window menu, address: string), from the isolated world.
JSCValue* native_drag(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<DragBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2 || !webkit_frame_is_main_frame(binding->frame)) return undefined;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* address = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_number(kind) || !jsc_value_is_string(address)) return undefined;
  // Only the document the listener was installed for speaks for the frame.
  if (!is_current(binding->frame, context)) return undefined;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return undefined;
  namespace messages = quorin::gtk::messages;
  const int number = jsc_value_to_int32(kind);
  const guint8 kind_byte = number == messages::kDragDoubleClick || number == messages::kDragWindowMenu
                               ? static_cast<guint8>(number)
                               : messages::kDragMove;
  GVariant* parts[3] = {take_string_variant(jsc_value_to_string(address)), g_variant_new_boolean(TRUE),
                        g_variant_new_byte(kind_byte)};
  WebKitUserMessage* message = webkit_user_message_new(kDragMessage, g_variant_new_tuple(parts, 3));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return undefined;
}

struct LinkBinding {
  std::uint64_t page_id;
  WebKitFrame* frame;  // owned reference
};

void free_link_binding(gpointer data) {
  auto* binding = static_cast<LinkBinding*>(data);
  g_object_unref(binding->frame);
  delete binding;
}

// link(address: string, href: string, in_place: boolean), from the isolated world.
JSCValue* native_link(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<LinkBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 3) return undefined;
  auto* address = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* href = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  auto* in_place = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  if (!jsc_value_is_string(address) || !jsc_value_is_string(href) || !jsc_value_is_boolean(in_place)) {
    return undefined;
  }
  if (!is_current(binding->frame, context)) return undefined;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return undefined;
  GVariant* parts[3] = {take_string_variant(jsc_value_to_string(address)),
                        g_variant_new_boolean(webkit_frame_is_main_frame(binding->frame) &&
                                              jsc_value_to_boolean(in_place)),
                        take_string_variant(jsc_value_to_string(href))};
  WebKitUserMessage* message = webkit_user_message_new(kLinkMessage, g_variant_new_tuple(parts, 3));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return undefined;
}

// shown(address: string, title_bar: boolean), from the top-level document's isolated world.
JSCValue* native_page_shown(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<LinkBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2 || !is_current(binding->frame, context)) return undefined;
  auto* address = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* title_bar = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_string(address) || !jsc_value_is_boolean(title_bar)) return undefined;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return undefined;
  GVariant* parts[2] = {take_string_variant(jsc_value_to_string(address)),
                        g_variant_new_boolean(jsc_value_to_boolean(title_bar))};
  WebKitUserMessage* message = webkit_user_message_new(kPageShownMessage, g_variant_new_tuple(parts, 2));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return undefined;
}

// chosen(folder: boolean), from the isolated world.
JSCValue* native_file_input(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<LinkBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 1 || !is_current(binding->frame, context)) return undefined;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return undefined;
  const bool folder = jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
  WebKitUserMessage* message = webkit_user_message_new(kFileInputMessage, g_variant_new_boolean(folder));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return undefined;
}

// Evaluates `source`, a function expression, in `context` and calls it with
// `argument`; then, for the scripts that report kinds, the drag threshold
// when `with_threshold` and the kinds by name (`kinds`, JSON).
void install(JSCContext* context, std::string_view source, JSCValue* argument, const std::string& kinds = {},
             bool with_threshold = false) {
  JSCValue* function = jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size()));
  JSCValue* names = kinds.empty() ? nullptr : jsc_value_new_from_json(context, kinds.c_str());
  if (function && jsc_value_is_function(function)) {
    JSCValue* result =
        with_threshold ? jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_INT, g_drag_threshold,
                                                 JSC_TYPE_VALUE, names, G_TYPE_NONE)
        : names        ? jsc_value_function_call(function, JSC_TYPE_VALUE, argument, JSC_TYPE_VALUE, names, G_TYPE_NONE)
                       : jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
    if (result) g_object_unref(result);
  }
  if (names) g_object_unref(names);
  if (function) g_object_unref(function);
  jsc_context_clear_exception(context);
}

// Evaluates `source`, a function expression, in `context`; nothing unless it is one.
JSCValue* function_of(JSCContext* context, std::string_view source) {
  JSCValue* function = jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size()));
  if (function && jsc_value_is_function(function)) return function;
  if (function) g_object_unref(function);
  return nullptr;
}

// Link activations are heard whether or not the page gets the script API.
void install_link_listener(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* world_context = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (!world_context) return;
  auto* binding = new LinkBinding{webkit_web_page_get_id(page), static_cast<WebKitFrame*>(g_object_ref(frame))};
  JSCValue* link = jsc_value_new_function_variadic(world_context, nullptr, G_CALLBACK(native_link), binding,
                                                   free_link_binding, JSC_TYPE_VALUE);
  install(world_context, quorin::embedded::kLinkListenerScript, link);
  g_object_unref(link);
  g_object_unref(world_context);
}

// Whether the top-level document has been drawn, with or without a title
// bar, is heard whether or not the page gets the script API, and whether or
// not the document runs scripts: a document without any gets no window
// object until something asks for one, so this is installed once the
// document is parsed.
void on_document_loaded(WebKitWebPage* page, gpointer) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSCContext* world_context = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (!world_context) return;
  auto* binding = new LinkBinding{webkit_web_page_get_id(page), static_cast<WebKitFrame*>(g_object_ref(frame))};
  JSCValue* shown = jsc_value_new_function_variadic(world_context, nullptr, G_CALLBACK(native_page_shown), binding,
                                                    free_link_binding, JSC_TYPE_VALUE);
  install(world_context, quorin::embedded::kPageShownListenerScript, shown);
  g_object_unref(shown);
  g_object_unref(world_context);
}

void install_permission_shim(WebKitScriptWorld* world, WebKitFrame* frame) {
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!page_context) return;
  JSCValue* nothing = jsc_value_new_undefined(page_context);
  install(page_context, quorin::embedded::kPermissionShimScript, nothing);
  g_object_unref(nothing);
  g_object_unref(page_context);
}

// File inputs too are heard whether or not the page gets the script API.
void install_file_input_listener(WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* world_context = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (!world_context) return;
  auto* binding = new LinkBinding{webkit_web_page_get_id(page), static_cast<WebKitFrame*>(g_object_ref(frame))};
  JSCValue* chosen = jsc_value_new_function_variadic(world_context, nullptr, G_CALLBACK(native_file_input), binding,
                                                     free_link_binding, JSC_TYPE_VALUE);
  install(world_context, quorin::embedded::kFileInputListenerScript, chosen);
  g_object_unref(chosen);
  g_object_unref(world_context);
}

// One document's dialog reports: `reader` (a function of `world_context`)
// reads the document's origin where the page cannot change the answer.
struct DialogBinding {
  std::uint64_t page_id;
  WebKitFrame* frame;         // owned reference
  JSCContext* world_context;  // owned reference
  JSCValue* reader;           // owned reference
};

void free_dialog_binding(gpointer data) {
  auto* binding = static_cast<DialogBinding*>(data);
  g_object_unref(binding->reader);
  g_object_unref(binding->world_context);
  g_object_unref(binding->frame);
  delete binding;
}

// tell(kind: number, before: boolean), from the page's world or the isolated one.
JSCValue* native_dialog(GPtrArray* args, gpointer data) {
  auto* binding = static_cast<DialogBinding*>(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2) return undefined;
  auto* kind = static_cast<JSCValue*>(g_ptr_array_index(args, 0));
  auto* before = static_cast<JSCValue*>(g_ptr_array_index(args, 1));
  if (!jsc_value_is_number(kind) || !jsc_value_is_boolean(before)) return undefined;
  // A document that is gone does not speak; its request then names nobody.
  if (!is_current(binding->frame, binding->world_context)) return undefined;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, binding->page_id);
  if (!page) return undefined;
  JSCValue* origin = jsc_value_function_call(binding->reader, G_TYPE_NONE);
  gchar* origin_text = origin && jsc_value_is_string(origin) ? jsc_value_to_string(origin) : g_strdup("");
  if (origin) g_object_unref(origin);
  const int kind_number = jsc_value_to_int32(kind);
  GVariant* parts[4] = {take_string_variant(origin_text), g_variant_new_boolean(webkit_frame_is_main_frame(binding->frame)),
                        g_variant_new_byte(static_cast<guint8>(kind_number >= 0 && kind_number <= 4 ? kind_number : 0)),
                        g_variant_new_boolean(jsc_value_to_boolean(before))};
  WebKitUserMessage* message = webkit_user_message_new(kDialogMessage, g_variant_new_tuple(parts, 4));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
  return undefined;
}

DialogBinding* new_dialog_binding(WebKitWebPage* page, WebKitFrame* frame, JSCContext* world_context) {
  JSCValue* reader = function_of(world_context, quorin::embedded::kOriginReaderScript);
  if (!reader) return nullptr;
  return new DialogBinding{webkit_web_page_get_id(page), static_cast<WebKitFrame*>(g_object_ref(frame)),
                           static_cast<JSCContext*>(g_object_ref(world_context)), reader};
}

// Every document, whether or not it gets the script API.
void install_dialog_guard(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCContext* world_context = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (page_context && world_context) {
    if (DialogBinding* binding = new_dialog_binding(page, frame, world_context)) {
      JSCValue* tell = jsc_value_new_function_variadic(page_context, nullptr, G_CALLBACK(native_dialog), binding,
                                                       free_dialog_binding, JSC_TYPE_VALUE);
      install(page_context, quorin::embedded::kDialogGuardScript, tell, dialog_kinds());
      g_object_unref(tell);
    }
    if (DialogBinding* binding = new_dialog_binding(page, frame, world_context)) {
      JSCValue* tell = jsc_value_new_function_variadic(world_context, nullptr, G_CALLBACK(native_dialog), binding,
                                                       free_dialog_binding, JSC_TYPE_VALUE);
      install(world_context, quorin::embedded::kBeforeUnloadListenerScript, tell, dialog_kinds());
      g_object_unref(tell);
    }
  }
  if (page_context) g_object_unref(page_context);
  if (world_context) g_object_unref(world_context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  install_link_listener(page, frame);
  install_file_input_listener(page, frame);
  install_permission_shim(world, frame);
  install_dialog_guard(world, page, frame);
  if (g_library.empty()) return;
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCContext* world_context = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (!page_context || !world_context) {
    if (page_context) g_object_unref(page_context);
    if (world_context) g_object_unref(world_context);
    return;
  }
  const std::uint64_t page_id = webkit_web_page_get_id(page);

  JSCValue* reader = function_of(world_context, quorin::embedded::kAddressReaderScript);
  if (reader) {
    auto* binding = new Binding{page_id, static_cast<WebKitFrame*>(g_object_ref(frame)),
                                static_cast<JSCContext*>(g_object_ref(world_context)), reader,
                                std::make_shared<Admitted>()};
    reader = nullptr;
    JSCValue* post = jsc_value_new_function_variadic(page_context, nullptr, G_CALLBACK(native_post), binding,
                                                     free_binding, JSC_TYPE_VALUE);
    for (const std::string& source : g_library) install(page_context, source, post);
    g_object_unref(post);
  }
  if (reader) g_object_unref(reader);

  if (webkit_frame_is_main_frame(frame)) {
    auto* drag_binding = new DragBinding{page_id, static_cast<WebKitFrame*>(g_object_ref(frame))};
    JSCValue* drag = jsc_value_new_function_variadic(world_context, nullptr, G_CALLBACK(native_drag), drag_binding,
                                                     free_drag_binding, JSC_TYPE_VALUE);
    install(world_context, quorin::embedded::kDragListenerScript, drag, drag_kinds(), true);
    g_object_unref(drag);
  }
  g_object_unref(world_context);
  g_object_unref(page_context);
}

}  // namespace

// `data` is (the page-side library: an array of function-expression sources,
// the drag threshold in pixels).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              GVariant* data) {
  g_extension = extension;
  g_world = webkit_script_world_new_with_name(kWorldName);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(asi)"))) {
    GVariant* library = g_variant_get_child_value(data, 0);
    gsize count = 0;
    const gchar** sources = g_variant_get_strv(library, &count);
    for (gsize i = 0; i < count; ++i) g_library.emplace_back(sources[i]);
    g_free(sources);
    g_variant_unref(library);
    GVariant* threshold = g_variant_get_child_value(data, 1);
    g_drag_threshold = std::max(1, g_variant_get_int32(threshold));
    g_variant_unref(threshold);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
                   }),
                   nullptr);
}
