#include "shell/gtk/webext/script_text.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "base/sealed_memory.h"
#include "base/utf8_encode.h"

namespace quorin::gtk {
namespace {

std::span<const std::uint16_t> units_of(JSStringRef text) {
  static_assert(std::is_same_v<JSChar, std::uint16_t>);
  return {JSStringGetCharactersPtr(text), JSStringGetLength(text)};
}

// A script string's length, read without copying it.
std::size_t length_of(JSContextRef context, JSValueRef text) {
  static const ScriptString name = script_string("length");
  JSObjectRef wrapper = JSValueToObject(context, text, nullptr);
  const JSValueRef length = wrapper ? JSObjectGetProperty(context, wrapper, name.get(), nullptr) : nullptr;
  return length ? static_cast<std::size_t>(JSValueToNumber(context, length, nullptr)) : 0;
}

// Into a sealed memory file, a piece and a buffer at a time; an empty file
// descriptor where none could be made.
std::optional<ArgumentBytes> file_of(JSValueRef text, std::size_t length, const HeldFunction& text_piece,
                                std::size_t max_bytes) {
  auto writer = SealedFileWriter::create();
  if (!writer) return ArgumentBytes{};
  JSContextRef world = text_piece.context();
  std::array<char, 64 * 1024> buffer;
  std::size_t size = 0;
  for (std::size_t start = 0; start < length;) {
    const std::size_t end = std::min(length, start + kTextPiece);
    const JSValueRef range[3] = {text, JSValueMakeNumber(world, static_cast<double>(start)),
                                 JSValueMakeNumber(world, static_cast<double>(end))};
    const JSValueRef piece_value = text_piece.call(range, 3);
    const ScriptString piece(piece_value && JSValueIsString(world, piece_value)
                                 ? JSValueToStringCopy(world, piece_value, nullptr)
                                 : nullptr);
    if (!piece) return ArgumentBytes{};
    auto units = units_of(piece.get());
    // A pair of surrogates is never split: the next piece starts with the first.
    if (end < length && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      units = units.first(units.size() - 1);
    }
    if (units.empty()) return ArgumentBytes{};
    start += units.size();
    while (!units.empty()) {
      const Utf8Progress step = encode_utf8(units, buffer);
      size += step.written;
      if (size > max_bytes) return std::nullopt;
      if (!writer->append({buffer.data(), step.written})) return ArgumentBytes{};
      units = units.subspan(step.read);
    }
  }
  auto sealed = std::move(*writer).seal();
  if (!sealed) return ArgumentBytes{};
  return ArgumentBytes{.size = size, .bytes = nullptr, .file = std::move(*sealed)};
}

}  // namespace

ScriptString script_string(const char* utf8) { return ScriptString(JSStringCreateWithUTF8CString(utf8)); }

JSValueRef string_value(JSContextRef context, const char* utf8) {
  return JSValueMakeString(context, script_string(utf8).get());
}

Text utf8_text(JSStringRef text) {
  const auto units = units_of(text);
  const std::size_t size = utf8_size(units);
  auto* bytes = static_cast<char*>(g_malloc(size + 1));
  encode_utf8(units, {bytes, size});
  bytes[size] = '\0';
  return Text(bytes);
}

JSObjectRef evaluate_function(JSContextRef context, JSStringRef source) {
  const JSValueRef value = JSEvaluateScript(context, source, nullptr, nullptr, 1, nullptr);
  if (!value || !JSValueIsObject(context, value)) return nullptr;
  JSObjectRef function = JSValueToObject(context, value, nullptr);
  return function && JSObjectIsFunction(context, function) ? function : nullptr;
}

HeldGlobal::HeldGlobal(JSContextRef context) : context_(JSGlobalContextRetain(JSContextGetGlobalContext(context))) {}

HeldGlobal::~HeldGlobal() {
  if (context_) JSGlobalContextRelease(context_);
}

HeldFunction::HeldFunction(JSContextRef context, JSObjectRef function) : global_(context), function_(function) {
  JSValueProtect(global_.get(), function_);
}

// Unprotected before the global context is released (members go after the body).
HeldFunction::~HeldFunction() {
  if (global_.get()) JSValueUnprotect(global_.get(), function_);
}

JSValueRef HeldFunction::call(const JSValueRef* arguments, std::size_t count) const {
  return JSObjectCallAsFunction(global_.get(), function_, nullptr, count, arguments, nullptr);
}

ArgumentBytes argument_bytes(Bytes bytes, std::size_t file_above) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr);
  if (size > file_above) {
    if (auto file = sealed_memory_file({data, size})) return {.size = size, .bytes = nullptr, .file = std::move(*file)};
  }
  return {.size = size, .bytes = std::move(bytes), .file = {}};
}

std::optional<ArgumentBytes> script_text_utf8(JSContextRef context, JSValueRef text, const HeldFunction& text_piece,
                                              Utf8Limits limits) {
  const std::size_t length = length_of(context, text);
  if (length == 0) return ArgumentBytes{};
  // Every unit takes at least one byte.
  if (length > limits.max_bytes) return std::nullopt;
  if (length > kTextPiece && length > limits.file_above) {
    auto file = file_of(text, length, text_piece, limits.max_bytes);
    if (!file || file->file) return file;
  }
  // Small, or no memory file could be made: in memory.
  const ScriptString whole(JSValueToStringCopy(context, text, nullptr));
  const auto units = whole ? units_of(whole.get()) : std::span<const std::uint16_t>();
  const std::size_t size = utf8_size(units);
  if (size > limits.max_bytes) return std::nullopt;
  auto* bytes = static_cast<char*>(g_malloc(size));
  encode_utf8(units, {bytes, size});
  return argument_bytes(Bytes(g_bytes_new_take(bytes, size)), limits.file_above);
}

}  // namespace quorin::gtk
