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
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../bridge_messages.h"
#include "../glib_holders.h"
#include "script_text.h"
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
extern const std::string_view kTextPieceScript;
extern const std::string_view kReactionCheckpointScript;
}  // namespace quorin::embedded

namespace {

using quorin::gtk::adopt;
using quorin::gtk::Bytes;
using quorin::gtk::evaluate_function;
using quorin::gtk::HeldFunction;
using quorin::gtk::HeldGlobal;
using quorin::gtk::Ref;
using quorin::gtk::script_string;
using quorin::gtk::ScriptString;
using quorin::gtk::share;
using quorin::gtk::sink;
using quorin::gtk::string_value;
using quorin::gtk::Text;
using quorin::gtk::utf8_text;
using quorin::gtk::Variant;
template <class T>
using Owned = quorin::gtk::GlibOwned<T>;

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
// makes the desktop process take its arguments; and they then travel in a
// sealed memory file.
constexpr std::size_t kLargeArgumentBytes = 64 * 1024;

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

// The page world's entry point speaks the engine's C API (script_text.h);
// WebKitGTK 4.1 keeps the call that gives a frame's context in that form.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
JSGlobalContextRef script_context(WebKitFrame* frame, WebKitScriptWorld* world) {
  return webkit_frame_get_javascript_context_for_script_world(frame, world);
}
G_GNUC_END_IGNORE_DEPRECATIONS

WebKitWebExtension* g_extension = nullptr;
std::vector<ScriptString> g_library;  // page-side library sources, from the desktop process
int g_drag_threshold = quorin::gtk::messages::kDefaultDragThreshold;  // pixels, from the desktop process

// The isolated world, made when a document first needs it. The first world
// made creates the engine's virtual machine; made as the extension loaded, it
// did so ahead of the first navigation, which then started ~2 ms later. The
// process has created the machine by the first document, and the world then
// costs ~0.1 ms.
WebKitScriptWorld* isolated_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name(kWorldName);
  return world;
}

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

// A listener's way back to its frame (drag, links, file inputs, page shown).
struct FrameBinding {
  std::uint64_t page_id;
  Ref<WebKitFrame> frame;
};

// One document's dialog reports: `reader` (a function of `world_context`)
// reads the document's origin where the page cannot change the answer.
struct DialogBinding {
  std::uint64_t page_id;
  Ref<WebKitFrame> frame;
  Ref<JSCContext> world_context;
  Ref<JSCValue> reader;
};

// Makes `native` a script function of `context` that owns `binding`.
template <class B>
Ref<JSCValue> bound_function(JSCContext* context, GCallback native, B binding) {
  return adopt(jsc_value_new_function_variadic(context, nullptr, native, Owned<B>::hand_over(std::move(binding)),
                                               Owned<B>::release, JSC_TYPE_VALUE));
}

// The page a document's report goes to, while `context` is the frame's
// current isolated context, i.e. the frame still shows the document the
// context was made for; nothing once the document is gone.
WebKitWebPage* page_for(std::uint64_t page_id, WebKitFrame* frame, JSCContext* context) {
  if (adopt(webkit_frame_get_js_context_for_script_world(frame, isolated_world())).get() != context) return nullptr;
  return webkit_web_extension_get_page(g_extension, page_id);
}

// JavaScript strings may hold lone surrogates, which come out as bytes that are
// not UTF-8; GVariant strings must be UTF-8.
Text valid_utf8(Text text) {
  if (!text) return Text(g_strdup(""));
  if (g_utf8_validate(text.get(), -1, nullptr)) return text;
  return Text(g_utf8_make_valid(text.get(), -1));
}

GVariant* string_variant(Text text) {
  // g_variant_new_take_string keeps the buffer instead of copying it.
  return g_variant_new_take_string(valid_utf8(std::move(text)).release());
}

GVariant* string_variant_of(JSCValue* value) { return string_variant(Text(jsc_value_to_string(value))); }

void send(WebKitWebPage* page, const char* name, GVariant* parameters) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, parameters), nullptr, nullptr, nullptr);
}

// An embedded script in the C API's form, made once.
template <const std::string_view& script>
JSStringRef script_source() {
  static const ScriptString source = script_string(std::string(script).c_str());
  return source.get();
}

