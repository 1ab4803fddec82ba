#include "shell/download_names.h"

#include <gtest/gtest.h>

#include <string>

#include "config/access_table.h"
#include "shell/access.h"
#include "shell/builtin_pages.h"

namespace {

using quorin::numbered_download_name;
using quorin::sanitize_download_name;

struct NameCase {
  const char* what;
  std::string suggested;
  std::string saved;
};

TEST(SanitizeDownloadName, Table) {
  const std::string long_stem(300, 'a');
  std::string e_acute_60;
  for (int i = 0; i < 60; ++i) e_acute_60 += "\xC3\xA9";
  const std::string long_multibyte = std::string(99, 'a') + e_acute_60 + ".pdf";
  const NameCase cases[] = {
      {"plain", "report.pdf", "report.pdf"},
      {"unicode kept", "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.pdf", "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.pdf"},
      {"unix path parts", "../../.bashrc", "bashrc"},
      {"absolute path", "/etc/passwd", "passwd"},
      {"windows path parts", "..\\..\\AppData\\evil.txt", "evil.txt"},
      {"only dots", "..", "download"},
      {"empty", "", "download"},
      {"hidden file", ".profile", "profile"},
      {"leading spaces and dots", " . .x.txt", "x.txt"},
      {"trailing dots and spaces", "notes.txt. . ", "notes.txt"},
      {"control characters", "a\nb\tc\x01\x7f.txt", "a_b_c__.txt"},
      {"C1 control", "a\xC2\x85z.txt", "a_z.txt"},
      {"right-to-left override", "invoice\xE2\x80\xAE" "fdp.exe", "invoice_fdp.exe.download"},
      {"zero-width space", "a\xE2\x80\x8B.txt", "a_.txt"},
      {"byte order mark", "\xEF\xBB\xBFname.txt", "_name.txt"},
      {"reserved characters", "a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"invalid UTF-8 dropped", "a\xFF\xC0\x80z.txt", "az.txt"},
      {"surrogate encoded", "a\xED\xA0\x80z.txt", "az.txt"},
      {"truncated sequence at the end", "ab\xE2\x80", "ab"},
      {"desktop entry behind a document name", "invoice.pdf.desktop", "invoice.pdf.desktop.download"},
      {"shell script", "setup.sh", "setup.sh.download"},
      {"launcher in capitals", "Invoice.PDF.DeskTop", "Invoice.PDF.DeskTop.download"},
      {"windows executable", "tool.exe", "tool.exe.download"},
      {"installer", "package.msi", "package.msi.download"},
      {"extension hidden behind a trailing dot", "run.sh.", "run.sh.download"},
      {"harmless double extension", "archive.tar.gz", "archive.tar.gz"},
      {"no extension", "README", "README"},
      {"over-long name keeps its extension", long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {"over-long name cut on a character boundary", long_multibyte,
       std::string(99, 'a') + e_acute_60.substr(0, 96) + ".pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_download_name(c.suggested), c.saved) << c.what;
  }
}

TEST(SanitizeDownloadName, ResultIsAlwaysOneHarmlessName) {
  // Every byte value in every position of a short name.
  for (int a = 0; a < 256; ++a) {
    for (const char* tail : {".txt", "/x", ".", " "}) {
      std::string suggested = std::string(1, static_cast<char>(a)) + "." + tail;
      std::string name = sanitize_download_name(suggested);
      ASSERT_FALSE(name.empty());
      EXPECT_EQ(name.find('/'), std::string::npos) << a;
      EXPECT_NE(name.front(), '.') << a;
      EXPECT_NE(name.back(), '.') << a;
      EXPECT_NE(name.back(), ' ') << a;
      for (unsigned char c : name) EXPECT_GE(c, 0x20) << a;
    }
  }
}

TEST(NumberedDownloadName, Table) {
  const struct {
    std::string name;
    unsigned n;
    std::string expected;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"README", 2, "README (2)"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"invoice.pdf.desktop.download", 1, "invoice.pdf.desktop (1).download"},
      {"version 1.2 notes", 1, "version 1.2 notes (1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_download_name(c.name, c.n), c.expected) << c.name << " " << c.n;
  }
}

// The built-in pages' own addresses (and anything under their scheme) are
// admitted by no entry of the access table, for any command.
TEST(BuiltinPages, RefusedByTheAccessTable) {
  auto table = quorin::build_access_table();
  ASSERT_TRUE(table) << table.error().message;
  namespace pages = quorin::builtin_pages;
  for (std::string_view address : {pages::kOfflineAddress, pages::kCrashedAddress, pages::kRetryAction,
                                   std::string_view("quorin-builtin://localhost:3000/")}) {
    ASSERT_TRUE(pages::is_builtin_address(address)) << address;
    for (const auto& [key, entries] : table->commands) {
      auto decided = quorin::decide_access(*table, key, "main", "",
                                           quorin::CallOrigin{quorin::CallOrigin::Kind::Remote, std::string(address)});
      EXPECT_FALSE(decided.has_value()) << key << " from " << address;
    }
  }
  EXPECT_TRUE(pages::is_builtin_address("QUORIN-BUILTIN:offline"));
  EXPECT_FALSE(pages::is_builtin_address("quorin-builtinx:offline"));
  EXPECT_FALSE(pages::is_builtin_address("http://localhost:3000/quorin-builtin:offline"));
}

// A blob's download is judged by its creator, so only the blob scheme may
// name one, and only the address after it.
TEST(DownloadAddresses, BlobCreatorAndGrantAddress) {
  struct Case {
    std::string_view uri, creator;
  } cases[] = {
      {"blob:https://app.example/1c2d", "https://app.example/1c2d"},
      {"blob:null/1c2d", "null/1c2d"},
      {"https://app.example/blob:https://app.example/1c2d", ""},
      {"BLOB:https://app.example/1c2d", ""},  // engines report the scheme lower-case
      {"data:text/plain,blob:https://app.example/", ""},
      {"blob:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quorin::blob_creator(c.uri), c.creator) << c.uri;
  EXPECT_EQ(quorin::download_address("https://app.example/report.pdf#page=2"), "https://app.example/report.pdf");
  EXPECT_EQ(quorin::download_address("https://app.example/a?b#c#d"), "https://app.example/a?b");
}

}  // namespace
