#pragma once
// Printing the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorin {

// Opens the print dialog for the page (print_gtk.cpp).
void print_page(WebKitWebView* view);

}  // namespace quorin