// One document's entry point. Holding the isolated context keeps that world's
// global object (not the page's) alive while the page keeps the entry point,
// and makes the identity check exact: the object cannot be freed and another
// take its address while this binding exists.
struct PostBinding {
  std::uint64_t page_id;
  Ref<WebKitFrame> frame;
  Ref<JSCContext> world_context;
  HeldGlobal world_script;  // world_context's, for the C API
  HeldFunction text_piece;  // of that global object
  std::shared_ptr<const HeldFunction> checkpoint;  // likewise; runs the page's promise reactions
  std::shared_ptr<Admitted> admitted;
};

// A call's arguments as they travel.
struct Arguments {
  guint8 form = kFormNone;
  quorin::gtk::ArgumentBytes bytes;
};

// The arguments of a call, or the text to reject it with (past the limit, it
// is answered at once and sends nothing).
std::expected<Arguments, std::string> arguments_of(JSContextRef context, JSValueRef value,
                                                   const HeldFunction& text_piece, const char* command) {
  const quorin::gtk::Utf8Limits limits{.max_bytes = kMaxArgumentBytes, .file_above = kLargeArgumentBytes};
  const JSTypedArrayType type = JSValueGetTypedArrayType(context, value, nullptr);
  if (type != kJSTypedArrayTypeNone && type != kJSTypedArrayTypeArrayBuffer) {
    JSObjectRef array = JSValueToObject(context, value, nullptr);
    const std::size_t length = JSObjectGetTypedArrayByteLength(context, array, nullptr);
    if (length > kMaxArgumentBytes) return std::unexpected(quorin::bridge::too_large_text(command));
    const void* data = length ? JSObjectGetTypedArrayBytesPtr(context, array, nullptr) : nullptr;
    return Arguments{kFormBytes, quorin::gtk::argument_bytes(Bytes(g_bytes_new(data, length)), kLargeArgumentBytes)};
  }
  if (JSValueIsArray(context, value)) {
    auto text = quorin::gtk::script_json_parts_utf8(context, value, text_piece, limits);
    if (!text) {
      return std::unexpected(text.error() == quorin::gtk::TextRefusal::TooLarge
                                 ? quorin::bridge::too_large_text(command)
                                 : std::string(kUnavailable));
    }
    return Arguments{kFormJson, std::move(*text)};
  }
  if (!JSValueIsString(context, value)) return Arguments{};
  auto text = quorin::gtk::script_text_utf8(context, value, text_piece, limits);
  if (!text) return std::unexpected(quorin::bridge::too_large_text(command));
  if (text->size == 0) return Arguments{};
  return Arguments{kFormJson, std::move(*text)};
}

// The way back of a call.
struct Settle {
  HeldFunction done;  // called with the reply text
  std::shared_ptr<const HeldFunction> checkpoint;

  void operator()(const char* reply) const {
    const JSValueRef text = string_value(done.context(), reply);
    done.call(&text, 1);
    checkpoint->call();
  }
};

struct Call {
  std::array<Variant, 5> header;  // address, main frame, command, success id, error id
  Arguments arguments;
  Settle settle;
  std::shared_ptr<Admitted> admitted;  // of the document that made the call

  GVariant* header_tuple() const {
    GVariant* parts[5];
    for (std::size_t i = 0; i < header.size(); ++i) parts[i] = header[i].get();
    return g_variant_new_tuple(parts, header.size());
  }
  std::string key() const {
    return admitted_key(g_variant_get_string(header[0].get(), nullptr), g_variant_get_string(header[2].get(), nullptr));
  }
};

const char* reply_text(WebKitUserMessage* reply) {
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return g_variant_get_string(params, nullptr);
  return "";
}

Ref<WebKitUserMessage> reply_of(GObject* source, GAsyncResult* result) {
  return adopt(webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr));
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Settle> settle(static_cast<Settle*>(data));
  // Without a reply (the view went away) the page's promise still settles.
  (*settle)(reply_text(reply_of(source, result).get()));
}

