// The message ports: one conformance table over the Unix and the simulated back end, then what
// only the sockets do (the file, dead and foreign names, other users).
#include "platform/messageport/messageport.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/channel.h"
#include "lib/base/task.h"

namespace platform::messageport {
namespace messageport_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Message {
  std::uint32_t msgid;
  std::string data;
};

// A local port served on a task of its own; what arrives is put on `got`.
class Served {
 public:
  Served(Ports& ports, const std::string& name) {
    // The callback copies the bytes into a string of its own, so a test can read them after the
    // call has returned. It captures `this`, so a Served must stay where it was built.
    auto made = ports.CreateLocal(name, [this](std::uint32_t msgid, std::string_view data) {
      (void)got.Send(Message{msgid, std::string(data)});
    });
    // On failure `port` stays null, `error` holds the reason and no loop is started; tests check
    // `port` before they use the owner.
    if (!made) {
      error = made.error().Text();
      return;
    }
    // The port is in place before the task starts, because the task calls port->Run through this
    // member.
    port = std::move(*made);
    loop = base::StartTask("port loop", [this](std::stop_token stop) { port->Run(stop); });
  }
  ~Served() { Stop(); }
  // The order matters: the loop runs inside `port`, so it is told to stop and joined before the
  // port is destroyed.
  void Stop() {
    loop.RequestStop();
    loop.Join();
    port.reset();
  }
  // Empty when nothing arrives within `wait`. Tests that expect silence pass a short wait instead
  // of the 5 s.
  std::optional<Message> Next(std::chrono::milliseconds wait = 5s) { return got.ReceiveFor(wait).value; }

