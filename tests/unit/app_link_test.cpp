/*
 * Pins down which command-line arguments become page addresses of the main window and which are
 * turned away. The table-driven tests build LinkCase rows with mapped, refused and not_a_link;
 * expect_readings sends each link through read, which calls read_link with a start address and one
 * shared access table, and compares the Reading with the row. The tests on length and on the start
 * address call read directly. The last test works one level higher: it gives whole command lines
 * to main_window_link with the real application context and watches what is logged.
 */
#include "single_instance/app_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/access_table.h"
#include "config/app_context.h"
#include "config/build_settings.h"
#include "shell/window_addresses.h"

namespace {

using quorin::app_link::Reading;
using Kind = Reading::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kOrigin(quorin::build::kProductionOrigin);

// A failed build is reported through a non-fatal check and an empty table is handed back, so
// callers need no error path. The streamed error() is evaluated only when the check fails, hence
// never on a table that was built.
quorin::AccessTable table() {
  auto built = quorin::build_access_table();
  EXPECT_TRUE(built) << built.error().message;
  return built ? std::move(*built) : quorin::AccessTable{};
}

quorin::url::Url address(std::string_view text) {
  auto parsed = quorin::url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : quorin::url::Url{};
}

// An empty start means the production origin plus "/", so an empty start address itself cannot be
// tested through this helper. Scheme and window label are fixed to "quorin" and "main", which is
// why the cases spell the scheme out.
Reading read(std::string_view link, std::string_view start = {}) {
  static const quorin::AccessTable access = table();
  const std::string start_text = start.empty() ? kOrigin + "/" : std::string(start);
  return quorin::app_link::read_link(link, "quorin", address(start_text), access, "main");
}

struct LinkCase {
  const char* what;
  std::string link;
  Kind kind;
  std::string address;  // for Mapped: the whole address; for Refused: part of the reason
};

LinkCase mapped(const char* what, std::string link, std::string path) {
  return {what, std::move(link), Kind::Mapped, kOrigin + path};
}
// The reason is just a fragment of the message, so the wording around it may change. Left out, it
// is empty, which HasSubstr finds in any text, and then only the kind is checked.
LinkCase refused(const char* what, std::string link, std::string reason = {}) {
  return {what, std::move(link), Kind::Refused, std::move(reason)};
}
LinkCase not_a_link(const char* what, std::string link) { return {what, std::move(link), Kind::NotALink, {}}; }

// The checks are non-fatal, so one wrong row does not hide those after it; the trace adds the
// row's label to each failure.
void expect_readings(const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading reading = read(c.link);
    EXPECT_EQ(reading.kind, c.kind) << reading.text;
    if (c.kind == Kind::Mapped) {
      EXPECT_EQ(reading.text, c.address);
    }
    if (c.kind == Kind::Refused) {
      EXPECT_THAT(reading.text, HasSubstr(c.address));
    }
  }
}

