// The Unix-socket back end of the message ports.
#include "platform/messageport/messageport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/path.h"
#include "lib/base/runtime_folder.h"

namespace platform::messageport {

const base::Error ErrNameInUse = base::Error::New("message port name in use");
const base::Error ErrInvalidPort = base::Error::New("message port is not valid");

namespace {

// Larger packets are dropped unread: the suite's messages are a few kilobytes at most.
constexpr std::size_t kMaxPacket = 64 * 1024;
constexpr std::size_t kIdBytes = 4;

base::Error SystemError(std::string_view what, int err) {
  return base::Error::New(base::Sprintf("%s: %s", what, std::strerror(err)));
}

struct Location {
  std::string folder;
  std::string name;
  std::string path;
};

base::Result<Location> Locate(const std::string& folder, const std::string& name) {
  Location where{folder, name, {}};
  if (where.folder.empty()) {
    auto runtime = base::RuntimeFolder();
    if (!runtime) return base::Fail(runtime.error());
    where.folder = *runtime;
  }
  auto path = base::path::JoinWithin(where.folder, name, base::path::NameRule::kSingleElement);
  if (!path) return base::Fail(path.error());
  where.path = std::move(*path);
  return where;
}

// The socket address of a port. A path longer than an address holds (107 bytes) is reached
// through the folder's descriptor, "/proc/self/fd/<n>/<name>", kept open as long as the address.
class SocketAddress {
 public:
  static base::Result<SocketAddress> For(const Location& where) {
    SocketAddress a;
    a.addr_.sun_family = AF_UNIX;
    std::string text = where.path;
    if (text.size() >= sizeof a.addr_.sun_path) {
      a.dirFd_ = ::open(where.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (a.dirFd_ < 0) return base::Fail(SystemError(base::Sprintf("open %s", where.folder), errno));
      text = base::Sprintf("/proc/self/fd/%d/%s", a.dirFd_, where.name);
      if (text.size() >= sizeof a.addr_.sun_path) return base::Fail(base::Sprintf("message port name too long: %s", where.name));
    }
    std::memcpy(a.addr_.sun_path, text.data(), text.size());
    return a;
  }
  SocketAddress(SocketAddress&& other) noexcept : addr_(other.addr_), dirFd_(std::exchange(other.dirFd_, -1)) {}
  SocketAddress& operator=(SocketAddress&&) = delete;
  ~SocketAddress() {
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return sizeof addr_; }

 private:
  SocketAddress() = default;
  sockaddr_un addr_{};
  int dirFd_ = -1;
};

// A connected socket to `addr`, or -1 with errno set.
int Connect(const SocketAddress& addr) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (::connect(fd, addr.get(), addr.size()) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool PeerIsThisUser(int fd, int* pid = nullptr) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return false;
  if (pid != nullptr) *pid = cred.pid;
  return true;
}

class UnixLocalPort final : public LocalPort {
 public:
  UnixLocalPort(std::string name, std::string path, int listenFd, int wakeFd, struct stat bound, Callback callback)
      : name_(std::move(name)),
        path_(std::move(path)),
        listenFd_(listenFd),
        wakeFd_(wakeFd),
        bound_(bound),
        callback_(std::move(callback)) {}

  ~UnixLocalPort() override {
    for (int fd : connections_) ::close(fd);
    ::close(listenFd_);
    ::close(wakeFd_);
    // Only our own socket file goes: a later owner may have replaced a name we held.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == bound_.st_dev && st.st_ino == bound_.st_ino) {
      ::unlink(path_.c_str());
    }
  }

  const std::string& Name() const override { return name_; }

  void Run(std::stop_token stop) override {
    std::stop_callback wake(stop, [this] {
      const std::uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    });
    std::vector<char> packet(kMaxPacket);
    std::vector<pollfd> fds;
    while (!stop.stop_requested()) {
      fds.clear();
      fds.push_back({wakeFd_, POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      for (int fd : connections_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        continue;
      }
      std::vector<int> closed;
      for (std::size_t i = 2; i < fds.size() && !stop.stop_requested(); ++i) {
        if (fds[i].revents == 0) continue;
        if (!ServeOne(fds[i].fd, packet)) closed.push_back(fds[i].fd);
      }
      for (int fd : closed) {
        ::close(fd);
        connections_.erase(std::find(connections_.begin(), connections_.end(), fd));
      }
      if ((fds[1].revents & POLLIN) != 0) Accept();
    }
  }

 private:
  void Accept() {
    for (;;) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      // Another user's process may not talk to this user's programs.
      if (!PeerIsThisUser(fd)) {
        ::close(fd);
        continue;
      }
      connections_.push_back(fd);
    }
  }

  // Reads and handles one packet; false once the connection is over.
  bool ServeOne(int fd, std::vector<char>& packet) {
    const ssize_t got = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    const auto size = static_cast<std::size_t>(got);
    if (size > packet.size() || size < kIdBytes) return true;  // oversized or without an id: dropped
    const auto* bytes = reinterpret_cast<const unsigned char*>(packet.data());
    const std::uint32_t msgid = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    callback_(msgid, std::string_view(packet.data() + kIdBytes, size - kIdBytes));
    return true;
  }

  const std::string name_;
  const std::string path_;
  const int listenFd_;
  const int wakeFd_;
  const struct stat bound_;  // the socket file as bound: device and inode
  const Callback callback_;
  std::vector<int> connections_;  // only touched by the thread in Run (and the destructor)
};

class UnixRemotePort final : public RemotePort {
 public:
  UnixRemotePort(int fd, int ownerPid) : fd_(fd), ownerPid_(ownerPid) {}
  ~UnixRemotePort() override { ::close(fd_); }

