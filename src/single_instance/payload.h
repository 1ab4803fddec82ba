#pragma once
// What one instance hands to another: the names both agree on and the
// activation payload "{cwd}|{args}" with its terminating NUL.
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

struct Activation {
  std::string cwd;
  std::vector<std::string> args;
  friend bool operator==(const Activation&, const Activation&) = default;
};

// "{cwd}|{arg0}|{arg1}..." followed by one NUL byte; nothing is quoted or
// escaped, so a "|" inside a piece splits it on the receiving side.
std::string build_payload(std::string_view cwd, std::span<const std::string> args);

// Reads `bytes` up to its first NUL (or its end when there is none), decodes
// it as UTF-8 with U+FFFD for invalid sequences and splits it at every "|":
// the first piece is the directory, the rest are the arguments, empty pieces kept.
Activation decode_payload(std::string_view bytes);

// The mark in dwData of a WM_COPYDATA message that carries an activation.
inline constexpr std::uintptr_t kActivationMark = 1542;

// The activation bytes of one WM_COPYDATA message: nullopt when `mark` is not
// kActivationMark, otherwise `data` up to its first NUL but never beyond
// `size` bytes, since a sender may announce a NUL it never wrote. A null
// `data` reads as empty.
std::optional<std::string_view> copydata_payload(std::uintptr_t mark, std::size_t size, const void* data);

// UTF-8 decode with replacement, as https://encoding.spec.whatwg.org/#utf-8-decoder
// does it: each maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace quorin::single_instance
