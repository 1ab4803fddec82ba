#pragma once
// Owners for what GLib hands out: each holds one reference (or one buffer)
// and gives it back when it goes, so no early return can leak it and nothing
// is given back twice. Shared by the desktop process and the web-process
// extension.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace quorin::gtk {

struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeMemory {
  void operator()(const void* memory) const { g_free(const_cast<void*>(memory)); }
};
struct UnrefVariant {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct UnrefBytes {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// One reference to a GObject (a JSCValue, a JSCContext, a WebKitFrame...).
template <class T>
using Ref = std::unique_ptr<T, UnrefObject>;
// A string GLib allocated.
using Text = std::unique_ptr<gchar, FreeMemory>;
// A block GLib allocated (an array whose items are not ours, say).
template <class T>
using Memory = std::unique_ptr<T, FreeMemory>;
using Variant = std::unique_ptr<GVariant, UnrefVariant>;
using Bytes = std::unique_ptr<GBytes, UnrefBytes>;

// Takes over the reference a "transfer full" call returned (null stays null).
template <class T>
Ref<T> adopt(T* object) {
  return Ref<T>(object);
}
// Takes a reference of its own to an object the caller only borrows.
template <class T>
Ref<T> share(T* object) {
  return Ref<T>(static_cast<T*>(g_object_ref(object)));
}
// A variant fresh from g_variant_new_*, its floating reference made ours.
inline Variant sink(GVariant* variant) { return Variant(g_variant_ref_sink(variant)); }

// What GLib keeps for a source, a signal or a script function and hands back
// to a callback as `gpointer`: owned by GLib from hand_over on, and released
// (with `release` as the destroy notify) however the owner goes away.
template <class T>
struct GlibOwned {
  static gpointer hand_over(T value) { return std::make_unique<T>(std::move(value)).release(); }
  static void release(gpointer data) { std::unique_ptr<T>(static_cast<T*>(data)).reset(); }
  static T& of(gpointer data) { return *static_cast<T*>(data); }
};

}  // namespace quorin::gtk