  int OwnerPid() const override { return ownerPid_; }

  bool IsValid() override {
    if (broken_.load()) return false;
    // The owner never writes to a connection: anything readable is the end of it.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) broken_.store(true);
    return !broken_.load();
  }

  base::Status Send(std::uint32_t msgid, std::string_view data, std::chrono::milliseconds timeout) override {
    if (broken_.load()) return base::Fail(ErrInvalidPort);
    std::string frame(kIdBytes + data.size(), '\0');
    for (std::size_t i = 0; i < kIdBytes; ++i) frame[i] = static_cast<char>((msgid >> (8 * i)) & 0xFF);
    std::memcpy(frame.data() + kIdBytes, data.data(), data.size());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (::send(fd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return {};
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return base::Fail("message port send timed out");
        pollfd p{fd_, POLLOUT, 0};
        (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        continue;
      }
      if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) {
        broken_.store(true);
        return base::Fail(ErrInvalidPort);
      }
      return base::Fail(SystemError("send", err));
    }
  }

 private:
  const int fd_;
  const int ownerPid_;
  std::atomic<bool> broken_{false};
};

class UnixPorts final : public Ports {
 public:
  explicit UnixPorts(std::string folder) : folder_(std::move(folder)) {}

  base::Result<std::unique_ptr<LocalPort>> CreateLocal(const std::string& name, Callback callback) override {
    auto where = Locate(folder_, name);
    if (!where) return base::Fail(where.error());
    // Owners of one folder take turns, so that two processes never both replace a dead socket.
    const int dirFd = ::open(where->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return base::Fail(SystemError(base::Sprintf("open %s", where->folder), errno));
    struct Unlock {
      int fd;
      ~Unlock() { ::close(fd); }  // closing lets the lock go
    } unlock{dirFd};
    while (::flock(dirFd, LOCK_EX) != 0) {
      if (errno != EINTR) return base::Fail(SystemError(base::Sprintf("lock %s", where->folder), errno));
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return base::Fail(SystemError("socket", errno));
    auto made = Bind(fd, *where);
    if (!made) {
      ::close(fd);
      return base::Fail(made.error());
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      const int err = errno;
      ::unlink(where->path.c_str());
      ::close(fd);
      return base::Fail(SystemError("eventfd", err));
    }
    return std::unique_ptr<LocalPort>(
        std::make_unique<UnixLocalPort>(name, where->path, fd, wakeFd, *made, std::move(callback)));
  }

  std::unique_ptr<RemotePort> CreateRemote(const std::string& name) override {
    auto where = Locate(folder_, name);
    if (!where) return nullptr;
    struct stat st {};
    if (::lstat(where->path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return nullptr;
    auto addr = SocketAddress::For(*where);
    if (!addr) return nullptr;
    const int fd = Connect(*addr);
    if (fd < 0) return nullptr;
    int ownerPid = 0;
    if (!PeerIsThisUser(fd, &ownerPid)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<UnixRemotePort>(fd, ownerPid);
  }

 private:
  // Binds and listens, replacing a dead socket of this user once; the bound file's identity.
  static base::Result<struct stat> Bind(int fd, const Location& where) {
    const std::string& path = where.path;
    auto addr = SocketAddress::For(where);
    if (!addr) return base::Fail(addr.error());
    for (int attempt = 0;; ++attempt) {
      if (::bind(fd, addr->get(), addr->size()) == 0) break;
      const int err = errno;
      if (err != EADDRINUSE || attempt > 0) return base::Fail(SystemError(base::Sprintf("bind %s", path), err));
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        return base::Fail(base::Sprintf("%s is in the way of a message port", path));
      }
      if (const int probe = Connect(*addr); probe >= 0) {
        ::close(probe);
        return base::Fail(ErrNameInUse);
      }
      if (errno != ECONNREFUSED && errno != ENOENT) return base::Fail(SystemError(base::Sprintf("connect %s", path), errno));
      ::unlink(path.c_str());  // nobody listens on it any more
    }
    // The folder is the user's alone; the mode keeps the socket private wherever it lies.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      const int err = errno;
      ::unlink(path.c_str());
      return base::Fail(SystemError(base::Sprintf("listen %s", path), err));
    }
    struct stat bound {};
    if (::lstat(path.c_str(), &bound) != 0) {
      const int err = errno;
      return base::Fail(SystemError(base::Sprintf("stat %s", path), err));
    }
    return bound;
  }

  const std::string folder_;
};

}  // namespace

std::shared_ptr<Ports> NewUnixPorts(std::string folder) { return std::make_shared<UnixPorts>(std::move(folder)); }

std::shared_ptr<Ports> Default() {
  static const std::shared_ptr<Ports> ports = NewUnixPorts();
  return ports;
}

}  // namespace platform::messageport