void send_invoke(WebKitWebPage* page, std::unique_ptr<Call> call) {
  quorin::gtk::ArgumentBytes& arguments = call->arguments.bytes;
  const Ref<GUnixFDList> file =
      arguments.file ? adopt(g_unix_fd_list_new_from_array(std::array{arguments.file.release()}.data(), 1)) : nullptr;
  GVariant* bytes = arguments.bytes && !file
                       ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, arguments.bytes.get(), TRUE)
                       : g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, nullptr, 0, TRUE, nullptr, nullptr);
  GVariant* parts[7] = {call->header[0].get(), call->header[1].get(), call->header[2].get(),
                        call->header[3].get(), call->header[4].get(), g_variant_new_byte(call->arguments.form), bytes};
  WebKitUserMessage* invoke =
      webkit_user_message_new_with_fd_list(kInvokeMessage, g_variant_new_tuple(parts, 7), file.get());
  // While the answer is awaited only the way back is kept; the call's header
  // and arguments go now, which a burst of calls would otherwise hold.
  auto settle = std::make_unique<Settle>(std::move(call->settle));
  webkit_web_page_send_message_to_view(page, invoke, nullptr, on_reply, settle.release());
}

void on_preflight(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  const Ref<WebKitUserMessage> reply = reply_of(source, result);
  const char* text = reply_text(reply.get());
  if (reply && text[0] == '\0') {
    // Admitted: now the arguments travel.
    if (call->admitted->size() >= kMaxAdmitted) call->admitted->clear();
    call->admitted->push_back(call->key());
    send_invoke(WEBKIT_WEB_PAGE(source), std::move(call));
    return;
  }
  call->settle(text);
}

// The document's address as its isolated world sees it, `document.URL`,
// read through the engine's own getters: a script function of ours called at
// every call would soon be worth the engine's optimising compiler, whose code
// and memory the web process would then carry for the rest of its life.
JSValueRef document_address(JSContextRef world) {
  static const ScriptString document_name = script_string("document");
  static const ScriptString url_name = script_string("URL");
  const JSValueRef document = JSObjectGetProperty(world, JSContextGetGlobalObject(world), document_name.get(), nullptr);
  if (!document || !JSValueIsObject(world, document)) return nullptr;
  return JSObjectGetProperty(world, JSValueToObject(world, document, nullptr), url_name.get(), nullptr);
}

// A callback id as the library numbers them; anything else becomes 0, which
// the desktop process never answers to a pending promise.
guint32 callback_id(JSContextRef context, JSValueRef value) {
  const double number = JSValueToNumber(context, value, nullptr);
  return number >= 0 && number <= 4294967295.0 ? static_cast<guint32>(number) : 0;
}

// post(command: string, payload: string | Uint8Array | parts of a JSON text (an array),
//      success: number, error: number, done: (reply: string) => void)
//   -> undefined, or the text to reject with.
JSValueRef native_post(JSContextRef context, JSObjectRef function, JSObjectRef, std::size_t count,
                       const JSValueRef args[], JSValueRef*) {
  const auto* binding = static_cast<const PostBinding*>(JSObjectGetPrivate(function));
  if (!binding || count < 5 || !JSValueIsString(context, args[0]) || !JSValueIsNumber(context, args[2]) ||
      !JSValueIsNumber(context, args[3]) || !JSValueIsObject(context, args[4])) {
    return string_value(context, kUnavailable);
  }
  JSObjectRef done = JSValueToObject(context, args[4], nullptr);
  if (!done || !JSObjectIsFunction(context, done)) return string_value(context, kUnavailable);
  WebKitWebPage* page = page_for(binding->page_id, binding->frame.get(), binding->world_context.get());
  if (!page) return string_value(context, kUnavailable);

  Text command = utf8_text(ScriptString(JSValueToStringCopy(context, args[0], nullptr)).get());
  auto arguments = arguments_of(context, args[1], binding->text_piece, command.get());
  if (!arguments) return string_value(context, arguments.error().c_str());

  JSContextRef world = binding->world_script.get();
  const JSValueRef address = document_address(world);
  if (!address || !JSValueIsString(world, address)) return string_value(context, kUnavailable);

  auto call = std::make_unique<Call>(Call{
      .header = {sink(g_variant_new_take_string(
                     utf8_text(ScriptString(JSValueToStringCopy(world, address, nullptr)).get()).release())),
                 sink(g_variant_new_boolean(webkit_frame_is_main_frame(binding->frame.get()))),
                 sink(g_variant_new_take_string(command.release())),
                 sink(g_variant_new_uint32(callback_id(context, args[2]))),
                 sink(g_variant_new_uint32(callback_id(context, args[3])))},
      .arguments = std::move(*arguments),
      .settle = {HeldFunction(context, done), binding->checkpoint},
      .admitted = binding->admitted,
  });
  const bool ask_first = call->arguments.bytes.size > kLargeArgumentBytes &&
                         std::find(binding->admitted->begin(), binding->admitted->end(), call->key()) ==
                             binding->admitted->end();
  if (ask_first) {
    WebKitUserMessage* preflight = webkit_user_message_new(kPreflightMessage, call->header_tuple());
    webkit_web_page_send_message_to_view(page, preflight, nullptr, on_preflight, call.release());
  } else {
    send_invoke(page, std::move(call));
  }
  return JSValueMakeUndefined(context);
}

