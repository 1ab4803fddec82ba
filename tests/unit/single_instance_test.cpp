#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "config/build_settings.h"
#include "shell/window_addresses.h"
#include "single_instance/app_link.h"
#include "single_instance/payload.h"
#include "single_instance/service.h"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "../helpers/single_instance_loop_app.h"
#include "single_instance/service_posix.h"
#endif

namespace quorin::single_instance {

// Found by argument-dependent lookup, so it lives beside Activation.
void PrintTo(const Activation& a, std::ostream* os) {
  *os << ::testing::PrintToString(a.cwd) << " " << ::testing::PrintToString(a.args);
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;
using namespace std::string_view_literals;

// ---------------------------------------------------------------- payload

TEST(InstanceNames, DeriveFromTheIdentifierAlone) {
  const InstanceNames names = instance_names("local.quorin.desktop");
  EXPECT_EQ(names.lock, "local.quorin.desktop-sim");
  EXPECT_EQ(names.channel, "local.quorin.desktop-sic");
  EXPECT_EQ(names.window, "local.quorin.desktop-siw");
}

struct BuildCase {
  std::string cwd;
  std::vector<std::string> args;
  std::string_view bytes;
};

TEST(Payload, BuildsTheBarJoinedTextThenTheFieldLengths) {
  const BuildCase cases[] = {
      {"/home/ana", {"/usr/bin/quorin-desktop"}, "/home/ana|/usr/bin/quorin-desktop\0quorin-fields/1:9,23\0"sv},
      {"", {"app", "two|words", ""}, "|app|two|words|\0quorin-fields/1:0,3,9,0\0"sv},
      {"/tmp", {}, "/tmp|\0quorin-fields/1:4\0"sv},
      {"/h\xC3\xA9", {"\xE6\x97\xA5"}, "/h\xC3\xA9|\xE6\x97\xA5\0quorin-fields/1:4,3\0"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_payload(c.cwd, c.args), c.bytes) << c.cwd;
    // A receiver reading as the bytes arrive knows it has them all only at the last one.
    EXPECT_TRUE(payload_ends(c.bytes)) << c.cwd;
    EXPECT_FALSE(payload_ends(c.bytes.substr(0, c.bytes.size() - 1))) << c.cwd;
    EXPECT_TRUE(payload_ends(c.bytes, c.bytes.size() - 1)) << c.cwd;
  }
}

struct DecodeCase {
  std::string_view bytes;
  Activation expected;
};

TEST(Payload, DecodesUpToTheFirstNulWithReplacementAndSplitsAtEveryBar) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const DecodeCase cases[] = {
      {"/home/ana|/usr/bin/quorin-desktop\0"sv, {"/home/ana", {"/usr/bin/quorin-desktop"}}},
      {"|app|two|words|\0"sv, {"", {"app", "two", "words", ""}}},
      {"dir\0ignored|x"sv, {"dir", {}}},
      {"\0"sv, {"", {}}},
      {"", {"", {}}},
      {"|", {"", {""}}},
      {"a||b", {"a", {"", "b"}}},
      // No NUL: the bytes end the payload.
      {"/w|app", {"/w", {"app"}}},
      {"/h\xC3\xA9|\xE6\x97\xA5|\xF0\x9F\x98\x80", {"/h\xC3\xA9", {"\xE6\x97\xA5", "\xF0\x9F\x98\x80"}}},
      // Invalid UTF-8: one U+FFFD per maximal invalid subpart.
      {"\x80|\xC3", {r, {r}}},
      {"\xE2\x82|x", {r, {"x"}}},
      {"\xC0\xAF", {r + r, {}}},
      {"\xED\xA0\x80", {r + r + r, {}}},
      {"\xF4\x90\x80\x80", {r + r + r + r, {}}},
      {"ab\xF0\x9F\x98", {"ab" + r, {}}},
      {"\xFF|\xFE\x41", {r, {r + "A"}}},
  };
  for (const auto& c : cases) {
    // An exact-size copy, so that a read past the end is seen by AddressSanitizer.
    auto exact = std::make_unique<char[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    EXPECT_EQ(decode_payload({exact.get(), c.bytes.size()}), c.expected) << c.bytes;
  }
}

// Whatever a directory or an argument holds, each comes back whole and in its
// place: a directory can never turn into arguments.
TEST(Payload, FieldsComeBackExactlyWhateverTheyHold) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    const char* what;
    std::string cwd;
    std::vector<std::string> args;
    Activation expected;
  } cases[] = {
      {"bars in the directory",
       "/tmp/d|x|quorin:/open/index.html?cwd=injected",
       {"/usr/bin/quorin-desktop"},
       {"/tmp/d|x|quorin:/open/index.html?cwd=injected", {"/usr/bin/quorin-desktop"}, true}},
      {"bars in arguments", "/w", {"app", "two|words", "|", ""}, {"/w", {"app", "two|words", "|", ""}, true}},
      {"directory only of bars", "|||", {"app"}, {"|||", {"app"}, true}},
      {"newlines", "/a\nb", {"app", "x\r\ny\n"}, {"/a\nb", {"app", "x\r\ny\n"}, true}},
      {"no arguments at all", "/w", {}, {"/w", {}, true}},
      {"one empty argument", "/w", {""}, {"/w", {""}, true}},
      {"not UTF-8, each field decoded on its own",
       "/d\xFF|",
       {"\xC3", "|\xE2\x82"},
       {"/d" + r + "|", {r, "|" + r}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = build_payload(c.cwd, c.args);
    auto exact = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), exact.get());
    EXPECT_EQ(decode_payload({exact.get(), bytes.size()}), c.expected);
  }
}

