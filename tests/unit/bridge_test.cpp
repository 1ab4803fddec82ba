/*
 * Follows a page's command call through the bridge, from the message text to the single reply that
 * goes back. decode_message turns page text into a call; handle_call takes a call with its
 * arguments at hand, checks the page's access and passes it to the handler; answer_call gets the
 * access decision ready-made and the arguments still unread, so that read_arguments is needed only
 * once a call is admitted. Each stage is tested by itself with hand-made input, and a callback
 * collects the replies so that their number can be checked before their content.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/build_settings.h"
#include "support/stub_window.h"

namespace {

using quorin::CallOrigin;
using quorin::CommandInvocation;
using quorin::CommandReply;
using quorin::bridge::IncomingCall;

using NamedWindow = quorin_test::StubWindow;

// What the test's handler does with a call that reaches it. DeclinesName returns false and leaves
// the answer to the bridge; ForgetsToReply returns true, as if the call were dealt with, without
// using the reply channel.
enum class Handler { Replies, DeclinesName, ForgetsToReply };

struct CallCase {
  const char* what;
  std::string command;
  std::string window;
  std::string page;
  Handler handler;
  // Checked apart from the reply, because a refusal in the reply would not prove that the command
  // had not already run.
  bool reaches_handler;
  nlohmann::json expected;  // {"id": ..., "value": ...}
};

TEST(HandleCall, EveryCallGetsExactlyOneReply) {
  auto context = quorin::app_context();
  ASSERT_TRUE(context) << context.error().message;
  // Two different ids, so the id in the reply tells whether the success or the error callback was
  // chosen.
  constexpr std::uint32_t kOk = 11, kErr = 22;
  const std::string admitted = "http://localhost:3000/app?x#y";
  // A command the access table knows is refused before the handler if page or window does not fit.
  // The misspelt Desktop_window_minimize does reach the handler, even from another address, and
  // the bridge turns the false it returns into "not found". The version command is answered by the
  // bridge itself, yet it still needs a page address that parses.
  const std::vector<CallCase> cases = {
      {"version built-in", "plugin:app|version", "main", admitted, Handler::Replies, false,
       {{"id", kOk}, {"value", quorin::build::kVersion}}},
      {"other built-in refused", "plugin:window|close", "main", admitted, Handler::Replies, false,
       {{"id", kErr}, {"value", "Command plugin:window|close not allowed by ACL"}}},
      {"admitted command", "desktop_window_minimize", "main", admitted, Handler::Replies, true,
       {{"id", kOk}, {"value", nullptr}}},
      {"stranger refused before the handler", "desktop_window_minimize", "main", "http://127.0.0.1:3000/",
       Handler::Replies, false, {{"id", kErr}, {"value", "Command desktop_window_minimize not allowed by ACL"}}},
      {"other window refused", "desktop_window_minimize", "other", admitted, Handler::Replies, false,
       {{"id", kErr}, {"value", "Command desktop_window_minimize not allowed by ACL"}}},
      {"unparsable page address refused", "plugin:app|version", "main", "not a url", Handler::Replies, false,
       {{"id", kErr}, {"value", "Command plugin:app|version not allowed by ACL"}}},
      {"unknown name answered by the bridge", "Desktop_window_minimize", "main", "http://127.0.0.1:9/",
       Handler::DeclinesName, true, {{"id", kErr}, {"value", "Command Desktop_window_minimize not found"}}},
      {"handler that forgets to reply", "desktop_window_close", "main", admitted, Handler::ForgetsToReply, true,
       {{"id", kErr}, {"value", "command desktop_window_close returned without a reply"}}},
  };
  for (const auto& c : cases) {
    NamedWindow window(c.window);
    bool reached = false;
    quorin::CommandHandler handler = [&](CommandInvocation invocation) {
      reached = true;
      if (c.handler == Handler::DeclinesName) return false;
      if (c.handler == Handler::Replies) {
        EXPECT_TRUE(invocation.reply.send(CommandReply::success()));
      }
      // For ForgetsToReply the invocation is destroyed with its reply unused; the call would stay
      // unanswered if the bridge did not send an error in the handler's place.
      return true;
    };
    std::vector<std::string> replies;
    quorin::bridge::handle_call(*context, handler, &window, c.window, CallOrigin{CallOrigin::Kind::Remote, c.page},
                                IncomingCall{c.command, kOk, kErr, nlohmann::json::object()},
                                [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(reached, c.reaches_handler) << c.what;
    ASSERT_EQ(replies.size(), 1u) << c.what;
    EXPECT_EQ(nlohmann::json::parse(replies[0]), c.expected) << c.what;
  }
}

TEST(AnswerCall, ArgumentsAreReadOnlyForAnAdmittedCallThatReachesTheHandler) {
  auto context = quorin::app_context();
  ASSERT_TRUE(context) << context.error().message;
  constexpr std::uint32_t kOk = 1, kErr = 2;
  using quorin::bridge::ArgumentForm;
  const std::string admitted = "http://localhost:3000/";
  const std::string refused = "http://127.0.0.1:3000/";
  // Fails to parse wherever it is read. A row that sends it and still gets the ACL refusal or the
  // version therefore shows that the arguments were left alone.
  const std::string not_json = "{not json";
  struct Case {
    const char* what;
    std::string command;
    std::string page;
    ArgumentForm form;
    std::string arguments;
    std::optional<nlohmann::json> handler_sees;  // nullopt: the handler is not reached
    nlohmann::json reply_value;
  };
  const std::vector<Case> cases = {
      {"refused: unreadable arguments are never read", "install_desktop_update", refused, ArgumentForm::JsonText,
       not_json, std::nullopt, "Command install_desktop_update not allowed by ACL"},
      {"built-in: arguments are never read", "plugin:app|version", admitted, ArgumentForm::JsonText, not_json,
       std::nullopt, quorin::build::kVersion},
      {"admitted: unreadable arguments answered", "install_desktop_update", admitted, ArgumentForm::JsonText,
       not_json, std::nullopt, "bridge message is malformed: the arguments are not JSON"},
      {"no arguments are an empty object", "desktop_window_close", admitted, ArgumentForm::None, "",
       nlohmann::json::object(), nullptr},
      {"JSON text", "install_desktop_update", admitted, ArgumentForm::JsonText, R"({"downloadUrl":"u"})",
       nlohmann::json{{"downloadUrl", "u"}}, nullptr},
      {"bytes", "install_desktop_update", admitted, ArgumentForm::Bytes, "hi", nlohmann::json("bytes:hi"), nullptr},
  };
  for (const auto& c : cases) {
    NamedWindow window("main");
    std::optional<nlohmann::json> seen;
    quorin::CommandHandler handler = [&](CommandInvocation invocation) {
      if (auto* bytes = std::get_if<quorin::RawBytes>(&invocation.payload)) {
        // The prefix keeps bytes apart from a JSON string with the same letters: the raw bytes
        // "hi" are seen as "bytes:hi".
        seen = "bytes:" + std::string(bytes->begin(), bytes->end());
      } else {
        seen = std::get<nlohmann::json>(invocation.payload);
      }
      EXPECT_TRUE(invocation.reply.send(CommandReply::success()));
      return true;
    };
    // A new cache for each row, so that no earlier decision is reused. The decision is made from
    // command and page alone, before answer_call sees the arguments.
    quorin::AccessCache cache(context->access_table, "main", "main");
    std::vector<std::string> replies;
    quorin::bridge::answer_call(*context, handler, &window, "main",
                                cache.decide(c.command, CallOrigin{CallOrigin::Kind::Remote, c.page}),
                                {c.command, kOk, kErr, c.form, c.arguments},
                                [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(seen, c.handler_sees) << c.what;
    ASSERT_EQ(replies.size(), 1u) << c.what;
    EXPECT_EQ(nlohmann::json::parse(replies[0])["value"], c.reply_value) << c.what;
  }
}

TEST(ReadArguments, JsonTextReadsAsTheGeneralParserReadsIt) {
  // The expected outcome comes from nlohmann itself, whose rules some rows depend on. For a
  // repeated key the last value wins, so {"a":"b","a":"c"} reads as {"a":"c"}; a leading UTF-8
  // byte order mark is skipped; the byte 0xFF, a raw tab inside a string, a trailing comma and
  // empty text are rejected.
  const std::vector<std::string> texts = {
      R"({"downloadUrl":"https://downloads.example.com/QUORIN Setup.msi"})",
      " { \"a\" : \"b\" ,\n\"c\":\"\"\t}\r\n",
      "{}",
      R"({"a":"b","a":"c"})",
      R"({"":""})",
      R"({"a":"\u0041\n\"\\"})",
      "{\"a\":\"\xc3\xa9\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"b\tc\"}",
      "\xef\xbb\xbf{\"a\":\"b\"}",
      R"({"a":1,"b":"c"})",
      R"({"a":"b",})",
      R"({"a":"b"} x)",
      R"({"a":"b")",
      R"({"a" "b"})",
      R"({"a":{"b":"c"}})",
      R"(["a"])",
      R"("a")",
      "null",
      "",
  };
  for (const auto& text : texts) {
    auto read = quorin::bridge::read_arguments(quorin::bridge::ArgumentForm::JsonText, text);
    // With exceptions switched off, a parse error yields a discarded value, so acceptance can be
    // compared as a plain boolean.
    auto expected = nlohmann::json::parse(text, nullptr, false);
    ASSERT_EQ(read.has_value(), !expected.is_discarded()) << text;
    if (!read) continue;
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(*read)) << text;
    EXPECT_EQ(std::get<nlohmann::json>(*read), expected) << text;
  }
}

TEST(DecodeMessage, ShapesOfPageMessages) {
  struct Case {
    const char* text;
    bool with_bytes;
    bool ok;
    const char* payload;  // expected JSON payload, or "bytes"
  };
  // Callback ids must be non-zero, differ from each other and fit 32 bits: 4294967295 is accepted
  // and 4294967296 is refused. A missing payload becomes {}, but an explicit null stays null.
  const std::vector<Case> cases = {
      {R"({"kind":"invoke","cmd":"a","callback":1,"error":2,"payload":{"k":1}})", false, true, R"({"k":1})"},
      {R"({"kind":"invoke","cmd":"a","callback":1,"error":2})", false, true, "{}"},
      {R"({"kind":"invoke","cmd":"a","callback":1,"error":2,"payload":[1]})", true, true, "bytes"},
      {R"({"kind":"invoke","cmd":"a","callback":1,"error":2,"payload":null})", false, true, "null"},
      {R"({"kind":"invoke","cmd":"a","callback":4294967295,"error":2})", false, true, "{}"},
      {R"({"kind":"invoke","cmd":"a","callback":4294967296,"error":2})", false, false, ""},
      {R"({"kind":"invoke","cmd":"a","callback":0,"error":2})", false, false, ""},
      {R"({"kind":"invoke","cmd":"a","callback":2,"error":2})", false, false, ""},
      {R"({"kind":"invoke","cmd":"a","callback":-1,"error":2})", false, false, ""},
      {R"({"kind":"invoke","cmd":"a","callback":"1","error":2})", false, false, ""},
      {R"({"kind":"invoke","cmd":7,"callback":1,"error":2})", false, false, ""},
      {R"({"kind":"invoke","callback":1,"error":2})", false, false, ""},
      {R"({"kind":"other"})", false, false, ""},
      {R"({"cmd":"a"})", false, false, ""},
      {R"([1,2])", false, false, ""},
      {R"({"kind":"invoke",)", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    std::optional<quorin::RawBytes> bytes;
    // Three bytes against the one-element array in the text, so the check below can tell that the
    // separate bytes took the place of the payload member.
    if (c.with_bytes) bytes = quorin::RawBytes{1, 2, 3};
    auto decoded = quorin::bridge::decode_message(c.text, bytes);
    ASSERT_EQ(decoded.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    const auto& payload = decoded->call.payload;
    // Converted to std::string because == on two const char* would compare addresses.
    if (std::string(c.payload) == "bytes") {
      ASSERT_TRUE(std::holds_alternative<quorin::RawBytes>(payload)) << c.text;
      EXPECT_EQ(std::get<quorin::RawBytes>(payload), (quorin::RawBytes{1, 2, 3}));
    } else {
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(payload)) << c.text;
      EXPECT_EQ(std::get<nlohmann::json>(payload), nlohmann::json::parse(c.payload)) << c.text;
    }
  }
  // A drag message is complete without cmd or callback ids, which an invoke message must have.
  auto drag = quorin::bridge::decode_message(R"({"kind":"drag"})", std::nullopt);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->kind, quorin::bridge::MessageKind::Drag);
}

}  // namespace
