// The single-instance transport for Linux and other POSIX systems.
//
// The lock is an open-file-description lock on the file "{identifier}-sim" in
// the user's runtime directory; the first instance listens on the local socket
// "{identifier}-sic" beside it. A later instance connects, sends the payload,
// closes its sending side and blocks until the first instance answers with one
// acknowledgement byte, which it writes after the activation callback has
// returned. Locks die with their process, so a crashed first instance leaves
// at most a socket file that answers nobody; the next lock holder replaces it.
//
// Any process of this user can connect. The first instance therefore keeps
// few peers (ListenerLimits), gives each a deadline for its payload, and when
// it has no descriptor left for a new one it pauses accepting rather than
// letting the always-readable listener wake the loop without end.
#include "single_instance/service_posix.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Connections taken per wake-up of the listener: a flood of connections must
// leave the loop free for page calls between batches.
constexpr int kAcceptBatch = 64;

using Clock = std::chrono::steady_clock;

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
  PosixTransport(std::string private_base, const ListenerLimits& limits)
      : private_base_(std::move(private_base)), limits_(limits) {}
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
    timer_watch_ = app.watch_readable(Waitable::descriptor(timer_fd_.get()), [this] { return on_timer(); });
    watch_listener();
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
        // The first instance stops reading a hand-over it refuses, and has
        // answered it by then: its answer is still there to read.
        break;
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
    if (timer_watch_) app.unwatch(*timer_watch_);
    timer_watch_.reset();
    for (auto& [fd, connection] : connections_) app.unwatch(connection.watch);
    // Closing unanswered connections tells their senders that nobody handled them.
    connections_.clear();
    // The socket goes before the lock: once the lock is free the next first
    // instance may bind a socket of its own under the same name.
    remove_socket();
    listen_fd_.reset();
    timer_fd_.reset();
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

  std::vector<std::string> arguments() override { return command_line(); }

 private:
  struct Connection {
    unique_fd fd;
    std::string buffer;
    App::WatchId watch = 0;
    Clock::time_point deadline;
    Clock::time_point last_heard;
  };

  Result<void> listen_on(const sockaddr_un& address) {
    // Made before any peer can take the last descriptor: it is what resumes
    // accepting once descriptors are scarce.
    unique_fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) return std::unexpected(os_error(errno));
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
    timer_fd_ = std::move(timer);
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

  void watch_listener() {
    listen_watch_ = app_->watch_readable(Waitable::descriptor(listen_fd_.get()), [this] { return on_listener_readable(); });
  }

  bool on_listener_readable() {
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      const int accepted = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted == -1) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // The peer that has waited longest gives its descriptor to the next
          // one; with none to give, accepting pauses.
          if (drop_longest_idle()) continue;
          pause_accepting();
          return false;
        }
        return true;  // drained; anything else is retried on the next wake-up
      }
      unique_fd fd(accepted);
      if (!peer_is_this_user(accepted)) continue;
      const Clock::time_point now = Clock::now();
      Connection connection{std::move(fd), {}, 0, now + limits_.payload_deadline, now};
      // A later instance has usually sent everything by now: served at once,
      // it never takes a place among the waiting peers.
      if (!read_peer(connection)) continue;
      if (connections_.size() >= limits_.max_peers) drop_longest_idle();
      connection.watch = app_->watch_readable(Waitable::descriptor(accepted), [this, accepted] { return on_peer_readable(accepted); });
      connections_.emplace(accepted, std::move(connection));
      arm_timer();
    }
    return true;  // more may be waiting: the loop calls again after other work
  }

  bool on_peer_readable(int fd) {
    const auto it = connections_.find(fd);
    if (it == connections_.end()) return false;
    if (read_peer(it->second)) return true;
    connections_.erase(it);
    arm_timer();
    return false;
  }

  // Reads what has arrived without waiting. True while the payload is still
  // incomplete; false once the peer is done with: its payload handled and
  // acknowledged, or the peer to be dropped. The payload is complete at the
  // NUL that ends its field lengths, at the end of the sender's stream, or
  // one byte past the largest payload, which the handler then refuses; that
  // peer is answered too, so that its start ends as a handed-over one does.
  bool read_peer(Connection& connection) {
    std::string& buffer = connection.buffer;
    char chunk[64 * 1024];
    while (true) {
      const ssize_t received = ::recv(connection.fd.get(), chunk, sizeof chunk, 0);
      if (received > 0) {
        connection.last_heard = Clock::now();
        const std::size_t room = kMaxPayloadBytes + 1 - buffer.size();
        const std::size_t searched_from = buffer.size();
        buffer.append(chunk, std::min(room, static_cast<std::size_t>(received)));
        if (buffer.size() > kMaxPayloadBytes || payload_ends(buffer, searched_from)) break;
        continue;
      }
      if (received == 0) {
        // Connected and left without a word: nothing to activate.
        if (buffer.empty()) return false;
        break;
      }
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    on_payload_(buffer);
    ::send(connection.fd.get(), &kAckByte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }

  // Drops the waiting peer that was heard from longest ago; false when there
  // is none.
  bool drop_longest_idle() {
    const auto oldest = std::min_element(connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
      return a.second.last_heard < b.second.last_heard;
    });
    if (oldest == connections_.end()) return false;
    app_->unwatch(oldest->second.watch);
    connections_.erase(oldest);
    return true;
  }

  // Called from the listener's own callback, which then returns false: the
  // loop stops watching it until the timer resumes.
  void pause_accepting() {
    listen_watch_.reset();
    resume_at_ = Clock::now() + limits_.accept_pause;
    arm_timer();
  }

  bool on_timer() {
    std::uint64_t expirations = 0;
    while (::read(timer_fd_.get(), &expirations, sizeof expirations) == -1 && errno == EINTR) {
    }
    const Clock::time_point now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second.deadline <= now) {
        app_->unwatch(it->second.watch);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    if (resume_at_ && *resume_at_ <= now) {
      resume_at_.reset();
      watch_listener();
    }
    arm_timer();
    return true;
  }

  // Sets the timer to the earliest of the peers' deadlines and the end of a
  // pause, or stops it when there is neither.
  void arm_timer() {
    std::optional<Clock::time_point> next = resume_at_;
    for (const auto& [fd, connection] : connections_) {
      if (!next || connection.deadline < *next) next = connection.deadline;
    }
    itimerspec expiry{};
    if (next) {
      // steady_clock is CLOCK_MONOTONIC on Linux; a zero value would stop
      // the timer, so a moment already past is set as the smallest one.
      const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch());
      const auto value = std::max<std::int64_t>(since_epoch.count(), 1);
      expiry.it_value.tv_sec = static_cast<time_t>(value / 1'000'000'000);
      expiry.it_value.tv_nsec = static_cast<long>(value % 1'000'000'000);
    }
    ::timerfd_settime(timer_fd_.get(), next ? TFD_TIMER_ABSTIME : 0, &expiry, nullptr);
  }

  std::string private_base_;
  ListenerLimits limits_;
  std::string socket_path_;
  unique_fd lock_fd_;
  unique_fd listen_fd_;
  unique_fd timer_fd_;
  std::optional<std::pair<dev_t, ino_t>> socket_identity_;
  std::optional<App::WatchId> listen_watch_;
  std::optional<App::WatchId> timer_watch_;
  std::optional<Clock::time_point> resume_at_;
  std::map<int, Connection> connections_;
  PayloadHandler on_payload_;
  App* app_ = nullptr;
};

}  // namespace

std::unique_ptr<InstanceTransport> make_instance_transport(const ListenerLimits& limits) {
  return std::make_unique<PosixTransport>(std::string(kPrivateDirBase), limits);
}

std::unique_ptr<InstanceTransport> make_instance_transport() { return make_instance_transport(ListenerLimits{}); }

std::vector<std::string> command_line() {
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

}  // namespace quorin::single_instance
