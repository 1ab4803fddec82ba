// Arguments handed over in a sealed memory file: the reader maps only a file
// its sender can no longer change, and never more than it takes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include "base/sealed_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace quorin {
namespace {

TEST(SealedMemory, TheReaderGetsExactlyTheSealedBytes) {
  for (const std::string& bytes : {std::string(), std::string("{\"a\":\"b\"}"), std::string("a\0b", 3),
                                   std::string(1024 * 1024 + 3, 'x')}) {
    auto fd = sealed_memory_file(bytes);
    ASSERT_TRUE(fd) << fd.error().message;
    // The sender's own descriptor can no longer change what was sealed.
    EXPECT_EQ(::write(fd->get(), "z", 1), -1);
    EXPECT_NE(::ftruncate(fd->get(), 1), 0);
    auto view = map_sealed(fd->get(), bytes.size());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->bytes(), bytes);
  }
}

TEST(SealedMemory, FilesTheSenderCouldChangeOrTooLargeAreNotMapped) {
  struct Case {
    const char* what;
    unsigned seals;  // F_SEAL_* the sender set
    SealedRefusal refusal;
  };
  const Case cases[] = {
      {"no seals", 0, SealedRefusal::NotSealed},
      {"still writable", F_SEAL_SHRINK | F_SEAL_GROW, SealedRefusal::NotSealed},
      {"may still grow", F_SEAL_WRITE | F_SEAL_SHRINK, SealedRefusal::NotSealed},
      {"may still shrink", F_SEAL_WRITE | F_SEAL_GROW, SealedRefusal::NotSealed},
  };
  for (const Case& c : cases) {
    const unique_fd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "abc", 3), 3);
    if (c.seals != 0) {
      ASSERT_EQ(::fcntl(fd.get(), F_ADD_SEALS, c.seals), 0);
    }
    const auto view = map_sealed(fd.get(), 100);
    ASSERT_FALSE(view) << c.what;
    EXPECT_EQ(view.error(), c.refusal) << c.what;
  }
  // A plain file cannot be sealed at all; a pipe is no file.
  char path[] = "/tmp/quorin-sealed-XXXXXX";
  const unique_fd file(::mkstemp(path));
  ::unlink(path);
  EXPECT_EQ(map_sealed(file.get(), 100).error(), SealedRefusal::NotSealed);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const unique_fd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  EXPECT_EQ(map_sealed(read_end.get(), 100).error(), SealedRefusal::NotSealed);

  auto large = sealed_memory_file(std::string(101, 'x'));
  ASSERT_TRUE(large);
  EXPECT_EQ(map_sealed(large->get(), 100).error(), SealedRefusal::TooLarge);
}

}  // namespace
}  // namespace quorin
#endif
