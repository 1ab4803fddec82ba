#include "base/json_string.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(JsonString, EveryUnitComesBackAsWritten) {
  const std::u16string zeros = std::u16string(u"a") + char16_t(0) + u"b" + char16_t(0) + char16_t(0);
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {uR"("")", u""},
      {uR"("plain text")", u"plain text"},
      // The bytes form of the bridge: one unit per byte, zero bytes included.
      {uR"("a\u0000b\u0000\u0000")", zeros},
      {uR"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
      {uR"("\u00ff\u00FE\u20ac")", u"\u00ff\u00fe\u20ac"},
      // A lone surrogate is kept, not replaced.
      {uR"("x\ud800y")", std::u16string(u"x") + char16_t(0xD800) + u"y"},
      {u"\"\u00e9\U0001F600\"", u"\u00e9\U0001F600"},
  };
  for (const auto& [json, value] : cases) {
    EXPECT_EQ(decode_json_string(json), value);
  }
}

TEST(JsonString, AnythingButOneStringLiteralIsRefused) {
  for (const std::u16string& json : std::vector<std::u16string>{
           u"", u"\"", u"abc", u"{\"a\":1}", u"\"a\"\"", u"\"a\\\"", u"\"\\x41\"", u"\"\\u12\"", u"\"\\u12g4\"",
           std::u16string(u"\"a") + char16_t(0) + u"\"", u"\"tab\there\"", u"\"a\" ", u"1"}) {
    EXPECT_EQ(decode_json_string(json), std::nullopt);
  }
}

}  // namespace
}  // namespace quorin