// The page's entry points: functions of the C API whose binding goes with them.
JSClassRef post_class() {
  static const JSClassRef defined = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.callAsFunction = native_post;
    definition.finalize = [](JSObjectRef function) {
      // The collector runs finalisers where the engine may not be called
      // into; the binding's references go from the loop.
      g_idle_add(
          [](gpointer binding) -> gboolean {
            delete static_cast<PostBinding*>(binding);
            return G_SOURCE_REMOVE;
          },
          JSObjectGetPrivate(function));
    };
    return JSClassCreate(&definition);
  }();
  return defined;
}

JSCValue* argument(GPtrArray* args, guint index) { return static_cast<JSCValue*>(g_ptr_array_index(args, index)); }

// drag(kind: 0 move | 1 double click | 2 window menu, address: string), from the isolated world.
JSCValue* native_drag(GPtrArray* args, gpointer data) {
  const FrameBinding& binding = Owned<FrameBinding>::of(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2 || !webkit_frame_is_main_frame(binding.frame.get())) return undefined;
  JSCValue* kind = argument(args, 0);
  JSCValue* address = argument(args, 1);
  if (!jsc_value_is_number(kind) || !jsc_value_is_string(address)) return undefined;
  // Only the document the listener was installed for speaks for the frame.
  WebKitWebPage* page = page_for(binding.page_id, binding.frame.get(), context);
  if (!page) return undefined;
  namespace messages = quorin::gtk::messages;
  const int number = jsc_value_to_int32(kind);
  const guint8 kind_byte = number == messages::kDragDoubleClick || number == messages::kDragWindowMenu
                               ? static_cast<guint8>(number)
                               : messages::kDragMove;
  GVariant* parts[3] = {string_variant_of(address), g_variant_new_boolean(TRUE), g_variant_new_byte(kind_byte)};
  send(page, kDragMessage, g_variant_new_tuple(parts, 3));
  return undefined;
}

// link(address: string, href: string, in_place: boolean), from the isolated world.
JSCValue* native_link(GPtrArray* args, gpointer data) {
  const FrameBinding& binding = Owned<FrameBinding>::of(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 3) return undefined;
  JSCValue* address = argument(args, 0);
  JSCValue* href = argument(args, 1);
  JSCValue* in_place = argument(args, 2);
  if (!jsc_value_is_string(address) || !jsc_value_is_string(href) || !jsc_value_is_boolean(in_place)) {
    return undefined;
  }
  WebKitWebPage* page = page_for(binding.page_id, binding.frame.get(), context);
  if (!page) return undefined;
  GVariant* parts[3] = {
      string_variant_of(address),
      g_variant_new_boolean(webkit_frame_is_main_frame(binding.frame.get()) && jsc_value_to_boolean(in_place)),
      string_variant_of(href)};
  send(page, kLinkMessage, g_variant_new_tuple(parts, 3));
  return undefined;
}

// shown(address: string, title_bar: boolean), from the top-level document's isolated world.
JSCValue* native_page_shown(GPtrArray* args, gpointer data) {
  const FrameBinding& binding = Owned<FrameBinding>::of(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2) return undefined;
  JSCValue* address = argument(args, 0);
  JSCValue* title_bar = argument(args, 1);
  if (!jsc_value_is_string(address) || !jsc_value_is_boolean(title_bar)) return undefined;
  WebKitWebPage* page = page_for(binding.page_id, binding.frame.get(), context);
  if (!page) return undefined;
  GVariant* parts[2] = {string_variant_of(address), g_variant_new_boolean(jsc_value_to_boolean(title_bar))};
  send(page, kPageShownMessage, g_variant_new_tuple(parts, 2));
  return undefined;
}

