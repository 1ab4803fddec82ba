#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/private_dir.h"

namespace quorin {
namespace {

Error path_error(std::string_view what, const std::string& path, int code) {
  return Error{std::string(what) + " " + path + ": " + os_error_text(code)};
}

Result<std::string> check_xdg_dir(const char* value) {
  if (value == nullptr || value[0] != '/') return fail("no absolute runtime directory");
  struct stat st {};
  if (::stat(value, &st) == -1) return std::unexpected(path_error("cannot inspect", value, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(std::string(value) + " is not a runtime directory of this user");
  }
  return std::string(value);
}

Result<std::string> ensure_private_dir(std::string_view base) {
  const std::string path =
      std::string(base) + "/" + std::string(kPrivateDirPrefix) + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) == 0) {
    // mkdir applies the umask, which may have taken the owner's own bits.
    if (::chmod(path.c_str(), 0700) == -1) return std::unexpected(path_error("cannot set the mode of", path, errno));
  } else if (errno != EEXIST) {
    return std::unexpected(path_error("cannot create", path, errno));
  }
  // lstat: a link planted in a shared base directory must not lead us elsewhere.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == -1) return std::unexpected(path_error("cannot inspect", path, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
    return fail(path + " is not a private directory of this user");
  }
  return path;
}

}  // namespace

Result<std::string> resolve_runtime_dir(const char* xdg_runtime_dir, std::string_view private_base) {
  if (auto xdg = check_xdg_dir(xdg_runtime_dir)) return xdg;
  return ensure_private_dir(private_base);
}

}  // namespace quorin