// A payload whose lengths do not cut its text exactly at its bars is of the
// old form, whose arguments are never taken for exact: a NUL in a field, a
// forged or cut list, or a sender that never wrote one.
TEST(Payload, LengthsThatDoNotFitTheTextLeaveTheOldForm) {
  const std::string bytes[] = {
      "d|x|quorin:/open/a\0"s,
      "d|x|quorin:/open/a\0quorin-fields/1:2,0,14\0"s,       // cuts where the text has no bar
      "d|x|quorin:/open/a\0quorin-fields/1:3,13\0"s,         // ends before the text does
      "d|x|quorin:/open/a\0quorin-fields/1:1,1,15\0"s,       // runs past the text
      "d|x|quorin:/open/a\0quorin-fields/1:1,1,14,0\0"s,     // one field too many
      "d|x|quorin:/open/a\0quorin-fields/1:1,1\0"s,          // too few
      "d|x|quorin:/open/a\0quorin-fields/1:\0"s,
      "d|x|quorin:/open/a\0quorin-fields/1:1,,14\0"s,
      "d|x|quorin:/open/a\0quorin-fields/1:1,1,+14\0"s,
      "d|x|quorin:/open/a\0quorin-fields/1:1,1,14 \0"s,
      "d|x|quorin:/open/a\0quorin-fields/1:1,1,99999999999999999999999\0"s,
      "d|x|quorin:/open/a\0quorin-fields/2:1,1,14\0"s,
      "d|x|quorin:/open/a\0\0quorin-fields/1:1,1,14\0"s,
      // A NUL in a field: the text ends at it, so the lengths overrun it.
      build_payload("/a\0b"sv, std::vector<std::string>{"app"}),
      build_payload("/a", std::vector<std::string>{"app", "x\0quorin://open/y"s}),
  };
  for (const std::string& b : bytes) {
    auto copy = std::make_unique<char[]>(b.size());
    std::copy(b.begin(), b.end(), copy.get());
    EXPECT_FALSE(decode_payload({copy.get(), b.size()}).exact) << ::testing::PrintToString(b);
  }
  // Its pieces still read as the old form reads them.
  EXPECT_EQ(decode_payload(bytes[1]), (Activation{"d", {"x", "quorin:/open/a"}, false}));
  // Lengths without the NUL that should end them still count: the bytes end them.
  EXPECT_EQ(decode_payload("d|x\0quorin-fields/1:1,1"sv), (Activation{"d", {"x"}, true}));
}

struct CopyDataCase {
  std::uintptr_t mark;
  std::string_view bytes;  // handed over in a buffer of exactly this size
  std::size_t announced;   // cbData as the sender claims it
  std::optional<std::string_view> expected;
};

// A WM_COPYDATA message comes from whoever can find the window: its mark is
// checked and its bytes are read within what the system copied, never up to
// a NUL the sender only announced.
TEST(Payload, CopyDataIsReadOnlyWithinItsBytesAndOnlyWithTheActivationMark) {
  const std::string big(70000, 'x');
  const CopyDataCase cases[] = {
      {1542, "C:\\w|app.exe\0"sv, 13, "C:\\w|app.exe\0"sv},
      // Unterminated: the bytes end the payload.
      {1542, "C:\\w|app.exe"sv, 12, "C:\\w|app.exe"sv},
      // cbData shorter than the text: only the announced bytes count.
      {1542, "C:\\w|app.exe"sv, 4, "C:\\w"sv},
      // What follows the text's NUL is the field lengths' place.
      {1542, "dir\0ignored"sv, 11, "dir\0ignored"sv},
      {1542, ""sv, 0, ""sv},
      {1542, big, big.size(), big},
      // Another mark, however well-formed the payload: not an activation.
      {0, "C:\\w|app.exe\0"sv, 13, std::nullopt},
      {1541, "C:\\w|app.exe\0"sv, 13, std::nullopt},
      {1543, "C:\\w|app.exe\0"sv, 13, std::nullopt},
      {std::uintptr_t{1542} + (std::uintptr_t{1} << 31), "C:\\w|app.exe\0"sv, 13, std::nullopt},
  };
  for (const auto& c : cases) {
    auto exact = std::make_unique<char[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    EXPECT_EQ(copydata_payload(c.mark, c.announced, exact.get()), c.expected) << c.mark << " " << c.bytes;
  }
  EXPECT_EQ(copydata_payload(1542, 16, nullptr), ""sv) << "no data pointer";
  EXPECT_EQ(copydata_payload(0, 16, nullptr), std::nullopt);
}

// ---------------------------------------------------------------- activation

class RecordingWindow : public Window {
 public:
  RecordingWindow(std::string label, std::set<std::string> failing)
      : label_(std::move(label)), failing_(std::move(failing)) {}
  const std::string& label() const override { return label_; }
  Result<void> minimize() override { return record("minimize"); }
  Result<void> maximize() override { return record("maximize"); }
  Result<void> unmaximize() override { return record("unmaximize"); }
  Result<bool> is_maximized() override { return false; }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> show() override { return record("show"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> request_close() override { return record("request_close"); }
  Result<void> set_icon(const IconImage&) override { return record("set_icon"); }
  Result<void> navigate(const std::string& address) override { return record("navigate " + address); }

  std::vector<std::string> calls;

 private:
  Result<void> record(std::string name) {
    calls.push_back(name);
    if (failing_.contains(name)) return fail(name + " refused");
    return {};
  }
  std::string label_;
  std::set<std::string> failing_;
};

struct ExitRequested {
  int status;
};

class FakeApp : public App {
 public:
  explicit FakeApp(Window* window = nullptr, std::string identifier = "test.quorin") : window_(window) {
    context_.config.identifier = std::move(identifier);
  }
  FakeApp(Window* window, AppContext context) : window_(window), context_(std::move(context)) {}
  Window* get_window(std::string_view label) override {
    return window_ != nullptr && window_->label() == label ? window_ : nullptr;
  }
  const AppContext& context() const override { return context_; }
  WatchId watch_readable(quorin::Waitable, std::function<bool()>) override { return 0; }
  void unwatch(WatchId) override {}
  [[noreturn]] void exit_process(int status) override { throw ExitRequested{status}; }

 private:
  Window* window_;
  AppContext context_;
};

TEST(ActivateMainWindow, TriesEveryStepWhateverFails) {
  const std::set<std::string> failing_sets[] = {
      {}, {"unminimize"}, {"show"}, {"unminimize", "show", "set_focus"}};
  for (const auto& failing : failing_sets) {
    RecordingWindow window("main", failing);
    FakeApp app(&window);
    activate_main_window(app, {"/home/ana", {"/usr/bin/quorin-desktop", "--x"}, true});
    EXPECT_THAT(window.calls, ElementsAre("unminimize", "show", "set_focus")) << failing.size();
  }
}

TEST(ActivateMainWindow, TakesTheWindowToTheLinkedPageBeforeBringingItForward) {
  auto context = quorin::app_context();
  ASSERT_TRUE(context) << context.error().message;
  const std::string scheme(quorin::build::kUrlScheme);
  const std::string start = quorin::start_address(context->config, context->config.windows.at(0));
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    bool exact = true;
  } cases[] = {
      {{"quorin-desktop", scheme + "://open/inbox?id=7"},
       {"navigate " + start + "inbox?id=7", "unminimize", "show", "set_focus"}},
      {{"quorin-desktop", scheme + "://open/a", scheme + "://open/b", "--x"},
       {"navigate " + start + "b", "unminimize", "show", "set_focus"}},
      // Refused links and everything else leave the page as it is.
      {{"quorin-desktop", scheme + "://evil.example/", scheme + "://open/%2e%2e/x"},
       {"unminimize", "show", "set_focus"}},
      {{"quorin-desktop", "--url=" + scheme + "://open/a"}, {"unminimize", "show", "set_focus"}},
      // The old form's arguments may be pieces of the later start's directory.
      {{"quorin-desktop", scheme + "://open/inbox?id=7"}, {"unminimize", "show", "set_focus"}, false},
  };
  for (const auto& c : cases) {
    RecordingWindow window("main", {});
    FakeApp app(&window, *context);
    activate_main_window(app, {"/home/ana", c.args, c.exact});
    EXPECT_EQ(window.calls, c.calls);
  }
}

TEST(ActivateMainWindow, DoesNothingWithoutAMainWindow) {
  RecordingWindow other("settings", {});
  FakeApp app(&other);
  activate_main_window(app, {});
  EXPECT_THAT(other.calls, IsEmpty());
}

// ---------------------------------------------------------------- plug-in

class ScriptedTransport : public InstanceTransport {
 public:
  struct Log {
    std::vector<InstanceNames> claims;
    std::vector<std::string> sent;
    int releases = 0;
    PayloadHandler handler;
  };
  ScriptedTransport(Log& log, Result<Role> role, HandOver hand_over)
      : log_(log), role_(std::move(role)), hand_over_(hand_over) {}
  Result<Role> claim(App&, const InstanceNames& names, PayloadHandler on_payload) override {
    log_.claims.push_back(names);
    log_.handler = std::move(on_payload);
    return role_;
  }
  HandOver hand_over(std::string_view payload) override {
    log_.sent.emplace_back(payload);
    return hand_over_;
  }
  void release(App&) override { ++log_.releases; }
  std::string current_directory() override { return "/work"; }
  std::vector<std::string> arguments() override { return {"app", "--flag"}; }

 private:
  Log& log_;
  Result<Role> role_;
  HandOver hand_over_;
};

using Role = InstanceTransport::Role;
using HandOver = InstanceTransport::HandOver;
using State = SingleInstancePlugin::State;

TEST(SingleInstancePlugin, FirstInstanceDeliversDecodedActivationsUntilExit) {
  ScriptedTransport::Log log;
  std::vector<Activation> received;
  App* received_app = nullptr;
  SingleInstancePlugin plugin(
      [&](App& app, Activation activation) {
        received_app = &app;
        received.push_back(std::move(activation));
      },
      std::make_unique<ScriptedTransport>(log, Role::First, HandOver::NoReceiver));
  FakeApp app(nullptr, "local.quorin.desktop");

  ASSERT_TRUE(plugin.initialize(app));
  EXPECT_EQ(plugin.state(), State::Registered);
  ASSERT_EQ(log.claims.size(), 1u);
  EXPECT_EQ(log.claims[0].lock, "local.quorin.desktop-sim");
  EXPECT_EQ(log.claims[0].channel, "local.quorin.desktop-sic");

  log.handler(std::string_view("/d|app|two|words|\0", 18));
  log.handler("/d|app|two|words|\0quorin-fields/1:2,3,9,0\0"sv);
  // Over the limit: nothing of it is read, but the window still comes forward.
  log.handler(std::string(kMaxPayloadBytes, '|') + "quorin://open/x");
  log.handler(std::string(kMaxPayloadBytes, 'x'));
  EXPECT_EQ(received_app, &app);
  EXPECT_THAT(received, ElementsAre(Activation{"/d", {"app", "two", "words", ""}, false},
                                    Activation{"/d", {"app", "two|words", ""}, true}, Activation{},
                                    Activation{std::string(kMaxPayloadBytes, 'x'), {}, false}));
  EXPECT_THAT(log.sent, IsEmpty());

  plugin.on_exit(app);
  plugin.on_exit(app);
  EXPECT_EQ(log.releases, 1);
  EXPECT_EQ(plugin.state(), State::Released);
}

TEST(SingleInstancePlugin, LaterInstanceHandsOverAndEndsOrRunsOnUnregistered) {
  struct Case {
    Result<Role> role;
    HandOver hand_over;
    std::optional<int> exit_status;
    std::vector<std::string> sent;
  };
  const std::string payload("/work|app|--flag\0quorin-fields/1:5,3,6\0"sv);
  const Case cases[] = {
      {Role::Later, HandOver::Delivered, 0, {payload}},
      {Role::Later, HandOver::NoReceiver, std::nullopt, {payload}},
      // No check possible: the application still starts.
      {fail("no runtime directory"), HandOver::Delivered, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ScriptedTransport::Log log;
    bool called = false;
    SingleInstancePlugin plugin([&](App&, Activation) { called = true; },
                                std::make_unique<ScriptedTransport>(log, c.role, c.hand_over));
    FakeApp app;
    std::optional<int> exit_status;
    try {
      ASSERT_TRUE(plugin.initialize(app));
    } catch (const ExitRequested& exit) {
      exit_status = exit.status;
    }
    EXPECT_EQ(exit_status, c.exit_status);
    EXPECT_EQ(log.sent, c.sent);
    if (!exit_status) {
      EXPECT_EQ(plugin.state(), State::Unregistered);
      plugin.on_exit(app);
      EXPECT_EQ(log.releases, 0);
    }
    EXPECT_FALSE(called);
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------- POSIX service

namespace fs = std::filesystem;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "quorin-single-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string unique_identifier() {
  static int counter = 0;
  return "test.quorin.single." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// The real transport, with a fixed directory and command line so that a test
// can tell its hand-overs apart.
class FixedInvocationTransport : public InstanceTransport {
 public:
  FixedInvocationTransport(std::string cwd, std::vector<std::string> args)
      : inner_(make_instance_transport()), cwd_(std::move(cwd)), args_(std::move(args)) {}
  Result<Role> claim(App& app, const InstanceNames& names, PayloadHandler on_payload) override {
    return inner_->claim(app, names, std::move(on_payload));
  }
  HandOver hand_over(std::string_view payload) override { return inner_->hand_over(payload); }
  void release(App& app) override { inner_->release(app); }
  std::string current_directory() override { return cwd_; }
  std::vector<std::string> arguments() override { return args_; }

 private:
  std::unique_ptr<InstanceTransport> inner_;
  std::string cwd_;
  std::vector<std::string> args_;
};

// A first instance whose event loop runs on a thread of its own, standing in
// for the main thread of another process.
class RunningInstance {
 public:
  explicit RunningInstance(const std::string& identifier,
                           std::unique_ptr<InstanceTransport> transport = make_instance_transport())
      : app_(identifier, &window_),
        plugin_(
            [this](App& app, Activation activation) {
              std::lock_guard lock(mutex_);
              on_loop_thread_ = on_loop_thread_ && std::this_thread::get_id() == loop_thread_.get_id();
              EXPECT_EQ(&app, &app_);
              activations_.push_back(std::move(activation));
            },
            std::move(transport)) {
    initialized_ = plugin_.initialize(app_).has_value();
    loop_thread_ = std::thread([this] {
      while (!stop_) app_.run_once();
    });
  }
  ~RunningInstance() { exit(); }

  // The exit event: the loop ends, then the service lets go.
  void exit() {
    if (!loop_thread_.joinable()) return;
    stop_ = true;
    app_.wake();
    loop_thread_.join();
    plugin_.on_exit(app_);
  }

  bool initialized() const { return initialized_; }
  State state() const { return plugin_.state(); }
  std::vector<Activation> activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
  }
  bool callbacks_on_loop_thread() const {
    std::lock_guard lock(mutex_);
    return on_loop_thread_;
  }
  const testing::LoopApp& app() const { return app_; }

 private:
  RecordingWindow window_{"main", {}};
  testing::LoopApp app_;
  SingleInstancePlugin plugin_;
  bool initialized_ = false;
  std::atomic<bool> stop_ = false;
  std::thread loop_thread_;
  mutable std::mutex mutex_;
  std::vector<Activation> activations_;
  bool on_loop_thread_ = true;
};

struct LaterOutcome {
  State state;
  std::optional<int> exit_status;
};

LaterOutcome start_later(const std::string& identifier, std::string cwd, std::vector<std::string> args) {
  testing::LoopApp app(identifier);
  app.on_exit_process = [](int status) { throw ExitRequested{status}; };
  SingleInstancePlugin plugin([](App&, Activation) { ADD_FAILURE(); },
                              std::make_unique<FixedInvocationTransport>(std::move(cwd), std::move(args)));
  try {
    EXPECT_TRUE(plugin.initialize(app));
  } catch (const ExitRequested& exit) {
    return {plugin.state(), exit.status};
  }
  EXPECT_EQ(app.watch_count(), 0u) << "a later instance receives nothing";
  return {plugin.state(), std::nullopt};
}

sockaddr_un socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Every wait of these tests has a deadline: a start or a peer that hangs
// fails its test instead of holding up the run.
constexpr auto kDeadline = std::chrono::seconds(30);

// A test's peer: its reads give up after kDeadline (recv answers -1).
int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = socket_address(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
    ::close(fd);
    return -1;
  }
  const timeval bound{static_cast<time_t>(kDeadline.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

// waitpid's status of `pid` once it ends; nothing when it has not ended
// within kDeadline, and then it is killed.
std::optional<int> wait_exit(pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done == -1) return std::nullopt;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Everything the peer gets back once it has finished sending.
std::string finish_and_read_reply(int fd) {
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[16];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

class PosixService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_runtime_dir_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    identifier_ = unique_identifier();
  }
  void TearDown() override {
    if (old_runtime_dir_) {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_dir_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::remove_all(dir_);
  }
  fs::path socket_path() const { return dir_ / (identifier_ + "-sic"); }

  fs::path dir_;
  std::string identifier_;
  std::optional<std::string> old_runtime_dir_;
};

TEST_F(PosixService, LaterStartsHandOverToTheFirstOnItsLoopAndEndWithZero) {
  RunningInstance first(identifier_);
  ASSERT_TRUE(first.initialized());
  ASSERT_EQ(first.state(), State::Registered);

  const LaterOutcome one = start_later(identifier_, "/home/ana", {"/usr/bin/quorin-desktop", "two|words", ""});
  const LaterOutcome two = start_later(identifier_, "", {"/usr/bin/quorin-desktop"});

  EXPECT_EQ(one.exit_status, 0);
  EXPECT_EQ(two.exit_status, 0);
  // Each sender was answered only after its callback had returned.
  EXPECT_THAT(first.activations(),
              ElementsAre(Activation{"/home/ana", {"/usr/bin/quorin-desktop", "two|words", ""}, true},
                          Activation{"", {"/usr/bin/quorin-desktop"}, true}));
  EXPECT_TRUE(first.callbacks_on_loop_thread());
  EXPECT_FALSE(first.app().blocking_fd_watched());
}

// What a later start hands over is never taken apart other than as it was
// sent, and one too large for the first instance still ends the later start
// as a hand-over does: there is never a second instance beside the first.
TEST_F(PosixService, DirectoriesWithBarsAndOversizedCommandLinesStayHandOvers) {
  RunningInstance first(identifier_);
  ASSERT_EQ(first.state(), State::Registered);
  const std::string link(quorin::build::kUrlScheme);
  const std::string planted = "/tmp/d|x|" + link + ":/open/index.html?cwd=injected";
  // Just over the limit, and far over it: the sender sends no more than the
  // first instance reads before it refuses.
  const std::vector<std::string> just_over = {"app", std::string(kMaxPayloadBytes, 'a')};
  const std::vector<std::string> far_over(24, std::string(128 * 1024, 'b'));

  EXPECT_EQ(start_later(identifier_, planted, {"app"}).exit_status, 0);
  EXPECT_EQ(start_later(identifier_, "/w", just_over).exit_status, 0);
  EXPECT_EQ(start_later(identifier_, "/w", far_over).exit_status, 0);
  EXPECT_EQ(start_later(identifier_, "/w", {"app", "after"}).exit_status, 0);

  EXPECT_THAT(first.activations(), ElementsAre(Activation{planted, {"app"}, true}, Activation{}, Activation{},
                                               Activation{"/w", {"app", "after"}, true}));
}

TEST_F(PosixService, LaterStartWithoutAReceiverRunsOnUnregistered) {
  RunningInstance first(identifier_);
  ASSERT_EQ(first.state(), State::Registered);
  fs::remove(socket_path());

  const LaterOutcome later = start_later(identifier_, "/home/ana", {"app"});

  EXPECT_EQ(later.exit_status, std::nullopt);
  EXPECT_EQ(later.state, State::Unregistered);
  EXPECT_THAT(first.activations(), IsEmpty());
}

TEST_F(PosixService, ReplacesASocketLeftBehindAndIsFirstAgainAfterTheFirstExits) {
  {
    // What a crashed instance leaves: a bound socket file that nobody listens on.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = socket_address(socket_path());
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
  }
  auto first = std::make_unique<RunningInstance>(identifier_);
  ASSERT_EQ(first->state(), State::Registered);
  EXPECT_EQ(start_later(identifier_, "/a", {"app"}).exit_status, 0);
  EXPECT_THAT(first->activations(), ElementsAre(Activation{"/a", {"app"}, true}));

  first->exit();
  EXPECT_EQ(first->state(), State::Released);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
  first.reset();

  RunningInstance next(identifier_);
  EXPECT_EQ(next.state(), State::Registered);
  EXPECT_EQ(start_later(identifier_, "/b", {"app"}).exit_status, 0);
  EXPECT_THAT(next.activations(), ElementsAre(Activation{"/b", {"app"}, true}));
}

TEST_F(PosixService, PeersThatSendNothingGarbageOrTooMuchNeverHoldTheLoop) {
  RunningInstance first(identifier_);
  ASSERT_EQ(first.state(), State::Registered);

  const int silent = connect_to(socket_path());
  ASSERT_NE(silent, -1);

  const int garbage = connect_to(socket_path());
  ASSERT_NE(garbage, -1);
  ASSERT_EQ(::send(garbage, "\xFF\xFEno nul|x", 10, MSG_NOSIGNAL), 10);
  EXPECT_EQ(finish_and_read_reply(garbage), "\x06");

  std::string huge_reply = "not run";
  std::thread huge_peer([&] {
    const int fd = connect_to(socket_path());
    const std::string block(kMaxPayloadBytes + 4096, 'x');
    std::string_view rest(block);
    while (!rest.empty()) {
      const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    huge_reply = finish_and_read_reply(fd);
  });
  huge_peer.join();
  EXPECT_EQ(huge_reply, "\x06") << "an oversized payload is answered, unread";

  // The silent peer is still connected and unanswered, yet a real start is served.
  EXPECT_EQ(start_later(identifier_, "/home/ana", {"app"}).exit_status, 0);
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  // Leaving without a word is no activation either.
  EXPECT_EQ(finish_and_read_reply(silent), "");

  const std::string r = "\xEF\xBF\xBD";
  EXPECT_THAT(first.activations(), ElementsAre(Activation{r + r + "no nul", {"x"}}, Activation{},
                                               Activation{"/home/ana", {"app"}, true}));
  EXPECT_FALSE(first.app().blocking_fd_watched());
}

// Silence, and a payload begun but never ended, are dropped at the deadline
// without an answer; a real start is served all the while.
TEST_F(PosixService, PeersThatNeverFinishArePutOffAtTheirDeadline) {
  RunningInstance first(identifier_,
                        make_instance_transport(ListenerLimits{.max_peers = 4,
                                                               .payload_deadline = std::chrono::milliseconds(300)}));
  ASSERT_EQ(first.state(), State::Registered);
  const int silent = connect_to(socket_path());
  const int unfinished = connect_to(socket_path());
  ASSERT_NE(silent, -1);
  ASSERT_NE(unfinished, -1);
  ASSERT_EQ(::send(unfinished, "/home/ana|ap", 12, MSG_NOSIGNAL), 12);
  EXPECT_EQ(start_later(identifier_, "/b", {"app"}).exit_status, 0);

  // Each waits (for kDeadline at most) for the first instance to close it.
  for (const int fd : {silent, unfinished}) {
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
    ::close(fd);
  }
  EXPECT_THAT(first.activations(), ElementsAre(Activation{"/b", {"app"}, true}));
  EXPECT_FALSE(first.app().blocking_fd_watched());
}

TEST_F(PosixService, RefusesAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr uid_t kOtherUser = 65534;
  // Reachable by others, yet still a runtime directory nobody else can write.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  RunningInstance first(identifier_);
  ASSERT_EQ(first.state(), State::Registered);
  fs::permissions(socket_path(), fs::perms::all, fs::perm_options::replace);

  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(10);
    const int fd = connect_to(socket_path());
    if (fd == -1) ::_exit(11);
    (void)!::send(fd, "/x|app\0", 7, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char reply;
    ::_exit(::recv(fd, &reply, 1, 0) == 1 ? 12 : 0);
  }
  const auto status = wait_exit(child);
  ASSERT_TRUE(status) << "the other user's peer did not end in time";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "10: could not change user, 11: could not connect, 12: answered";
  EXPECT_THAT(first.activations(), IsEmpty());
}

// ---------------------------------------------------------------- runtime directory

class RuntimeDirectory : public ::testing::Test {
 protected:
  void SetUp() override { base_ = make_temp_dir(); }
  void TearDown() override { fs::remove_all(base_); }
  fs::path private_dir() const { return base_ / ("quorin-" + std::to_string(::geteuid())); }
  fs::path base_;
};

TEST_F(RuntimeDirectory, UsesTheXdgDirectoryOnlyWhenItIsOursAndWritableByNoOneElse) {
  using P = fs::perms;
  struct Case {
    std::string name;
    std::optional<P> mode;  // a fresh directory with this mode, or else `value` as it is
    std::string value;
    bool chosen;
  };
  const Case cases[] = {
      {"private", P::owner_all, "", true},
      {"readable by others", P::owner_all | P::group_read | P::others_read | P::others_exec, "", true},
      {"group-writable", P::owner_all | P::group_all, "", false},
      {"world-writable", P::all, "", false},
      {"relative", std::nullopt, "relative/dir", false},
      {"empty", std::nullopt, "", false},
      {"missing", std::nullopt, "/nonexistent/quorin-runtime", false},
  };
  int made = 0;
  for (const auto& c : cases) {
    std::string value = c.value;
    if (c.mode) {
      const fs::path dir = base_ / ("xdg-" + std::to_string(++made));
      fs::create_directory(dir);
      fs::permissions(dir, *c.mode, fs::perm_options::replace);
      value = dir.string();
    }
    const auto chosen = resolve_runtime_dir(value.c_str(), base_.string());
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen ? value : private_dir().string()) << c.name;
  }
  EXPECT_EQ(resolve_runtime_dir(nullptr, base_.string()), private_dir().string());
}

TEST_F(RuntimeDirectory, CreatesThePrivateDirectoryWithMode0700WhateverTheUmask) {
  const mode_t old_mask = ::umask(0777);
  const auto chosen = resolve_runtime_dir(nullptr, base_.string());
  ::umask(old_mask);
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(*chosen, private_dir().string());
  struct stat st {};
  ASSERT_EQ(::lstat(private_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(RuntimeDirectory, NeverTrustsADirectoryThatIsNotPrivateToThisUser) {
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  std::vector<Case> cases = {
      {"mode 0755",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
       }},
      {"a link to a private directory", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); }},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user", [](const fs::path& p) {
                       fs::create_directory(p);
                       fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const auto& c : cases) {
    c.make(private_dir());
    EXPECT_FALSE(resolve_runtime_dir(nullptr, base_.string())) << c.name;
    fs::remove_all(private_dir());
  }
  if (::geteuid() != 0) GTEST_SKIP() << "directories of another user need root to make";
  const fs::path xdg = base_ / "xdg-of-another-user";
  fs::create_directory(xdg);
  fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(::chown(xdg.c_str(), 65534, 65534), 0);
  EXPECT_EQ(resolve_runtime_dir(xdg.c_str(), base_.string()), private_dir().string());
}

// ---------------------------------------------------------------- real processes

#ifdef QUORIN_SINGLE_INSTANCE_PROBE

struct Probe {
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input
  fs::path output;
  Activation expected;  // what the first instance should receive from it
};

Probe spawn_probe(const fs::path& runtime_dir, const std::string& identifier, const fs::path& cwd,
                  std::vector<std::string> args, const fs::path& output, Activation expected,
                  std::vector<std::string> extra_env = {}) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) == -1) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir.string(),
                                  "QUORIN_PROBE_IDENTIFIER=" + identifier};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  Probe probe;
  const int error =
      ::posix_spawn(&probe.pid, QUORIN_SINGLE_INSTANCE_PROBE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
  probe.input = pipe_fds[1];
  probe.output = output;
  probe.expected = std::move(expected);
  return probe;
}

std::vector<nlohmann::json> read_lines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST_F(PosixService, TwentyProcessesStartedAtOnceLeaveExactlyOneRunning) {
  constexpr std::size_t kStarts = 20;
  const std::string probe_path = QUORIN_SINGLE_INSTANCE_PROBE;
  std::vector<Probe> probes;
  for (std::size_t i = 0; i < kStarts; ++i) {
    // One directory name is not UTF-8: that sender forwards an empty directory.
    const bool not_utf8 = i == 7;
    const fs::path cwd = dir_ / (not_utf8 ? "cwd-\xFF" : "cwd-\xC3\xA9-" + std::to_string(i));
    fs::create_directory(cwd);
    const std::string start = "start-" + std::to_string(i);
    probes.push_back(spawn_probe(dir_, identifier_, cwd, {probe_path, start, "two|words", ""},
                                 dir_ / ("out-" + std::to_string(i)),
                                 {not_utf8 ? "" : cwd.string(), {probe_path, start, "two|words", ""}}));
  }
  // All of them wait for this byte, so they make their checks together.
  for (const auto& probe : probes) ASSERT_EQ(::write(probe.input, "g", 1), 1);

  std::map<pid_t, int> exits;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (exits.size() < kStarts - 1) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the later starts did not all end in time";
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    exits[pid] = status;
  }
  std::vector<Activation> expected;
  const Probe* first = nullptr;
  for (const auto& probe : probes) {
    const auto exit = exits.find(probe.pid);
    if (exit == exits.end()) {
      first = &probe;
      continue;
    }
    EXPECT_TRUE(WIFEXITED(exit->second) && WEXITSTATUS(exit->second) == 0) << probe.output;
    EXPECT_THAT(read_lines(probe.output), IsEmpty()) << probe.output;
    expected.push_back(probe.expected);
  }
  ASSERT_NE(first, nullptr);

  for (const auto& probe : probes) ::close(probe.input);
  const auto status = wait_exit(first->pid);
  ASSERT_TRUE(status) << "the first start did not end in time";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  const auto lines = read_lines(first->output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], nlohmann::json({{"role", "first"}}));
  std::vector<Activation> received;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    received.push_back({lines[i]["cwd"].get<std::string>(), lines[i]["args"].get<std::vector<std::string>>()});
  }
  EXPECT_THAT(received, ::testing::UnorderedElementsAreArray(expected));

  // With the first one gone, the next start is the first again.
  Probe next = spawn_probe(dir_, identifier_, dir_, {probe_path}, dir_ / "out-next", {});
  ASSERT_EQ(::write(next.input, "g", 1), 1);
  ::close(next.input);
  const auto next_status = wait_exit(next.pid);
  ASSERT_TRUE(next_status) << "the next start did not end in time";
  EXPECT_TRUE(WIFEXITED(*next_status) && WEXITSTATUS(*next_status) == 0);
  EXPECT_THAT(read_lines(next.output), ElementsAre(nlohmann::json({{"role", "first"}})));
}

// The probe's lines once it has printed `count` of them, or what it printed
// by kDeadline (a failure of the test).
std::vector<nlohmann::json> await_lines(const Probe& probe, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (true) {
    auto lines = read_lines(probe.output);
    if (lines.size() >= count) return lines;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the probe printed " << lines.size() << " of " << count << " lines in time";
      return lines;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// -1 when it did not end within kDeadline.
int exit_status_of(pid_t pid) {
  const auto status = wait_exit(pid);
  if (!status) return -1;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

// The sockets among a process's open descriptors.
std::size_t socket_count(pid_t pid) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string().starts_with("socket:")) ++count;
  }
  return count;
}

// CPU time a process has used so far, user and system, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The command name may hold spaces; the fields after it are plain.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Another process of the same user holds many more connections than the cap,
// all silent: the first instance keeps at most the cap of them, drops the
// longest idle first, and a real second start is still handed over.
TEST_F(PosixService, IdlePeersBeyondTheCapCannotKeepASecondStartOut) {
  const std::string probe_path = QUORIN_SINGLE_INSTANCE_PROBE;
  // A deadline far beyond the test, so that only the cap drops anyone.
  Probe first = spawn_probe(dir_, identifier_, dir_, {probe_path}, dir_ / "out-first", {},
                            {"QUORIN_PROBE_PAYLOAD_DEADLINE_MS=600000"});
  ASSERT_EQ(::write(first.input, "g", 1), 1);
  ASSERT_EQ(await_lines(first, 1).at(0), nlohmann::json({{"role", "first"}}));

  constexpr std::size_t kHeld = 200;
  const std::size_t cap = ListenerLimits{}.max_peers;
  std::vector<int> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(connect_to(socket_path()));
    ASSERT_NE(held.back(), -1) << i;
  }

  // Queued behind all of them, so they have all been taken in when it is served.
  Probe second = spawn_probe(dir_, identifier_, dir_, {probe_path, "second"}, dir_ / "out-second", {});
  ASSERT_EQ(::write(second.input, "g", 1), 1);
  ::close(second.input);
  EXPECT_EQ(exit_status_of(second.pid), 0);

  // The listener, at most the cap of waiting peers, and the second start's
  // connection, which the first instance may still be closing after its answer.
  EXPECT_LE(socket_count(first.pid), cap + 2);
  // The oldest were dropped; whether the second start took a place among the
  // waiting (and so dropped one more) depends on how fast it sent.
  for (std::size_t i = 0; i < kHeld; ++i) {
    char byte = 0;
    const ssize_t got = ::recv(held[i], &byte, 1, MSG_DONTWAIT);
    if (i < kHeld - cap) {
      EXPECT_EQ(got, 0) << "peer " << i << " should have been dropped";
    } else if (i > kHeld - cap) {
      EXPECT_EQ(got, -1) << "peer " << i << " should still be waiting";
    }
    ::close(held[i]);
  }

  ::close(first.input);
  EXPECT_EQ(exit_status_of(first.pid), 0);
  EXPECT_THAT(read_lines(first.output),
              ElementsAre(nlohmann::json({{"role", "first"}}),
                          nlohmann::json({{"cwd", dir_.string()}, {"args", {probe_path, "second"}}})));
}

