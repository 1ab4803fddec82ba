// The single-instance transport for Linux and other POSIX systems.
//
// The lock is an open-file-description lock on the file "{identifier}-sim" in
// the user's runtime directory; the first instance listens on the local socket
// "{identifier}-sic" beside it. A later instance connects, sends the payload,
// closes its sending side and blocks until the first instance answers with one
// acknowledgement byte, which it writes after the activation callback has
// returned. Locks die with their process, so a crashed first instance leaves
// at most a socket file that answers nobody; the next lock holder replaces it.
#include "single_instance/service_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "base/fd.h"
#include "single_instance/service.h"

namespace quorin::single_instance {
namespace {

constexpr char kAckByte = '\x06';

// Byte 0 of the lock file is the instance lock, held for the first instance's
// whole life. Byte 1 is held by every instance only while it checks; the first
// instance keeps it until its socket listens, so whoever finds byte 0 taken
// also finds a listening socket.
constexpr off_t kInstanceLockByte = 0;
constexpr off_t kCheckGateByte = 1;

constexpr const char* kProcCmdline = "/proc/self/cmdline";

// 0 or the errno of the failure; EAGAIN/EACCES when another holds the byte.
// Open-file-description locks, unlike classic record locks, belong to the
// open file rather than to the process, so two checks in one process exclude
// each other too and closing an unrelated descriptor of the file does not drop
// them: https://man7.org/linux/man-pages/man2/fcntl.2.html (Open file description locks).
int lock_byte(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == -1) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

Error path_error(std::string_view what, const std::string& path, int code) {
  return Error{std::string(what) + " " + path + ": " + os_error_text(code)};
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool peer_is_this_user(int fd) {
  struct ucred cred {};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == -1) return false;
  return cred.uid == ::geteuid();
}

bool make_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

class PosixTransport final : public InstanceTransport {
 public:
  explicit PosixTransport(std::string private_base) : private_base_(std::move(private_base)) {}
  ~PosixTransport() override { remove_socket(); }

  Result<Role> claim(App& app, const InstanceNames& names, PayloadHandler on_payload) override {
    if (!is_plain_name(names.lock) || !is_plain_name(names.channel)) {
      return fail("the instance names are not plain file names");
    }
    auto dir = resolve_runtime_dir(std::getenv("XDG_RUNTIME_DIR"), private_base_);
    if (!dir) return std::unexpected(dir.error());
    const std::string lock_path = *dir + "/" + names.lock;
    socket_path_ = *dir + "/" + names.channel;
    sockaddr_un address;
    if (!make_address(socket_path_, address)) return fail("the socket path is too long: " + socket_path_);

    unique_fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(path_error("cannot open", lock_path, errno));
    struct stat st {};
    if (::fstat(lock.get(), &st) == -1) return std::unexpected(path_error("cannot inspect", lock_path, errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(lock_path + " is not a lock file of this user");

    if (int code = lock_byte(lock.get(), F_WRLCK, kCheckGateByte, true)) {
      return std::unexpected(path_error("cannot lock", lock_path, code));
    }
    const int code = lock_byte(lock.get(), F_WRLCK, kInstanceLockByte, false);
    if (code == EAGAIN || code == EACCES) return Role::Later;  // closing `lock` opens the gate
    if (code != 0) return std::unexpected(path_error("cannot lock", lock_path, code));

    // Ours from here on, even if listening fails: a later instance then finds no
    // receiver and runs on, rather than a second one taking over the name.
    lock_fd_ = std::move(lock);
    auto listening = listen_on(address);
    lock_byte(lock_fd_.get(), F_UNLCK, kCheckGateByte, false);
    if (!listening) return std::unexpected(listening.error());

    app_ = &app;
    on_payload_ = std::move(on_payload);
    listen_watch_ = app.watch_readable(listen_fd_.get(), [this] { return on_listener_readable(); });
    return Role::First;
  }

  HandOver hand_over(std::string_view payload) override {
    sockaddr_un address;
    if (!make_address(socket_path_, address)) return HandOver::NoReceiver;
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return HandOver::NoReceiver;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
      return HandOver::NoReceiver;
    }
    // The directory is ours, but a socket of another user is still never trusted.
    if (!peer_is_this_user(fd.get())) return HandOver::NoReceiver;
    while (!payload.empty()) {
      const ssize_t sent = ::send(fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL);
      if (sent == -1) {
        if (errno == EINTR) continue;
        return HandOver::NoReceiver;
      }
      payload.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(fd.get(), SHUT_WR);
    char reply = 0;
    ssize_t received;
    do {
      received = ::recv(fd.get(), &reply, 1, 0);
    } while (received == -1 && errno == EINTR);
    // End of stream without the byte: the first instance dropped us or ended
    // before handling the activation.
    return received == 1 && reply == kAckByte ? HandOver::Delivered : HandOver::NoReceiver;
  }

  void release(App& app) override {
    if (listen_watch_) app.unwatch(*listen_watch_);
    listen_watch_.reset();
    for (auto& [fd, connection] : connections_) app.unwatch(connection.watch);
    // Closing unanswered connections tells their senders that nobody handled them.
    connections_.clear();
    // The socket goes before the lock: once the lock is free the next first
    // instance may bind a socket of its own under the same name.
    remove_socket();
    listen_fd_.reset();
    lock_fd_.reset();
    app_ = nullptr;
  }

  std::string current_directory() override {
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return {};
      buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    return is_valid_utf8(buffer) ? buffer : std::string();
  }

  std::vector<std::string> arguments() override {
    std::ifstream file(kProcCmdline, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    // Every argument ends with a NUL, the last one included.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      args.push_back(text.substr(start, end - start));
    }
    return args;
  }

 private:
  struct Connection {
    unique_fd fd;
    std::string buffer;
    App::WatchId watch = 0;
  };

  Result<void> listen_on(const sockaddr_un& address) {
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error(errno));
    // Only the lock holder gets here, so a socket under our name is one left
    // behind by an instance that ended without cleaning up.
    if (::unlink(socket_path_.c_str()) == -1 && errno != ENOENT) {
      return std::unexpected(path_error("cannot remove", socket_path_, errno));
    }
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1) {
      return std::unexpected(path_error("cannot bind", socket_path_, errno));
    }
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == -1) {
      return std::unexpected(path_error("cannot inspect", socket_path_, errno));
    }
    socket_identity_ = {st.st_dev, st.st_ino};
    if (::listen(fd.get(), SOMAXCONN) == -1) {
      return std::unexpected(path_error("cannot listen on", socket_path_, errno));
    }
    listen_fd_ = std::move(fd);
    return {};
  }