TEST(AppLink, ReadsEachArgument) {
  // Another scheme, or text in front of the scheme, makes an argument no link at all; the app's
  // own scheme followed by anything but open makes a link that is refused. An encoded slash
  // matters in the path alone: code=4%2F0Ab passes unchanged in a query, while /a%2fb is refused.
  // When adding rows, note that a hex escape in a C++ literal swallows the hex digits after it, so
  // a letter from a to f cannot directly follow one.
  const std::vector<LinkCase> cases = {
      mapped("authority form", "quorin://open/settings/profile?tab=2#top", "/settings/profile?tab=2#top"),
      mapped("one slash", "quorin:/open/settings?tab=2", "/settings?tab=2"),
      mapped("no slash", "quorin:open/settings#x", "/settings#x"),
      mapped("bare", "quorin://open", "/"),
      mapped("root", "quorin://open/", "/"),
      mapped("query right after open", "quorin://open?code=abc", "/?code=abc"),
      mapped("fragment right after open", "quorin:open#frag", "/#frag"),
      mapped("scheme in capitals", "QUORIN://open/a", "/a"),
      mapped("sign-in callback with encoded slashes in the query",
             "quorin://open/auth/callback?code=4%2F0Ab&state=x%2E%2Fy%5C#_=_",
             "/auth/callback?code=4%2F0Ab&state=x%2E%2Fy%5C#_=_"),
      mapped("dots that stay inside", "quorin://open/a/./b/../c", "/a/c"),
      mapped("non-ASCII path", "quorin://open/\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C", "/%D0%BF%D1%83%D1%82%D1%8C"),
      mapped("blank inside the path", "quorin://open/a b", "/a%20b"),
      mapped("at sign in the path stays a path", "quorin://open/@evil.example/x", "/@evil.example/x"),
      mapped("host name in the path stays a path", "quorin://open/evil.example", "/evil.example"),

      not_a_link("hidden in an option", "--url=quorin://open/x"),
      not_a_link("option with the scheme's name", "--quorin://open/x"),
      not_a_link("another scheme that starts alike", "quorinx://open/x"),
      not_a_link("another scheme that ends alike", "xquorin://open/x"),
      not_a_link("another scheme with a suffix", "quorin-dev://open/x"),
      not_a_link("a web address", kOrigin + "/x"),
      not_a_link("a path", "open/x"),
      not_a_link("a file name", "quorin"),
      not_a_link("empty", ""),

      refused("another host", "quorin://evil.example/x", "open"),
      refused("the app's own host as authority", "quorin://" + kOrigin.substr(8) + "/x", "open"),
      refused("look-alike host", "quorin://open.evil.example/x", "open"),
      refused("look-alike host without dot", "quorin://opens/x", "open"),
      refused("IDN look-alike (Cyrillic o and e)", "quorin://\xD0\xBEp\xD0\xB5n/x", "open"),
      refused("punycode host", "quorin://xn--pn-xbc/x", "open"),
      refused("userinfo before open", "quorin://user:pw@open/x", "open"),
      refused("userinfo after open", "quorin://open@evil.example/x", "open"),
      refused("port", "quorin://open:443/x", "open"),
      refused("three slashes", "quorin:///open/x", "open"),
      refused("double slash after open", "quorin://open//evil.example/x", "host"),
      refused("double slash in the opaque form", "quorin:open//evil.example", "host"),
      refused("backslash after open", "quorin://open\\evil.example", "valid"),
      refused("backslash in the path", "quorin://open/\\evil.example/x", "backslash"),
      refused("backslash in the query", "quorin://open/x?\\evil", "backslash"),
      refused("encoded slashes", "quorin://open/%2F%2Fevil.example", "percent"),
      refused("encoded slash lower case", "quorin://open/a%2fb", "percent"),
      refused("encoded backslash", "quorin://open/%5Cevil.example", "percent"),
      refused("encoded dots", "quorin://open/%2e%2e/admin", "percent"),
      refused("half-encoded dots", "quorin://open/.%2E/admin", "percent"),
      refused("dot dot", "quorin://open/../admin", "outside"),
      refused("dot dot after a segment", "quorin://open/a/../../admin", "outside"),
      refused("dot dot in the opaque form", "quorin:open/../x", "outside"),
      refused("newline", "quorin://open/a\nb", "control"),
      refused("tab", "quorin://open/a\tb", "control"),
      refused("trailing control", "quorin://open/a\x01", "control"),
      refused("delete", "quorin://open/a\x7F", "control"),
      refused("leading blank", " quorin://open/a", "blanks"),
      refused("trailing blank", "quorin://open/a ", "blanks"),
  };
  expect_readings(cases);
}

// A link is judged by the address it becomes, after parsing has removed its
// dot segments: whatever they spell and wherever they stand, none may leave a
// path that starts with "//" (another host to whoever reads location.pathname)
// or climb above the root, which parsing would stop there without a word.
TEST(AppLink, DotSegmentsAreJudgedByTheAddressTheyLeave) {
  const std::vector<LinkCase> cases = {
      refused("dot, then two slashes", "quorin://open/.//127.0.0.1:3001/index.html", "host"),
      refused("dot dot after a segment, then two slashes", "quorin://open/a/..//127.0.0.1:3001/index.html", "host"),
      refused("several dots, then two slashes", "quorin://open/././/127.0.0.1:3001/index.html", "host"),
      refused("a dot after the empty segment", "quorin://open//./127.0.0.1/x", "host"),
      refused("dots around the empty segment", "quorin://open/./a/.././/evil/x", "host"),
      refused("one-slash form", "quorin:/open/.//evil/x", "host"),
      refused("opaque form", "quorin:open/.//evil/x", "host"),
      refused("opaque form after a segment", "quorin:open/a/..//evil", "host"),
      refused("two slashes alone", "quorin://open/.//", "host"),
      refused("encoded dot", "quorin://open/%2e//evil/x", "percent"),
      refused("encoded dot, upper case", "quorin://open/%2E//evil/x", "percent"),
      refused("encoded dot dot", "quorin://open/a/%2e%2e//evil/x", "percent"),
      refused("half-encoded dot dot", "quorin://open/a/.%2E//evil/x", "percent"),
      refused("other half encoded", "quorin://open/a/%2e.//evil/x", "percent"),
      refused("dot with an encoded slash", "quorin://open/.%2f/evil/x", "percent"),
      refused("dot dot at the root", "quorin://open/..", "outside"),
      refused("dot dot at the root, then two slashes", "quorin://open/..//evil", "outside"),
      refused("climbs after a dot", "quorin://open/./../x", "outside"),
      refused("climbs at the end", "quorin://open/a/../..", "outside"),
      refused("climbs after an empty segment's return", "quorin://open/a//../../../x", "outside"),

      mapped("dot alone", "quorin://open/.", "/"),
      mapped("dot and slash", "quorin://open/./", "/"),
      mapped("dot dot back to the root", "quorin://open/a/..", "/"),
      mapped("dots inside", "quorin://open/a/b/../../c/./d", "/c/d"),
      mapped("an empty segment that stays inside", "quorin://open/a//b", "/a//b"),
      mapped("dot dot after an empty segment", "quorin://open/a//../b", "/a/b"),
      mapped("three dots are a name", "quorin://open/.../x", "/.../x"),
      mapped("dots in a name", "quorin://open/..a/b..", "/..a/b.."),
      mapped("two slashes in the query", "quorin://open/.?next=//evil", "/?next=//evil"),
      mapped("two slashes in the fragment", "quorin://open/./#//evil", "/#//evil"),
  };
  expect_readings(cases);
}

