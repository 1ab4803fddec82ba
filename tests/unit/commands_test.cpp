/*
 * Tests the desktop commands at two levels. DispatchTest sends a CommandInvocation through a
 * CommandDispatcher and checks whether the name was claimed, what was replied and what the window
 * or the update step was asked to do; WindowCommandTest calls the window commands directly,
 * several in a row where needed. Both use FakeWindow, which records the operations asked of it and
 * fails on demand, so the order of calls is part of a case. Cases are tables with designated
 * initializers, where a row names just the fields that differ from the defaults.
 */
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/window_commands.h"
#include "shell/app.h"
#include "update/desktop_updater.h"

namespace quorin {
namespace {

using nlohmann::json;

// A window that records what was asked of it; any operation can be made to fail.
class FakeWindow final : public Window {
 public:
  // Public so that a test can set the starting state without leaving an entry in calls.
  bool maximized = false;
  bool close_queued = false;
  std::vector<std::string> calls;
  std::map<std::string, std::string> failures;  // operation -> the shell's error text

  const std::string& label() const override { return label_; }
  Result<void> minimize() override { return record("minimize"); }
  // The state follows only a successful call, so after an injected failure a test can see that the
  // window stayed as it was.
  Result<void> maximize() override {
    auto result = record("maximize");
    if (result) maximized = true;
    return result;
  }
  Result<void> unmaximize() override {
    auto result = record("unmaximize");
    if (result) maximized = false;
    return result;
  }
  Result<bool> is_maximized() override {
    auto result = record("is_maximized");
    // A Result<void> cannot be returned as a Result<bool>, so the error is wrapped again.
    if (!result) return std::unexpected(result.error());
    return maximized;
  }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> show() override { return record("show"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> request_close() override {
    auto result = record("request_close");
    if (result) close_queued = true;
    return result;
  }
  Result<void> set_icon(const IconImage&) override { return record("set_icon"); }
  Result<void> navigate(const std::string& address) override { return record("navigate " + address); }

 private:
  // Notes the operation before looking for a failure, so calls also shows the attempt that failed.
  // Operations without an entry in failures succeed.
  Result<void> record(const std::string& operation) {
    calls.push_back(operation);
    if (auto failure = failures.find(operation); failure != failures.end()) {
      return fail(failure->second);
    }
    return {};
  }
  std::string label_ = "main";
};

// Designated initializers must follow the order of these members, so moving a field can break rows
// that name it. A new field with a default value leaves the existing rows valid.
struct DispatchCase {
  std::string name;
  std::string command;
  std::string payload = {};  // JSON text as the bridge parsed it, or the bytes of a bytes payload
  // Selects how payload is used: parsed as JSON, or its characters taken as the bytes themselves.
  // With it set, "[1]" is three bytes and not an array.
  bool raw_bytes = false;
  bool handled = true;
  std::optional<std::string> failure = std::nullopt;  // nullopt: Success null (when handled)
  std::vector<std::string> window_calls = {};
  // What the test's own update step received. nullopt means that it was not called, while "" means
  // that it was called with an empty address.
  std::optional<std::string> update_argument = std::nullopt;
  std::optional<std::string> update_failure = std::nullopt;
  // Passes a null window; the window commands must then answer with an error instead of using the
  // pointer.
  bool no_window = false;
  std::map<std::string, std::string> window_failures = {};
  // Update calls use a stand-in update step unless this is set (then the
  // product's own); every other call goes through the product's handler.
  bool registered_handler = false;
};

// Named in failure output; also keeps GoogleTest from dumping the raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

// Serves both as the injected failure and as the end of the expected text: a command puts its own
// prefix, such as "failed to close window: ", before the shell's words.
const std::string kSendFailed = "runtime error: failed to send message to the webview";

std::vector<DispatchCase> dispatch_cases() {
  const std::string bad_type =
      "invalid args `downloadUrl` for command `install_desktop_update`: invalid type: ";
  // The same answer is expected for null, for objects without the exact key and for payloads that
  // are not objects, such as a bare string or an array.
  const std::string missing =
      "invalid args `downloadUrl` for command `install_desktop_update`: command "
      "install_desktop_update missing required key downloadUrl";
  // TrailingNul gives the length 21, the 20 characters of the name plus the NUL, because a string
  // made from the bare literal would stop before it. The number rows fix the printed form: a whole
  // float keeps ".0", 1e15 is written out and 0.00001 stays plain, while 1e300 and 1.5e-7 use an
  // exponent. 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit
  // integer holds, so the parser delivers a floating point number. In UpdateUntrimmed the \t of
  // the raw literal is a JSON escape that becomes a real tab.
  return {
      // Names are matched whole, byte for byte.
      {.name = "UpperCaseLetter", .command = "Desktop_window_minimize", .payload = "{}", .handled = false},
      {.name = "AllCaps", .command = "INSTALL_DESKTOP_UPDATE", .payload = R"({"downloadUrl":"https://a"})", .handled = false},
      {.name = "LeadingBlank", .command = " desktop_window_close", .payload = "{}", .handled = false},
      {.name = "TrailingBlank", .command = "desktop_window_close ", .payload = "{}", .handled = false},
      {.name = "MissingLastLetter", .command = "desktop_window_toggle_maximiz", .payload = "{}", .handled = false},
      {.name = "MissingLastLetterUpdate", .command = "install_desktop_updat", .payload = R"({"downloadUrl":"https://a"})", .handled = false},
      {.name = "EmptyName", .command = "", .payload = "{}", .handled = false},
      {.name = "PluginName", .command = "plugin:app|version", .payload = "{}", .handled = false},
      {.name = "TrailingNul", .command = std::string("desktop_window_close\0", 21), .payload = "{}", .handled = false},

      // Window commands ignore whatever arguments come along.
      {.name = "MinimizeNoArgs", .command = "desktop_window_minimize", .payload = "null", .window_calls = {"minimize"}},
      {.name = "MinimizeWindowMember", .command = "desktop_window_minimize", .payload = R"({"window":"other","label":"x"})", .window_calls = {"minimize"}},
      {.name = "ToggleBytes", .command = "desktop_window_toggle_maximize", .payload = "[1]", .raw_bytes = true, .window_calls = {"is_maximized", "maximize"}},
      {.name = "CloseArray", .command = "desktop_window_close", .payload = "[1,2]", .window_calls = {"request_close"}},
      {.name = "CloseFails", .command = "desktop_window_close", .payload = "{}", .failure = "failed to close window: " + kSendFailed, .window_calls = {"request_close"},
       .window_failures = {{"request_close", kSendFailed}}},
      {.name = "MinimizeWithoutWindow", .command = "desktop_window_minimize", .payload = "{}", .failure = "failed to minimize window: runtime error: calling window not found", .no_window = true},
      {.name = "ToggleWithoutWindow", .command = "desktop_window_toggle_maximize", .payload = "{}", .failure = "failed to read maximized state: runtime error: calling window not found", .no_window = true},
      {.name = "CloseWithoutWindow", .command = "desktop_window_close", .payload = "{}", .failure = "failed to close window: runtime error: calling window not found", .no_window = true},

      // downloadUrl missing.
      {.name = "UpdateNoArgs", .command = "install_desktop_update", .payload = "null", .failure = missing},
      {.name = "UpdateEmptyObject", .command = "install_desktop_update", .payload = "{}", .failure = missing},
      {.name = "UpdateLowerCaseKey", .command = "install_desktop_update", .payload = R"({"downloadurl":"https://a"})", .failure = missing},
      {.name = "UpdateSnakeCaseKey", .command = "install_desktop_update", .payload = R"({"download_url":"https://a"})", .failure = missing},
      {.name = "UpdateStringPayload", .command = "install_desktop_update", .payload = R"("https://a")", .failure = missing},
      {.name = "UpdateArrayPayload", .command = "install_desktop_update", .payload = R"(["https://a"])", .failure = missing},

      // downloadUrl present but not a string.
      {.name = "UpdateNull", .command = "install_desktop_update", .payload = R"({"downloadUrl":null})", .failure = bad_type + "null, expected a string"},
      {.name = "UpdateTrue", .command = "install_desktop_update", .payload = R"({"downloadUrl":true})", .failure = bad_type + "boolean `true`, expected a string"},
      {.name = "UpdateFalse", .command = "install_desktop_update", .payload = R"({"downloadUrl":false})", .failure = bad_type + "boolean `false`, expected a string"},
      {.name = "UpdateInteger", .command = "install_desktop_update", .payload = R"({"downloadUrl":5})", .failure = bad_type + "integer `5`, expected a string"},
      {.name = "UpdateNegativeInteger", .command = "install_desktop_update", .payload = R"({"downloadUrl":-3})", .failure = bad_type + "integer `-3`, expected a string"},
      {.name = "UpdateFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":1.5})", .failure = bad_type + "floating point `1.5`, expected a string"},
      {.name = "UpdateWholeFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":2.0})", .failure = bad_type + "floating point `2.0`, expected a string"},
      {.name = "UpdateNegativeZero", .command = "install_desktop_update", .payload = R"({"downloadUrl":-0.0})", .failure = bad_type + "floating point `-0.0`, expected a string"},
      {.name = "UpdateShortestDigits", .command = "install_desktop_update", .payload = R"({"downloadUrl":0.1})", .failure = bad_type + "floating point `0.1`, expected a string"},
      {.name = "UpdateSmallFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":0.00001})", .failure = bad_type + "floating point `0.00001`, expected a string"},
      {.name = "UpdateTinyFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":1.5e-7})", .failure = bad_type + "floating point `1.5e-7`, expected a string"},
      {.name = "UpdateLargeWholeFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":1e15})", .failure = bad_type + "floating point `1000000000000000.0`, expected a string"},
      {.name = "UpdateHugeFloat", .command = "install_desktop_update", .payload = R"({"downloadUrl":1e300})", .failure = bad_type + "floating point `1e300`, expected a string"},
      {.name = "UpdateBeyondUnsigned", .command = "install_desktop_update", .payload = R"({"downloadUrl":18446744073709551616})", .failure = bad_type + "floating point `1.8446744073709552e19`, expected a string"},
      {.name = "UpdateObject", .command = "install_desktop_update", .payload = R"({"downloadUrl":{"href":"https://a"}})", .failure = bad_type + "map, expected a string"},
      {.name = "UpdateArrayValue", .command = "install_desktop_update", .payload = R"({"downloadUrl":["https://a"]})", .failure = bad_type + "sequence, expected a string"},

      // A bytes payload carries no keys.
      {.name = "UpdateBytes", .command = "install_desktop_update", .payload = R"(["https://a"])", .raw_bytes = true,
       .failure = "invalid args `downloadUrl` for command `install_desktop_update`: command install_desktop_update "
                  "expected a value for key downloadUrl but the IPC call used a bytes payload"},

      // Any string reaches the update step unchanged; its answer is the reply.
      {.name = "UpdateEmptyString", .command = "install_desktop_update", .payload = R"({"downloadUrl":""})", .update_argument = ""},
      {.name = "UpdateUntrimmed", .command = "install_desktop_update", .payload = R"({"downloadUrl":" https://a/b.msi\t","other":1})", .update_argument = " https://a/b.msi\t"},
      {.name = "UpdateFails", .command = "install_desktop_update", .payload = R"({"downloadUrl":"ftp://a"})", .failure = "invalid download url",
       .update_argument = "ftp://a", .update_failure = "invalid download url"},
      // The registered handler runs the real update, which refuses this address
      // before it touches the system.
      {.name = "UpdateRealCommand", .command = "install_desktop_update", .payload = R"({"downloadUrl":"HTTPS://a"})",
       .failure = "invalid download url", .registered_handler = true},
  };
}

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, AnswersOnceForItsOwnNamesAndNeverForOthers) {
  const DispatchCase& c = GetParam();
  FakeWindow window;
  window.failures = c.window_failures;

  // Stays empty if the dispatcher rejects the arguments before the update step, as it must for a
  // missing or mistyped downloadUrl.
  std::optional<std::string> update_argument;
  // This dispatcher's update step notes the address and replies at once, so a row can check what
  // passes through without starting an update.
  CommandDispatcher dispatch([&](const std::string& url, const std::string& window_label, ReplyChannel reply) {
    update_argument = url;
    EXPECT_EQ(window_label, c.no_window ? "" : "main");
    // The step's reply is the reply to the call: its error text must arrive without a prefix,
    // unlike the errors of the window commands.
    reply.send(c.update_failure ? CommandReply::failure(*c.update_failure) : CommandReply::success(nullptr));
  });

  std::vector<CommandReply> replies;
  auto token = std::make_shared<int>(0);  // shows whether the reply channel was let go
  CommandInvocation invocation{
      .command = c.command,
      .payload = c.raw_bytes ? Payload(RawBytes(c.payload.begin(), c.payload.end()))
                             : Payload(json::parse(c.payload)),
      .window = c.no_window ? nullptr : &window,
      .webview_label = "main",
      .access = {},
      .reply = ReplyChannel(c.command, 1, 2, [&replies, token](CommandReply reply) {
        replies.push_back(std::move(reply));
      }),
  };

  // The product's update step, before any loop exists to wait in.
  DesktopUpdatePlugin updates;
  // updates is declared first and so is destroyed after the dispatcher built on it.
  CommandDispatcher product(updates);
  // Misspelt names go to the product's dispatcher as well, so their rejection is tested on the
  // real one. The conditional evaluates a single branch, hence invocation is moved once; it must
  // not be used afterwards.
  const bool handled = c.command == "install_desktop_update" && !c.registered_handler
                           ? dispatch(std::move(invocation))
                           : product(std::move(invocation));
  EXPECT_EQ(handled, c.handled);
  // The lambda in the reply channel holds a second copy of token. A count back at 1 means that the
  // channel was destroyed, whereas a dispatcher that kept the invocation would leave at least 2.
  EXPECT_EQ(token.use_count(), 1) << "the invocation must be released";
  // Compares order as well as content: a toggle has to read the state before it changes it.
  EXPECT_EQ(window.calls, c.window_calls);
  EXPECT_EQ(update_argument, c.update_argument);
  // An unclaimed name gets no reply at this level. The caller learns of it from the false and can
  // answer itself, as the bridge does with "not found"; a reply here as well would make two.
  if (!c.handled) {
    EXPECT_TRUE(replies.empty());
    return;
  }
  ASSERT_EQ(replies.size(), 1u);
  if (c.failure) {
    EXPECT_EQ(replies[0].kind, CommandReply::Kind::Failure);
    EXPECT_EQ(replies[0].value, json(*c.failure));
  } else {
    EXPECT_EQ(replies[0].kind, CommandReply::Kind::Success);
    // The dumped text pins JSON null exactly; an empty object would give "{}" and an empty string
    // a pair of quotes.
    EXPECT_EQ(replies[0].value.dump(), "null");
  }
}

// The row's name becomes part of the test's name, so it must be unique within the table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, DispatchTest, testing::ValuesIn(dispatch_cases()),
                         [](const auto& info) { return info.param.name; });

using WindowCommand = Result<void> (*)(Window&);

// The commands run one after the other on the same window. results has one entry per command,
// while calls can have more, since a toggle that can read the state makes two.
struct WindowCase {
  std::string name;
  bool maximized_before = false;
  std::map<std::string, std::string> failures = {};
  std::vector<WindowCommand> commands = {};
  std::vector<std::optional<std::string>> results = {};  // nullopt: success
  std::vector<std::string> calls = {};
  // State after the last command; a row that leaves this out expects a window that is not
  // maximized.
  bool maximized_after = false;
  bool close_queued = false;
};

// Has to stand in the namespace of WindowCase, where GoogleTest finds it by the argument's type.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

const std::string kReceiveFailed = "runtime error: failed to receive message from webview";

// A toggle reads the state and then makes one change: ToggleTwice from a normal window records
// is_maximized, maximize, is_maximized, unmaximize and ends normal. If the read fails, no change
// is attempted, since the direction is unknown. If the change fails, the state stays:
// ToggleUnmaximizeFails begins and ends maximized. The prefix names the step that failed, so a
// toggle has three different error texts.
std::vector<WindowCase> window_cases() {
  return {
      {.name = "MinimizeTwice", .commands = {desktop_window_minimize, desktop_window_minimize},
       .results = {std::nullopt, std::nullopt}, .calls = {"minimize", "minimize"}},
      {.name = "MinimizeFails", .failures = {{"minimize", kSendFailed}}, .commands = {desktop_window_minimize},
       .results = {"failed to minimize window: " + kSendFailed}, .calls = {"minimize"}},
      {.name = "ToggleNormal", .commands = {desktop_window_toggle_maximize},
       .results = {std::nullopt}, .calls = {"is_maximized", "maximize"}, .maximized_after = true},
      {.name = "ToggleMaximized", .maximized_before = true, .commands = {desktop_window_toggle_maximize},
       .results = {std::nullopt}, .calls = {"is_maximized", "unmaximize"}},
      {.name = "ToggleTwice", .commands = {desktop_window_toggle_maximize, desktop_window_toggle_maximize},
       .results = {std::nullopt, std::nullopt}, .calls = {"is_maximized", "maximize", "is_maximized", "unmaximize"}},
      {.name = "ToggleReadFails", .failures = {{"is_maximized", kReceiveFailed}}, .commands = {desktop_window_toggle_maximize},
       .results = {"failed to read maximized state: " + kReceiveFailed}, .calls = {"is_maximized"}},
      {.name = "ToggleMaximizeFails", .failures = {{"maximize", kSendFailed}}, .commands = {desktop_window_toggle_maximize},
       .results = {"failed to maximize window: " + kSendFailed}, .calls = {"is_maximized", "maximize"}},
      {.name = "ToggleUnmaximizeFails", .maximized_before = true, .failures = {{"unmaximize", kSendFailed}},
       .commands = {desktop_window_toggle_maximize}, .results = {"failed to unmaximize window: " + kSendFailed},
       .calls = {"is_maximized", "unmaximize"}, .maximized_after = true},
      {.name = "Close", .commands = {desktop_window_close}, .results = {std::nullopt}, .calls = {"request_close"},
       .close_queued = true},
      {.name = "CloseFails", .failures = {{"request_close", kSendFailed}}, .commands = {desktop_window_close},
       .results = {"failed to close window: " + kSendFailed}, .calls = {"request_close"}},
  };
}

class WindowCommandTest : public testing::TestWithParam<WindowCase> {};

// No dispatcher is involved, so the Result that a command returns is checked here and not a reply.
TEST_P(WindowCommandTest, ActsOnceAndReportsTheShellsError) {
  const WindowCase& c = GetParam();
  FakeWindow window;
  window.maximized = c.maximized_before;
  window.failures = c.failures;

  std::vector<std::optional<std::string>> results;
  // A failure does not end the loop: a later command would still run, and results keeps one entry
  // for each.
  for (WindowCommand command : c.commands) {
    const Result<void> result = command(window);
    // Copies the message out, because result ends with this iteration. The explicit optional gives
    // both branches of the conditional a common type, which nullopt and a plain string lack.
    results.push_back(result ? std::nullopt : std::optional(result.error().message));
  }

  EXPECT_EQ(results, c.results);
  EXPECT_EQ(window.calls, c.calls);
  EXPECT_EQ(window.maximized, c.maximized_after);
  EXPECT_EQ(window.close_queued, c.close_queued);
}

INSTANTIATE_TEST_SUITE_P(Commands, WindowCommandTest, testing::ValuesIn(window_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorin
