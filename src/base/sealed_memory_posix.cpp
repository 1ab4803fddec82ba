#include "base/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace quorin {
namespace {

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

Result<SealedFileWriter> SealedFileWriter::create() {
  unique_fd fd(::memfd_create("quorin-arguments", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return std::unexpected(os_error(errno));
  return SealedFileWriter(std::move(fd));
}

Result<void> SealedFileWriter::append(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(os_error(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

Result<unique_fd> SealedFileWriter::seal() && {
  if (::fcntl(fd_.get(), F_ADD_SEALS, kSeals | F_SEAL_SEAL) != 0) return std::unexpected(os_error(errno));
  return std::move(fd_);
}

Result<unique_fd> sealed_memory_file(std::string_view bytes) {
  auto writer = SealedFileWriter::create();
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->append(bytes); !written) return std::unexpected(written.error());
  return std::move(*writer).seal();
}

SealedView::SealedView(SealedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SealedView& SealedView::operator=(SealedView&& other) noexcept {
  if (this != &other) {
    SealedView gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SealedView::~SealedView() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

std::expected<SealedView, SealedRefusal> map_sealed(int fd, std::size_t max_bytes) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kSeals) != kSeals) return std::unexpected(SealedRefusal::NotSealed);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return std::unexpected(SealedRefusal::Unreadable);
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  if (size > max_bytes) return std::unexpected(SealedRefusal::TooLarge);
  SealedView view;
  if (size == 0) return view;
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return std::unexpected(SealedRefusal::Unreadable);
  view.data_ = data;
  view.size_ = size;
  return view;
}

}  // namespace quorin
