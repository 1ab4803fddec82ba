#pragma once
// Script values as the web-process extension reads them, through the
// engine's C API. Through its GLib API every argument and result is wrapped
// in an object of its own, and a string can be read only through the
// engine's character-at-a-time UTF-8 conversion: together several times what
// the engine's own message channel costs a call. The C API hands over a
// string's UTF-16 units as they are, and the extension writes the UTF-8.
#include <JavaScriptCore/JavaScript.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/fd.h"
#include "shell/gtk/glib_holders.h"

namespace quorin::gtk {

struct ReleaseString {
  void operator()(JSStringRef text) const { JSStringRelease(text); }
};
using ScriptString = std::unique_ptr<OpaqueJSString, ReleaseString>;

ScriptString script_string(const char* utf8);
JSValueRef string_value(JSContextRef context, const char* utf8);
// Always well-formed UTF-8 (an unpaired surrogate becomes U+FFFD), as
// GVariant strings must be.
Text utf8_text(JSStringRef text);
// `source`, a function expression, evaluated in `context`; null unless it is one.
JSObjectRef evaluate_function(JSContextRef context, JSStringRef source);

// A script world's global context, kept until this goes.
class HeldGlobal {
 public:
  explicit HeldGlobal(JSContextRef context);
  HeldGlobal(HeldGlobal&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}
  HeldGlobal& operator=(HeldGlobal&&) = delete;
  ~HeldGlobal();

  JSGlobalContextRef get() const { return context_; }

 private:
  JSGlobalContextRef context_;
};

// A script function kept, with its global object, until this goes.
class HeldFunction {
 public:
  HeldFunction(JSContextRef context, JSObjectRef function);
  HeldFunction(HeldFunction&& other) noexcept = default;
  HeldFunction& operator=(HeldFunction&&) = delete;
  ~HeldFunction();

  JSGlobalContextRef context() const { return global_.get(); }
  // An exception thrown by the function ends there.
  JSValueRef call(const JSValueRef* arguments = nullptr, std::size_t count = 0) const;

 private:
  HeldGlobal global_;
  JSObjectRef function_;
};

// A call's argument bytes as they travel to the desktop process: in memory
// (in the message), or in a sealed memory file beside it, so that large ones
// are written once instead of copied into the message, its encoding and the
// engine's shared memory in turn (and the desktop process maps them rather
// than decoding them).
struct ArgumentBytes {
  std::size_t size = 0;
  Bytes bytes;  // when in memory; none when empty
  unique_fd file;
};

// `bytes` in memory, or, above `file_above`, in a sealed memory file when one
// can be made.
ArgumentBytes argument_bytes(Bytes bytes, std::size_t file_above);

struct Utf8Limits {
  std::size_t max_bytes;   // more is refused
  std::size_t file_above;  // more goes in a sealed memory file (when one can be made)
};

// Texts longer than this are read a piece at a time: the engine hands a
// string's units over only in a copy of its own, widened to UTF-16, so a
// large text read whole would cost the web process three times its size.
inline constexpr std::size_t kTextPiece = 64 * 1024;

// The UTF-8 of `text`, a script string of `context`; nothing when it would
// take more than `limits.max_bytes`. `text_piece` is the isolated world's
// (text, start, end) => text.substring(start, end).
std::optional<ArgumentBytes> script_text_utf8(JSContextRef context, JSValueRef text, const HeldFunction& text_piece,
                                         Utf8Limits limits);

enum class TextRefusal { TooLarge, Unreadable };

// The UTF-8 of a JSON text that comes in parts, an array of script strings:
// pieces of the text at even places, and at odd places strings whose JSON
// form (quotation marks, escapes) stands there, written as JSON.stringify
// would. So the page need not hold a second, JSON copy of a long string.
std::expected<ArgumentBytes, TextRefusal> script_json_parts_utf8(JSContextRef context, JSValueRef parts,
                                                                 const HeldFunction& text_piece, Utf8Limits limits);

}  // namespace quorin::gtk
