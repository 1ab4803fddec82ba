#pragma once
// File names for downloads that a page suggests: what the shell is willing to
// write into the user's download folder, and the numbered alternatives it tries
// when a name is taken.
#include <string>
#include <string_view>

namespace quorin {

// The name a download is saved under, whatever the page or server suggested:
//  - only the last path part is kept (after the last '/' or '\');
//  - invalid UTF-8 is dropped; control characters, Unicode direction and
//    invisible formatting characters (which can make "exe.pdf" read as
//    "fdp.exe") and the characters that file systems or shells treat
//    specially (<>:"|?*) become "_";
//  - leading dots and spaces go (no hidden files, no "." or ".."), and so do
//    trailing dots and spaces;
//  - a name whose last extension is one that a desktop runs or installs when
//    the file is opened (".desktop", ".sh", ".exe", ".msi", ...) gets
//    ".download" appended, so "invoice.pdf.desktop" cannot pass for a
//    document and nothing launches from a double click;
//  - at most 200 bytes, cut on a character boundary, keeping the extension;
//  - an empty result becomes "download".
std::string sanitize_download_name(std::string_view suggested);

// "report.pdf" for 0, "report (n).pdf" for n > 0; the number goes before the
// last extension, and a name with no extension (or only a leading one) gets
// it at the end.
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace quorin
