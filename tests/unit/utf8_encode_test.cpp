#include "base/utf8_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin {
namespace {

std::span<const std::uint16_t> units(const std::u16string& text) {
  return {reinterpret_cast<const std::uint16_t*>(text.data()), text.size()};
}

struct Case {
  const char* what;
  std::u16string text;
  std::string utf8;
};

std::vector<Case> cases() {
  const std::u16string run(40, u'x');  // longer than a block, so both paths meet
  const std::string run8(40, 'x');
  return {
      {"empty", u"", ""},
      {"ascii run", run, run8},
      {"zero units", std::u16string(3, u'\0'), std::string(3, '\0')},
      {"two and three bytes", u"\u00e9\u07ff\u0800\u20ac\uffff", "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
      {"a pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"non-ascii inside a run", run + u"\u00e9" + run, run8 + "\xC3\xA9" + run8},
      {"a pair across a block's end", std::u16string(15, u'a') + u"\U00010000" + run,
       std::string(15, 'a') + "\xF0\x90\x80\x80" + run8},
      {"lone high at the end", u"a" + std::u16string(1, char16_t(0xD800)), "a\xEF\xBF\xBD"},
      {"lone low", std::u16string(1, char16_t(0xDC00)) + u"b", "\xEF\xBF\xBD" "b"},
      {"high before a non-low", std::u16string(1, char16_t(0xDBFF)) + u"c", "\xEF\xBF\xBD" "c"},
      {"two highs then a low", std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
       "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"swapped pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
}

TEST(Utf8Encode, EachTextComesOutAsABrowserEncodesIt) {
  for (const Case& c : cases()) {
    EXPECT_EQ(utf8_size(units(c.text)), c.utf8.size()) << c.what;
    std::string out(c.utf8.size(), '?');
    const Utf8Progress done = encode_utf8(units(c.text), out);
    EXPECT_EQ(done.read, c.text.size()) << c.what;
    EXPECT_EQ(done.written, c.utf8.size()) << c.what;
    EXPECT_EQ(out, c.utf8) << c.what;
  }
}

// A string's content as JSON.stringify writes it.
std::vector<Case> json_cases() {
  const std::u16string run(40, u'x');
  const std::string run8(40, 'x');
  return {
      {"plain run", run, run8},
      {"quote and reverse solidus", u"a\"b\\c", "a\\\"b\\\\c"},
      {"short escapes", u"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {"other controls in hex", std::u16string{0, 1, 0x1F, 0x20, 0x7F}, std::string("\\u0000\\u0001\\u001f \x7F")},
      {"a quote inside a run", run + u"\"" + run, run8 + "\\\"" + run8},
      {"non-ascii and a pair", u"\u00e9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone surrogates", std::u16string{char16_t(0xD800), u'a', char16_t(0xDFFF)}, "\\ud800a\\udfff"},
      {"lone high at the end", u"a" + std::u16string(1, char16_t(0xDBFF)), "a\\udbff"},
  };
}

TEST(Utf8Encode, JsonStringContentIsAsJsonStringifyWritesIt) {
  for (const Case& c : json_cases()) {
    std::string out(c.utf8.size() + 8, '?');
    const Utf8Progress done = encode_json_string(units(c.text), out);
    EXPECT_EQ(done.read, c.text.size()) << c.what;
    EXPECT_EQ(out.substr(0, done.written), c.utf8) << c.what;
  }
}

using Encoder = Utf8Progress (*)(std::span<const std::uint16_t>, std::span<char>);

// The case's text written `capacity` bytes at a time.
std::string a_buffer_at_a_time(Encoder encode, const Case& c, std::size_t capacity) {
  std::string whole;
  std::span<const std::uint16_t> rest = units(c.text);
  while (!rest.empty()) {
    std::string buffer(capacity, '?');
    const Utf8Progress step = encode(rest, buffer);
    if (step.read == 0) {
      ADD_FAILURE() << c.what << ": nothing taken with " << capacity << " bytes of room";
      break;
    }
    whole.append(buffer, 0, step.written);
    rest = rest.subspan(step.read);
  }
  return whole;
}

TEST(Utf8Encode, ABufferAtATimeNeverSplitsACharacter) {
  for (const Case& c : json_cases()) {
    for (std::size_t capacity : {6, 7, 17, 40}) {
      EXPECT_EQ(a_buffer_at_a_time(encode_json_string, c, capacity), c.utf8)
          << c.what << ", JSON, " << capacity << " bytes at a time";
    }
  }
  for (const Case& c : cases()) {
    // From the smallest buffer every character fits in to ones a block fits in.
    for (std::size_t capacity : {4, 5, 7, 17, 40, 100}) {
      EXPECT_EQ(a_buffer_at_a_time(encode_utf8, c, capacity), c.utf8) << c.what << ", " << capacity << " bytes at a time";
    }
    // Too little room for the next character: nothing is taken.
    if (c.utf8.size() >= 4 && static_cast<unsigned char>(c.utf8[0]) >= 0xF0) {
      char small[3];
      EXPECT_EQ(encode_utf8(units(c.text), small).read, 0u) << c.what;
    }
  }
}

}  // namespace
}  // namespace quorin