// chosen(folder: boolean), from the isolated world.
JSCValue* native_file_input(GPtrArray* args, gpointer data) {
  const FrameBinding& binding = Owned<FrameBinding>::of(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 1) return undefined;
  WebKitWebPage* page = page_for(binding.page_id, binding.frame.get(), context);
  if (!page) return undefined;
  send(page, kFileInputMessage, g_variant_new_boolean(jsc_value_to_boolean(argument(args, 0))));
  return undefined;
}

// tell(kind: number, before: boolean), from the page's world or the isolated one.
JSCValue* native_dialog(GPtrArray* args, gpointer data) {
  const DialogBinding& binding = Owned<DialogBinding>::of(data);
  JSCContext* context = jsc_context_get_current();
  JSCValue* undefined = jsc_value_new_undefined(context);
  if (args->len < 2) return undefined;
  JSCValue* kind = argument(args, 0);
  JSCValue* before = argument(args, 1);
  if (!jsc_value_is_number(kind) || !jsc_value_is_boolean(before)) return undefined;
  // A document that is gone does not speak; its request then names nobody.
  WebKitWebPage* page = page_for(binding.page_id, binding.frame.get(), binding.world_context.get());
  if (!page) return undefined;
  const Ref<JSCValue> origin = adopt(jsc_value_function_call(binding.reader.get(), G_TYPE_NONE));
  Text origin_text(origin && jsc_value_is_string(origin.get()) ? jsc_value_to_string(origin.get()) : g_strdup(""));
  const int kind_number = jsc_value_to_int32(kind);
  GVariant* parts[4] = {string_variant(std::move(origin_text)),
                        g_variant_new_boolean(webkit_frame_is_main_frame(binding.frame.get())),
                        g_variant_new_byte(static_cast<guint8>(kind_number >= 0 && kind_number <= 4 ? kind_number : 0)),
                        g_variant_new_boolean(jsc_value_to_boolean(before))};
  send(page, kDialogMessage, g_variant_new_tuple(parts, 4));
  return undefined;
}

// Evaluates `source`, a function expression, in `context` and calls it with
// `value`; then, for the scripts that report kinds, the drag threshold
// when `with_threshold` and the kinds by name (`kinds`, JSON).
void install(JSCContext* context, std::string_view source, JSCValue* value, const std::string& kinds = {},
             bool with_threshold = false) {
  const Ref<JSCValue> function = adopt(jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size())));
  const Ref<JSCValue> names = adopt(kinds.empty() ? nullptr : jsc_value_new_from_json(context, kinds.c_str()));
  if (function && jsc_value_is_function(function.get())) {
    adopt(with_threshold ? jsc_value_function_call(function.get(), JSC_TYPE_VALUE, value, G_TYPE_INT,
                                                   g_drag_threshold, JSC_TYPE_VALUE, names.get(), G_TYPE_NONE)
          : names ? jsc_value_function_call(function.get(), JSC_TYPE_VALUE, value, JSC_TYPE_VALUE, names.get(),
                                            G_TYPE_NONE)
                  : jsc_value_function_call(function.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
  }
  jsc_context_clear_exception(context);
}

// Evaluates `source`, a function expression, in `context`; nothing unless it is one.
Ref<JSCValue> function_of(JSCContext* context, std::string_view source) {
  Ref<JSCValue> function = adopt(jsc_context_evaluate(context, source.data(), static_cast<gssize>(source.size())));
  if (function && jsc_value_is_function(function.get())) return function;
  return nullptr;
}

Ref<JSCContext> isolated_context(WebKitFrame* frame) {
  return adopt(webkit_frame_get_js_context_for_script_world(frame, isolated_world()));
}

// Installs `source` in the frame's isolated world with a function that
// reports to `native` for this frame.
void install_frame_listener(WebKitWebPage* page, WebKitFrame* frame, GCallback native, std::string_view source) {
  const Ref<JSCContext> world_context = isolated_context(frame);
  if (!world_context) return;
  const Ref<JSCValue> report =
      bound_function(world_context.get(), native, FrameBinding{webkit_web_page_get_id(page), share(frame)});
  install(world_context.get(), source, report.get());
}

// Whether the top-level document has been drawn, with or without a title
// bar, is heard whether or not the page gets the script API, and whether or
// not the document runs scripts: a document without any gets no window
// object until something asks for one, so this is installed once the
// document is parsed.
void on_document_loaded(WebKitWebPage* page, gpointer) {
  install_frame_listener(page, webkit_web_page_get_main_frame(page), G_CALLBACK(native_page_shown),
                         quorin::embedded::kPageShownListenerScript);
}

void install_permission_shim(WebKitScriptWorld* world, WebKitFrame* frame) {
  const Ref<JSCContext> page_context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!page_context) return;
  const Ref<JSCValue> nothing = adopt(jsc_value_new_undefined(page_context.get()));
  install(page_context.get(), quorin::embedded::kPermissionShimScript, nothing.get());
}

