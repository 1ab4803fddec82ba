// The web-process extension reads a page's strings through the engine's C
// API and writes their UTF-8 itself; these run that code against the engine,
// with the isolated world's piece reader from its own script file.
#include "shell/gtk/webext/script_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sealed_memory.h"

namespace quorin::gtk {
namespace {

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

class ScriptText : public testing::Test {
 protected:
  ScriptText() : context_(JSGlobalContextCreate(nullptr)) {
    std::ifstream file(QUORIN_SOURCE_DIR "/src/shell/gtk/webext/scripts/text_piece.js");
    std::stringstream source;
    source << file.rdbuf();
    JSObjectRef function = evaluate_function(context_, script_string(source.str().c_str()).get());
    if (function) text_piece_.emplace(context_, function);
  }
  ~ScriptText() override {
    text_piece_.reset();
    JSGlobalContextRelease(context_);
  }

  JSValueRef evaluate(const std::string& expression) {
    return JSEvaluateScript(context_, script_string(expression.c_str()).get(), nullptr, nullptr, 1, nullptr);
  }

  std::optional<ArgumentBytes> read(const std::string& expression, Utf8Limits limits) {
    return script_text_utf8(context_, evaluate(expression), *text_piece_, limits);
  }

  static std::string bytes_of(const ArgumentBytes& text) {
    if (text.file) {
      auto view = map_sealed(text.file.get(), text.size);
      return view ? std::string(view->bytes()) : "(unreadable file)";
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(text.bytes ? g_bytes_get_data(text.bytes.get(), &size) : nullptr);
    return std::string(data ? data : "", size);
  }

  JSGlobalContextRef context_;
  std::optional<HeldFunction> text_piece_;
};

constexpr Utf8Limits kLimits{.max_bytes = 400000, .file_above = 1000};
const std::string kPiece = std::to_string(kTextPiece);

TEST_F(ScriptText, EachTextArrivesAsItsUtf8InMemoryOrInASealedFile) {
  ASSERT_TRUE(text_piece_);
  struct Case {
    const char* what;
    std::string expression;
    std::string utf8;
    bool in_file;
  };
  const std::vector<Case> cases = {
      {"empty", "''", "", false},
      {"small JSON", "JSON.stringify({downloadUrl: 'https://h/x'})", R"({"downloadUrl":"https://h/x"})", false},
      {"small but past the file size", "'\\u00e9'.repeat(600)", repeat("\xC3\xA9", 600), true},
      {"large JSON, read in pieces", "JSON.stringify({downloadUrl: 'x'.repeat(200000)})",
       "{\"downloadUrl\":\"" + std::string(200000, 'x') + "\"}", true},
      {"a pair across pieces", "'a'.repeat(" + kPiece + " - 1) + '\\u{1F600}' + 'b'.repeat(1000)",
       std::string(kTextPiece - 1, 'a') + "\xF0\x9F\x98\x80" + std::string(1000, 'b'), true},
      {"a lone surrogate at a piece's end", "'a'.repeat(" + kPiece + " - 1) + '\\ud800' + 'c'.repeat(1000)",
       std::string(kTextPiece - 1, 'a') + "\xEF\xBF\xBD" + std::string(1000, 'c'), true},
      {"a lone surrogate last", "'a'.repeat(100000) + '\\udbff'", std::string(100000, 'a') + "\xEF\xBF\xBD", true},
      {"two-byte text at the limit", "'\\u00e9'.repeat(200000)", repeat("\xC3\xA9", 200000), true},
  };
  for (const Case& c : cases) {
    const auto text = read(c.expression, kLimits);
    ASSERT_TRUE(text) << c.what;
    EXPECT_EQ(text->size, c.utf8.size()) << c.what;
    EXPECT_EQ(static_cast<bool>(text->file), c.in_file) << c.what;
    EXPECT_TRUE(bytes_of(*text) == c.utf8) << c.what;
  }
}

TEST_F(ScriptText, TextsPastTheLimitAreRefused) {
  ASSERT_TRUE(text_piece_);
  for (const auto& [what, expression, limits] : std::vector<std::tuple<const char*, std::string, Utf8Limits>>{
           {"more units than bytes allowed", "'x'.repeat(400001)", kLimits},
           {"read in pieces, past the limit in bytes", "'\\u00e9'.repeat(200001)", kLimits},
           {"read whole, past the limit in bytes", "'\\u00e9'.repeat(60)", {.max_bytes = 100, .file_above = 50}},
       }) {
    EXPECT_FALSE(read(expression, limits)) << what;
  }
}

// A JSON text in parts comes out as the engine's own JSON.stringify of the
// same value, whatever the strings set apart hold and wherever the pieces
// they are read in end.
TEST_F(ScriptText, AJsonTextInPartsIsWhatJsonStringifyWrites) {
  ASSERT_TRUE(text_piece_);
  const std::vector<std::pair<const char*, std::string>> strings = {
      {"long ASCII", "'x'.repeat(200000)"},
      {"escapes and controls", "'\"\\\\\\b\\f\\n\\r\\t\\u0000\\u001f\\u007f'.repeat(9000)"},
      {"non-ASCII and pairs", "'\\u00e9\\u20ac\\u{1F600}'.repeat(20000)"},
      {"a pair across pieces", "'a'.repeat(" + kPiece + " - 1) + '\\u{1F600}' + 'b'.repeat(10)"},
      {"lone surrogates, one at a piece's end", "'a'.repeat(" + kPiece + " - 1) + '\\ud800' + '\\udc00x\\udbff'"},
      {"short", "'ok'"},
      {"empty", "''"},
  };
  for (const auto& [what, string] : strings) {
    const std::string value = "({url: " + string + ", n: [1, {q: " + string + "}]})";
    // The engine's JSON text, with the strings cut out as the page library cuts them.
    const std::string parts = "(v => { const t = JSON.stringify(v), s = JSON.stringify(v.url), at = t.indexOf(s),"
                              " again = t.indexOf(s, at + s.length);"
                              " return [t.slice(0, at), v.url, t.slice(at + s.length, again), v.url,"
                              " t.slice(again + s.length)]; })" + value;
    const Utf8Limits limits{.max_bytes = 1 << 20, .file_above = 1000};
    const auto expected = read("JSON.stringify" + value, limits);
    const auto text = script_json_parts_utf8(context_, evaluate(parts), *text_piece_, limits);
    ASSERT_TRUE(expected && text) << what;
    EXPECT_EQ(text->size, expected->size) << what;
    EXPECT_TRUE(bytes_of(*text) == bytes_of(*expected)) << what;
  }
  const std::vector<std::tuple<const char*, std::string, TextRefusal>> refused = {
      {"more units than bytes allowed", "['{\"a\":', 'x'.repeat(400000), '}']", TextRefusal::TooLarge},
      {"past the limit once escaped", "['', '\\n'.repeat(200001), '']", TextRefusal::TooLarge},
      {"not strings", "['{\"a\":', 5, '}']", TextRefusal::Unreadable},
      {"not an array", "'{}'", TextRefusal::Unreadable},
  };
  for (const auto& [what, expression, refusal] : refused) {
    const auto text = script_json_parts_utf8(context_, evaluate(expression), *text_piece_, kLimits);
    ASSERT_FALSE(text) << what;
    EXPECT_EQ(text.error(), refusal) << what;
  }
}

}  // namespace
}  // namespace quorin::gtk
