#pragma once
// File names for downloads that a page suggests: what the shell is willing to
// write into the user's download folder, and the numbered alternatives it tries
// when a name is taken; and the addresses both shells' download grants go by.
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

// The address a download grant is kept under: the fragment never reaches
// the server, so "report.pdf#page=2" is the same download as "report.pdf".
std::string download_address(std::string_view uri);

// The address of the document that made a blob: "blob:https://app/1c2d"
// names "https://app/1c2d", whose origin is its creator's; empty for any
// other address. Engines report no other initiator for a blob's download.
std::string_view blob_creator(std::string_view uri);

}  // namespace quorin
