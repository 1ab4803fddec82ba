#pragma once
// Bytes handed from one process to another in a sealed memory file (POSIX
// only): once sealed, neither side can write, shrink or grow it, so what the
// receiver checked is what it reads, and the bytes cross without being copied
// through a message.
#include <cstddef>
#include <expected>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/fd.h"

namespace quorin {

// A new memory file holding `bytes`, sealed; the descriptor is the caller's.
Result<unique_fd> sealed_memory_file(std::string_view bytes);

// A new memory file written a piece at a time (bytes made as they are
// written need no buffer of their whole size), then sealed.
class SealedFileWriter {
 public:
  static Result<SealedFileWriter> create();
  Result<void> append(std::string_view bytes);
  Result<unique_fd> seal() &&;

 private:
  explicit SealedFileWriter(unique_fd fd) : fd_(std::move(fd)) {}
  unique_fd fd_;
};

enum class SealedRefusal {
  NotSealed,  // its sender could still change it: not a file to read
  TooLarge,   // more than the reader takes; nothing is mapped
  Unreadable,
};

// A received sealed memory file, mapped read-only for as long as this lives.
class SealedView {
 public:
  SealedView() = default;
  SealedView(SealedView&& other) noexcept;
  SealedView& operator=(SealedView&& other) noexcept;
  SealedView(const SealedView&) = delete;
  SealedView& operator=(const SealedView&) = delete;
  ~SealedView();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  friend std::expected<SealedView, SealedRefusal> map_sealed(int fd, std::size_t max_bytes);
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Maps `fd` (still the caller's) when it is a memory file sealed against
// writing, shrinking and growing and holds at most `max_bytes`.
std::expected<SealedView, SealedRefusal> map_sealed(int fd, std::size_t max_bytes);

}  // namespace quorin