std::optional<DialogBinding> dialog_binding(WebKitWebPage* page, WebKitFrame* frame, JSCContext* world_context) {
  Ref<JSCValue> reader = function_of(world_context, quorin::embedded::kOriginReaderScript);
  if (!reader) return std::nullopt;
  return DialogBinding{webkit_web_page_get_id(page), share(frame), share(world_context), std::move(reader)};
}

// Every document, whether or not it gets the script API.
void install_dialog_guard(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  const Ref<JSCContext> page_context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  const Ref<JSCContext> world_context = isolated_context(frame);
  if (!page_context || !world_context) return;
  // The page's own dialogs, and the isolated world's beforeunload listener.
  for (const auto& [context, source] :
       {std::pair{page_context.get(), quorin::embedded::kDialogGuardScript},
        std::pair{world_context.get(), quorin::embedded::kBeforeUnloadListenerScript}}) {
    auto binding = dialog_binding(page, frame, world_context.get());
    if (!binding) continue;
    const Ref<JSCValue> tell = bound_function(context, G_CALLBACK(native_dialog), std::move(*binding));
    install(context, source, tell.get(), dialog_kinds());
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  // Links and file inputs are heard whether or not the page gets the script API.
  install_frame_listener(page, frame, G_CALLBACK(native_link), quorin::embedded::kLinkListenerScript);
  install_frame_listener(page, frame, G_CALLBACK(native_file_input), quorin::embedded::kFileInputListenerScript);
  install_permission_shim(world, frame);
  install_dialog_guard(world, page, frame);
  if (g_library.empty()) return;
  const Ref<JSCContext> world_context = isolated_context(frame);
  JSGlobalContextRef page_script = script_context(frame, world);
  JSGlobalContextRef world_script = script_context(frame, isolated_world());
  if (!world_context || !page_script || !world_script) return;
  const std::uint64_t page_id = webkit_web_page_get_id(page);

  JSObjectRef text_piece = evaluate_function(world_script, script_source<quorin::embedded::kTextPieceScript>());
  JSObjectRef checkpoint = evaluate_function(world_script, script_source<quorin::embedded::kReactionCheckpointScript>());
  if (text_piece && checkpoint) {
    JSObjectRef post = JSObjectMake(page_script, post_class(),
                                    new PostBinding{page_id, share(frame), share(world_context.get()),
                                                    HeldGlobal(world_script), HeldFunction(world_script, text_piece),
                                                    std::make_shared<const HeldFunction>(world_script, checkpoint),
                                                    std::make_shared<Admitted>()});
    const JSValueRef entry = post;
    for (const ScriptString& source : g_library) {
      if (JSObjectRef library = evaluate_function(page_script, source.get())) {
        JSObjectCallAsFunction(page_script, library, nullptr, 1, &entry, nullptr);
      }
    }
  }

  if (webkit_frame_is_main_frame(frame)) {
    const Ref<JSCValue> drag =
        bound_function(world_context.get(), G_CALLBACK(native_drag), FrameBinding{page_id, share(frame)});
    install(world_context.get(), quorin::embedded::kDragListenerScript, drag.get(), drag_kinds(), true);
  }
}

}  // namespace

// `data` is (the page-side library: an array of function-expression sources,
// the drag threshold in pixels).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                              GVariant* data) {
  g_extension = extension;
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(asi)"))) {
    const Variant library(g_variant_get_child_value(data, 0));
    gsize count = 0;
    // The array is ours; its strings stay the variant's.
    const quorin::gtk::Memory<const gchar*> sources(g_variant_get_strv(library.get(), &count));
    for (gsize i = 0; i < count; ++i) g_library.push_back(script_string(sources.get()[i]));
    const Variant threshold(g_variant_get_child_value(data, 1));
    g_drag_threshold = std::max(1, g_variant_get_int32(threshold.get()));
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                     g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
                   }),
                   nullptr);
}