TEST(AppLink, AddressesUpTo8KiB) {
  // The mapped address is the origin, then what follows "open".
  const std::size_t room = quorin::app_link::kMaxLength - kOrigin.size() - 1;
  // Origin, one slash and room letters add up to kMaxLength exactly. The link has 14 characters
  // before the letters, so it keeps within the limit itself as long as the origin has at least 13.
  const Reading longest = read("quorin://open/" + std::string(room, 'a'));
  EXPECT_EQ(longest.kind, Kind::Mapped) << longest.text;
  // The literal pins the limit: room is derived from kMaxLength, so a changed constant would move
  // the boundary along with it and be noticed by this number.
  EXPECT_EQ(longest.text.size(), 8192u);

  const Reading over = read("quorin://open/" + std::string(room + 1, 'a'));
  EXPECT_EQ(over.kind, Kind::Refused);
  EXPECT_THAT(over.text, HasSubstr("8192"));

  // A link itself over the limit is not even parsed.
  const Reading huge = read("quorin://open/?" + std::string(1 << 20, 'a'));
  EXPECT_EQ(huge.kind, Kind::Refused);
  // These 9004 characters exceed the limit too, yet the argument is not a link: the scheme decides
  // before the length, so a long ordinary option is not reported as a refused link.
  EXPECT_EQ(read("--x=" + std::string(9000, 'a')).kind, Kind::NotALink);
}

TEST(AppLink, LeadsOnlyToAdmittedAddressesOfTheStartOrigin) {
  // The development server's address is admitted; the mapping follows the
  // start address's origin, port included.
  const Reading dev = read("quorin://open/x?y", "http://localhost:3000/");
  EXPECT_EQ(dev.kind, Kind::Mapped);
  EXPECT_EQ(dev.text, "http://localhost:3000/x?y");
  // A start address the access table does not admit lets no link through.
  const Reading foreign = read("quorin://open/x", "https://elsewhere.example/");
  EXPECT_EQ(foreign.kind, Kind::Refused);
  EXPECT_THAT(foreign.text, HasSubstr("admit"));
  // Differs from the admitted development address just in the port, so the port takes part in the
  // decision.
  const Reading other_port = read("quorin://open/x", "http://localhost:3001/");
  EXPECT_EQ(other_port.kind, Kind::Refused);
}

TEST(AppLink, CommandLineTakesTheLastMappedLink) {
  auto context = quorin::app_context();
  ASSERT_TRUE(context) << context.error().message;
  const std::string scheme(quorin::build::kUrlScheme);
  const std::string start = quorin::start_address(context->config, context->config.windows.at(0));
  const std::string origin = start.substr(0, start.size() - 1);
  std::vector<std::string> logged;
  auto log = [&](std::string_view line) { logged.emplace_back(line); };

  // The first element is the program path and is skipped although it has the form of a link. Of
  // the others, first and second both map and the later one wins; the refused link after them does
  // not cancel that result.
  const std::vector<std::string> several = {
      scheme + "://open/program-path-is-not-read", scheme + "://open/first", "--flag",
      scheme + "://open/second?code=secret-code", scheme + "://evil.example/?code=secret-code", "plain"};
  EXPECT_EQ(quorin::app_link::main_window_link(several, *context, log), origin + "/second?code=secret-code");
  // One line, for the refused link: the superseded link, the flag and the plain word log nothing.
  // The check is fatal because logged[0] is read next.
  ASSERT_EQ(logged.size(), 1u);
  // The refused link's code never reaches the log.
  EXPECT_THAT(logged[0], Not(HasSubstr("secret-code")));
  EXPECT_THAT(logged[0], HasSubstr(scheme + ":"));

  logged.clear();
  const std::vector<std::string> none = {"/usr/bin/quorin-desktop", scheme + "://open/../x", "-x"};
  EXPECT_EQ(quorin::app_link::main_window_link(none, *context, log), std::nullopt);
  EXPECT_EQ(logged.size(), 1u);

  logged.clear();
  // A web address is not of the app's scheme, so it is passed over in silence like an ordinary
  // option.
  const std::vector<std::string> quiet = {"/usr/bin/quorin-desktop", "--open", "https://example.com/"};
  EXPECT_EQ(quorin::app_link::main_window_link(quiet, *context, log), std::nullopt);
  EXPECT_THAT(logged, ElementsAre());
}

}  // namespace