  // Declared before `port` and `loop`, so it is destroyed after them and the callback cannot
  // outlive it. No test here leaves more than two messages unread, well within the 16.
  base::Channel<Message> got{16};
  std::unique_ptr<LocalPort> port;
  std::string error;
  base::Task loop;
};

// What `owner` receives when this user sends it one message, through a new remote port.
std::optional<Message> SendTo(Ports& ports, Served& owner, std::uint32_t msgid, const std::string& data) {
  // No remote port, a failed send and a message that does not arrive within 5 s all give nullopt.
  // The remote port lives until the function returns, so it is still open while the owner is
  // waited for.
  auto remote = ports.CreateRemote(owner.port->Name());
  if (!remote || !remote->Send(msgid, data, 5s)) return std::nullopt;
  return owner.Next();
}

class TempFolder {
 public:
  // Short names: a socket path has room for 107 bytes only.
  TempFolder() {
    // The process id keeps parallel test processes apart and the counter keeps the folders of one
    // process apart: process 4321 gets mp-4321-1, then mp-4321-2.
    static int made = 0;
    path_ = fs::temp_directory_path() / ("mp-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // A process that had the same id earlier may have left a folder of this name.
    fs::remove_all(path_);
    fs::create_directories(path_);
    // Sets the mode to exactly 0700, whatever the umask made of the new folder.
    fs::permissions(path_, fs::perms::owner_all);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Backend {
  std::string name;
  std::function<std::shared_ptr<Ports>(const fs::path& folder)> make;
};

// GoogleTest finds this by argument lookup and shows the name for a parameter instead of its raw
// bytes.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

class Conformance : public ::testing::TestWithParam<Backend> {
 protected:
  // Must come before `ports_`, whose initialiser uses its path; it is also removed only after this
  // fixture's hold on the ports is released.
  TempFolder folder_;
  std::shared_ptr<Ports> ports_ = GetParam().make(folder_.path());
};

TEST_P(Conformance, MessagesArriveInOrderWithTheirIdsAndTheirBytes) {
  Served owner(*ports_, "com.example.port");
  ASSERT_TRUE(owner.port) << owner.error;
  auto remote = ports_->CreateRemote("com.example.port");
  ASSERT_TRUE(remote);
  EXPECT_TRUE(remote->IsValid());
  // The length is given because the text has a NUL inside: 'a', 0, 'b' and 0xff make 4 bytes,
  // where a plain C string would end after the 'a'.
  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(remote->Send(1, binary, 5s));
  // The extremes: the highest 32-bit id and no data at all, which must still arrive as a message.
  ASSERT_TRUE(remote->Send(0xFFFFFFFFu, "", 5s));
  auto first = owner.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->msgid, 1u);
  EXPECT_EQ(first->data, binary);
  auto second = owner.Next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->msgid, 0xFFFFFFFFu);
  EXPECT_EQ(second->data, "");
}

TEST_P(Conformance, ANameIsTakenWhileItsOwnerLivesAndFreeAfterwards) {
  {
    Served owner(*ports_, "com.example.port");
    ASSERT_TRUE(owner.port) << owner.error;
    auto second = ports_->CreateLocal("com.example.port", [](std::uint32_t, std::string_view) {});
    ASSERT_FALSE(second);
    EXPECT_TRUE(base::Is(second.error(), ErrNameInUse)) << second.error().Text();
  }
  Served again(*ports_, "com.example.port");
  EXPECT_TRUE(again.port) << again.error;
}

TEST_P(Conformance, ARemotePortIsInvalidOnceItsOwnerHasGoneAndNoneIsMadeWithoutOwner) {
  EXPECT_FALSE(ports_->CreateRemote("com.example.nobody"));
  auto owner = std::make_unique<Served>(*ports_, "com.example.port");
  ASSERT_TRUE(owner->port) << owner->error;
  auto remote = ports_->CreateRemote("com.example.port");
  ASSERT_TRUE(remote);
  // Destroying the owner joins its loop and frees the port before this returns, so the checks
  // below need no wait.
  owner.reset();
  EXPECT_FALSE(remote->IsValid());
  auto sent = remote->Send(1, "late", 1s);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(base::Is(sent.error(), ErrInvalidPort)) << sent.error().Text();
  EXPECT_FALSE(ports_->CreateRemote("com.example.port"));
}

TEST_P(Conformance, StoppingTheLoopEndsItAtOnce) {
  auto made = ports_->CreateLocal("com.example.port", [](std::uint32_t, std::string_view) {});
  ASSERT_TRUE(made);
  std::unique_ptr<LocalPort> port = std::move(*made);
  // Declared with `port` ahead of `loop`, whose lambda refers to both. Room for one value lets the
  // task report its end before anyone is reading.
  base::Channel<bool> ended(1);
  base::Task loop = base::StartTask("port loop", [&](std::stop_token stop) {
    port->Run(stop);
    (void)ended.Send(true);
  });
  EXPECT_FALSE(ended.ReceiveFor(100ms).value);  // idle: the loop waits
  loop.RequestStop();
  EXPECT_TRUE(ended.ReceiveFor(5s).value);
}

// Runs the four conformance tests once for each back end, eight cases in all; the last lambda
// makes the back end's name the suffix, as in StoppingTheLoopEndsItAtOnce/unix.
INSTANTIATE_TEST_SUITE_P(
    Backends, Conformance,
    ::testing::Values(Backend{"unix", [](const fs::path& folder) { return NewUnixPorts(folder.string()); }},
                      Backend{"sim", [](const fs::path&) { return std::shared_ptr<Ports>(std::make_shared<SimPorts>()); }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

// A socket file bound under `path` by a socket that is then closed: nobody listens on it.
void LeaveDeadSocket(const fs::path& path) {
  // Closing a bound socket does not remove its file, so the name stays while connecting to it is
  // refused. `path` must fit sun_path with its NUL.
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(UnixPortsTest, APortIsAPrivateSocketInItsFolderThatGoesWithTheOwner) {
  TempFolder folder;
  auto ports = NewUnixPorts(folder.path().string());
  const fs::path file = folder.path() / "com.example.port";
  {
    Served owner(*ports, "com.example.port");
    ASSERT_TRUE(owner.port) << owner.error;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
}

TEST(UnixPortsTest, AFolderWhosePathIsLongerThanASocketAddressHoldsStillServesPorts) {
  TempFolder folder;
  // One component of 120 characters is already past the 107 that fit a socket address, yet still a
  // valid file name.
  const fs::path deep = folder.path() / std::string(120, 'd');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  auto ports = NewUnixPorts(deep.string());
  {
    Served owner(*ports, "com.example.port");
    ASSERT_TRUE(owner.port) << owner.error;
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(deep / "com.example.port")));
    auto got = SendTo(*ports, owner, 9, "far");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, "far");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(deep / "com.example.port")));
}

TEST(UnixPortsTest, ADeadSocketIsReplacedAndAnythingElseInTheWayIsLeftAlone) {
  TempFolder folder;
  auto ports = NewUnixPorts(folder.path().string());
  LeaveDeadSocket(folder.path() / "com.example.dead");
  // The file exists but has no listener, so there is no owner to send to. The name can still be
  // taken by a new owner, as the next block shows.
  EXPECT_FALSE(ports->CreateRemote("com.example.dead"));
  {
    Served owner(*ports, "com.example.dead");
    ASSERT_TRUE(owner.port) << owner.error;
    EXPECT_TRUE(SendTo(*ports, owner, 7, "x"));
  }

  // The temporary stream closes at the end of the statement, so the 7 bytes are on disk before the
  // ports are tried.
  std::ofstream(folder.path() / "com.example.file") << "keep me";
  // The link dangles on purpose: had a bind or a write followed it, "elsewhere" would exist at the
  // end.
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "com.example.link");
  for (const char* name : {"com.example.file", "com.example.link"}) {
    auto made = ports->CreateLocal(name, [](std::uint32_t, std::string_view) {});
    EXPECT_FALSE(made) << name;
    EXPECT_FALSE(ports->CreateRemote(name)) << name;
  }
  EXPECT_EQ(fs::file_size(folder.path() / "com.example.file"), 7u);
  EXPECT_TRUE(fs::is_symlink(folder.path() / "com.example.link"));
  EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));

  // A name that would leave the folder is refused.
  EXPECT_FALSE(ports->CreateLocal("../escape", [](std::uint32_t, std::string_view) {}));
}

TEST(UnixPortsTest, PacketsFromAnotherUsersProcessAreDropped) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  TempFolder folder;
  auto ports = NewUnixPorts(folder.path().string());
  Served owner(*ports, "com.example.port");
  ASSERT_TRUE(owner.port) << owner.error;
  // Let the other user reach the socket at all, so that only the peer check stands in the way.
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path file = folder.path() / "com.example.port";
  // Connecting to a Unix socket needs write permission on its file, which the 0600 mode denies to
  // others.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes system calls and leaves by _exit, so it runs neither GoogleTest's reporting
  // nor the destructors that would remove the parent's folder.
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, file.c_str());
    // A failed connect ends with status 3 and fails the test, but the result of the send is
    // ignored: the owner may hang up first. MSG_NOSIGNAL keeps that from killing the child with
    // SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    const char frame[] = {2, 0, 0, 0, 3, 0, 0, 0};
    (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 0 proves that the child did connect and reach its send; otherwise the silence checked
  // next would prove nothing.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(owner.Next(300ms));

  // This user's packets still arrive.
  auto got = SendTo(*ports, owner, 2, "mine");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "mine");
}

}  // namespace messageport_test
}  // namespace platform::messageport