  // Removes the socket file only while it is still the one this instance bound.
  void remove_socket() {
    if (!socket_identity_) return;
    struct stat st {};
    if (::lstat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_identity_->first &&
        st.st_ino == socket_identity_->second) {
      ::unlink(socket_path_.c_str());
    }
    socket_identity_.reset();
  }

  bool on_listener_readable() {
    while (true) {
      const int accepted = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted == -1) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return true;  // drained; anything else is retried on the next wake-up
      }
      unique_fd connection(accepted);
      if (!peer_is_this_user(accepted)) continue;
      const App::WatchId watch =
          app_->watch_readable(accepted, [this, accepted] { return on_connection_readable(accepted); });
      connections_[accepted] = Connection{std::move(connection), {}, watch};
    }
  }

  // Reads what has arrived without waiting; the payload is complete at its
  // NUL or at the end of the sender's stream.
  bool on_connection_readable(int fd) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return false;
    std::string& buffer = it->second.buffer;
    char chunk[64 * 1024];
    while (true) {
      const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
      if (received > 0) {
        std::string_view part(chunk, static_cast<std::size_t>(received));
        const std::size_t nul = part.find('\0');
        if (nul != std::string_view::npos) part = part.substr(0, nul + 1);
        if (buffer.size() + part.size() > kMaxPayloadBytes) {
          connections_.erase(it);
          return false;
        }
        buffer.append(part);
        if (nul != std::string_view::npos) break;
        continue;
      }
      if (received == 0) {
        if (!buffer.empty()) break;
        // Connected and left without a word: nothing to activate.
        connections_.erase(it);
        return false;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      connections_.erase(it);
      return false;
    }
    Connection connection = std::move(it->second);
    connections_.erase(it);
    on_payload_(connection.buffer);
    ::send(connection.fd.get(), &kAckByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }

  std::string private_base_;
  std::string socket_path_;
  unique_fd lock_fd_;
  unique_fd listen_fd_;
  std::optional<std::pair<dev_t, ino_t>> socket_identity_;
  std::optional<App::WatchId> listen_watch_;
  std::map<int, Connection> connections_;
  PayloadHandler on_payload_;
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<InstanceTransport> make_instance_transport() {
  return std::make_unique<PosixTransport>(std::string(kPrivateDirBase));
}

}  // namespace quorin::single_instance