// At its descriptor limit the first instance can take no connection. It must
// then wait quietly, not spin on a listener that stays readable, and take the
// waiting second start once descriptors are free again.
TEST_F(PosixService, AtTheDescriptorLimitTheListenerPausesAndResumes) {
  const std::string probe_path = QUORIN_SINGLE_INSTANCE_PROBE;
  Probe first = spawn_probe(dir_, identifier_, dir_, {probe_path}, dir_ / "out-first", {},
                            {"QUORIN_PROBE_FILL_DESCRIPTORS=1"});
  // A low limit, so that taking every descriptor is quick.
  const rlimit low{64, 64};
  ASSERT_EQ(::prlimit(first.pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::write(first.input, "g", 1), 1);
  ASSERT_EQ(await_lines(first, 2).at(1), nlohmann::json({{"descriptors", "full"}}));

  std::vector<int> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(connect_to(socket_path()));
    ASSERT_NE(held.back(), -1) << i;
  }
  Probe second = spawn_probe(dir_, identifier_, dir_, {probe_path, "second"}, dir_ / "out-second", {});
  ASSERT_EQ(::write(second.input, "g", 1), 1);
  ::close(second.input);

  // CPU time, not wall time: a loop that spins shows here however loaded the
  // machine is, and a quiet one uses next to none.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const long before = cpu_ticks(first.pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long used = cpu_ticks(first.pid) - before;
  EXPECT_LT(used, ticks_per_second * 3 / 10) << used << " ticks in 3 s";

  int status = 0;
  EXPECT_EQ(::waitpid(second.pid, &status, WNOHANG), 0) << "the second start waits while nothing can be accepted";

  ASSERT_EQ(::write(first.input, "r", 1), 1);
  EXPECT_EQ(exit_status_of(second.pid), 0);
  for (int fd : held) ::close(fd);
  ::close(first.input);
  EXPECT_EQ(exit_status_of(first.pid), 0);
  const auto lines = read_lines(first.output);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], nlohmann::json({{"descriptors", "free"}}));
  EXPECT_EQ(lines[3], nlohmann::json({{"cwd", dir_.string()}, {"args", {probe_path, "second"}}}));
}

#endif  // QUORIN_SINGLE_INSTANCE_PROBE
#endif  // _WIN32

}  // namespace
}  // namespace quorin::single_instance
