#include "shell/gtk/webext/script_text.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <vector>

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

using Encoder = Utf8Progress (*)(std::span<const std::uint16_t>, std::span<char>);

// Why writing stopped; nothing while all is written.
using Refused = std::optional<TextRefusal>;

// A call's argument bytes as they are written: into a sealed memory file, or
// into memory where none can be made; never more than `max_bytes`.
class ArgumentWriter {
 public:
  ArgumentWriter(const HeldFunction& text_piece, std::size_t max_bytes, bool to_file)
      : text_piece_(text_piece), max_bytes_(max_bytes) {
    if (to_file) {
      if (auto writer = SealedFileWriter::create()) file_.emplace(std::move(*writer));
    }
    if (!file_) memory_ = g_byte_array_new();
  }
  ArgumentWriter(const ArgumentWriter&) = delete;
  ArgumentWriter& operator=(const ArgumentWriter&) = delete;
  ~ArgumentWriter() {
    if (memory_) g_byte_array_unref(memory_);
  }

  Refused bytes(std::string_view bytes) {
    size_ += bytes.size();
    if (size_ > max_bytes_) return TextRefusal::TooLarge;
    if (file_) return file_->append(bytes) ? Refused{} : TextRefusal::Unreadable;
    g_byte_array_append(memory_, reinterpret_cast<const guint8*>(bytes.data()), static_cast<guint>(bytes.size()));
    return {};
  }

  // `text`, a script string of `length` units, through `encode`: a long one a
  // piece at a time, never splitting a pair of surrogates between pieces.
  Refused text(JSContextRef context, JSValueRef text, std::size_t length, Encoder encode) {
    if (length <= kTextPiece) return whole_text(context, text, encode);
    JSContextRef world = text_piece_.context();
    for (std::size_t start = 0; start < length;) {
      const std::size_t end = std::min(length, start + kTextPiece);
      const JSValueRef range[3] = {text, JSValueMakeNumber(world, static_cast<double>(start)),
                                   JSValueMakeNumber(world, static_cast<double>(end))};
      const JSValueRef piece_value = text_piece_.call(range, 3);
      const ScriptString piece(piece_value && JSValueIsString(world, piece_value)
                                   ? JSValueToStringCopy(world, piece_value, nullptr)
                                   : nullptr);
      if (!piece) return TextRefusal::Unreadable;
      auto piece_units = units_of(piece.get());
      // The next piece starts with a pair's first half.
      if (end < length && !piece_units.empty() && piece_units.back() >= 0xD800 && piece_units.back() <= 0xDBFF) {
        piece_units = piece_units.first(piece_units.size() - 1);
      }
      if (piece_units.empty()) return TextRefusal::Unreadable;
      start += piece_units.size();
      if (const Refused refused = units(piece_units, encode)) return refused;
    }
    return {};
  }

  // `text` read whole, as the engine hands it over (widened to UTF-16).
  Refused whole_text(JSContextRef context, JSValueRef text, Encoder encode) {
    const ScriptString whole(JSValueToStringCopy(context, text, nullptr));
    return whole ? units(units_of(whole.get()), encode) : TextRefusal::Unreadable;
  }

  // Nothing when the file could not be sealed.
  std::optional<ArgumentBytes> finish(std::size_t file_above) && {
    if (file_) {
      auto sealed = std::move(*file_).seal();
      if (!sealed) return std::nullopt;
      return ArgumentBytes{.size = size_, .bytes = nullptr, .file = std::move(*sealed)};
    }
    return argument_bytes(Bytes(g_byte_array_free_to_bytes(std::exchange(memory_, nullptr))), file_above);
  }

 private:
  Refused units(std::span<const std::uint16_t> units, Encoder encode) {
    while (!units.empty()) {
      const Utf8Progress step = encode(units, buffer_);
      if (const Refused refused = bytes({buffer_.data(), step.written})) return refused;
      units = units.subspan(step.read);
    }
    return {};
  }

  const HeldFunction& text_piece_;
  const std::size_t max_bytes_;
  std::optional<SealedFileWriter> file_;
  GByteArray* memory_ = nullptr;
  std::size_t size_ = 0;
  std::array<char, 64 * 1024> buffer_;
};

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
    ArgumentWriter writer(text_piece, limits.max_bytes, true);
    const Refused refused = writer.text(context, text, length, encode_utf8);
    if (refused == TextRefusal::TooLarge) return std::nullopt;
    if (!refused) {
      if (auto written = std::move(writer).finish(limits.file_above)) return written;
    }
  }
  // Small, or not readable in pieces (or not sealed): whole, in memory.
  ArgumentWriter writer(text_piece, limits.max_bytes, false);
  if (const Refused refused = writer.whole_text(context, text, encode_utf8)) {
    if (*refused == TextRefusal::TooLarge) return std::nullopt;
    return ArgumentBytes{};
  }
  return std::move(writer).finish(limits.file_above);
}

std::expected<ArgumentBytes, TextRefusal> script_json_parts_utf8(JSContextRef context, JSValueRef parts,
                                                                 const HeldFunction& text_piece, Utf8Limits limits) {
  JSObjectRef array = JSValueIsArray(context, parts) ? JSValueToObject(context, parts, nullptr) : nullptr;
  if (!array) return std::unexpected(TextRefusal::Unreadable);
  const std::size_t count = length_of(context, parts);
  std::vector<std::pair<JSValueRef, std::size_t>> texts;
  texts.reserve(count);
  // Every unit takes at least one byte, and a string its two quotation marks.
  std::size_t least = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const JSValueRef part = JSObjectGetPropertyAtIndex(context, array, static_cast<unsigned>(i), nullptr);
    if (!part || !JSValueIsString(context, part)) return std::unexpected(TextRefusal::Unreadable);
    texts.emplace_back(part, length_of(context, part));
    least += texts.back().second + (i % 2 ? 2 : 0);
    if (least > limits.max_bytes) return std::unexpected(TextRefusal::TooLarge);
  }
  ArgumentWriter writer(text_piece, limits.max_bytes, least > limits.file_above);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto [part, length] = texts[i];
    const bool string = i % 2;
    Refused refused = string ? writer.bytes("\"") : Refused{};
    if (!refused && length) refused = writer.text(context, part, length, string ? encode_json_string : encode_utf8);
    if (!refused && string) refused = writer.bytes("\"");
    if (refused) return std::unexpected(*refused);
  }
  auto written = std::move(writer).finish(limits.file_above);
  if (!written) return std::unexpected(TextRefusal::Unreadable);
  return std::move(*written);
}

}  // namespace quorin::gtk
