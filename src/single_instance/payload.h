#pragma once
// What one instance hands to another: the names both agree on and the
// activation payload.
//
// The payload starts with the text "{cwd}|{arg0}|{arg1}..." and one NUL, which
// is all that an earlier receiver reads. Nothing in that text is escaped, so a
// "|" in the directory or an argument cannot be told from a separator there:
// a directory named "d|x|quorin:/open/..." would become arguments. The bytes
// after the NUL therefore give each field's length, "quorin-fields/1:" and
// the lengths in decimal, comma-separated, the directory's first, then one
// more NUL. A receiver takes the fields by those lengths, and only when they
// add up to the text exactly; a payload without them is of the old form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::single_instance {

inline constexpr std::string_view kLockSuffix = "-sim";
inline constexpr std::string_view kChannelSuffix = "-sic";
inline constexpr std::string_view kWindowSuffix = "-siw";

// The lock, the channel the first instance listens on (a window class or a
// socket), and the listening window's title. Derived from the identifier alone,
// so every instance of one product and user finds the same objects.
struct InstanceNames {
  std::string lock;
  std::string channel;
  std::string window;
};
InstanceNames instance_names(std::string_view identifier);

inline constexpr std::string_view kFieldLengthsMark = "quorin-fields/1:";

// A hand-over larger than this is refused unread: no command line needs it
// (a link is at most 8 KiB), and any process of the user can send one.
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{1} << 20;

struct Activation {
  std::string cwd;
  std::vector<std::string> args;
  // The fields came with their lengths, so each is exactly what the sender
  // had. False for the old form, whose directory may have taken in arguments
  // or given some of its own.
  bool exact = false;
  friend bool operator==(const Activation&, const Activation&) = default;
};

// The text, its NUL, then the field lengths and a second NUL.
std::string build_payload(std::string_view cwd, std::span<const std::string> args);

// Whether `bytes` hold a whole payload: the NUL that ends its field lengths
// has arrived. `from` says where to look, for bytes that grow: those before it
// were looked at already.
bool payload_ends(std::string_view bytes, std::size_t from = 0);

// With valid field lengths after the text's NUL: the fields by their lengths,
// each decoded as UTF-8 with U+FFFD for invalid sequences, and `exact` set.
// Otherwise the old form: the bytes up to their first NUL (or their end),
// decoded so and split at every "|": the first piece is the directory, the
// rest are the arguments, empty pieces kept.
Activation decode_payload(std::string_view bytes);

// The mark in dwData of a WM_COPYDATA message that carries an activation.
inline constexpr std::uintptr_t kActivationMark = 1542;

// The activation bytes of one WM_COPYDATA message: nullopt when `mark` is not
// kActivationMark, otherwise the `size` bytes at `data`, which are all that
// the system copied (a sender may announce a NUL it never wrote). A null
// `data` reads as empty.
std::optional<std::string_view> copydata_payload(std::uintptr_t mark, std::size_t size, const void* data);

// UTF-8 decode with replacement, as https://encoding.spec.whatwg.org/#utf-8-decoder
// does it: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quorin::single_instance
