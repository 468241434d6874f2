// The notifier over real sockets in a temporary runtime folder, with a stand-in launcher app
// owning its port and sending clicks back.
#include "tova/taskbar/native/notifier.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base/channel.h"
#include "lib/base/task.h"
#include "platform/syslog/syslog.h"

namespace tova::taskbar {

// The taskbar service's entry points, as this test sees them: clicks reaching the process's
// notifier are recorded.
base::Channel<std::int32_t>& ProcessClicks() {
  // Built on the first call and kept until the process ends, so the hook below can record a click
  // from the notifier's thread before the test has touched the channel.
  static base::Channel<std::int32_t> clicks(16);
  return clicks;
}
// These four stand in for the definitions in the service. Just the click mode is kept; a menu
// click or a launcher start has no visible effect in this binary.
void taskbarOnNotificationClick(std::int32_t mode) { (void)ProcessClicks().TrySend(mode); }
void taskbarLog(int, const char*, int) {}
void taskbarOnMenuItemClick(const std::string&) {}
void taskbarOnLauncherStarted() {}

namespace native {
namespace notifier_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::messageport::LocalPort;
using platform::messageport::Ports;

struct Received {
  std::uint32_t msgid;
  std::string data;
};

// The launcher app's side: owns "com.kelvara.orvane.app.port" and can click.
class Launcher {
 public:
  // A failed CreateLocal is reported with EXPECT, because GoogleTest's fatal assertions cannot be
  // used in a constructor. port_ then stays null and no loop is started, so the test goes on and
  // fails later when Next runs out of time.
  explicit Launcher(std::shared_ptr<Ports> ports) : ports_(std::move(ports)) {
    // The payload is copied into a string because the view owns nothing, while the test reads the
    // message later and on another thread.
    auto made = ports_->CreateLocal(kAppPortName, [this](std::uint32_t msgid, std::string_view data) {
      (void)got_.Send(Received{msgid, std::string(data)});
    });
    EXPECT_TRUE(made) << made.error().Text();
    if (!made) return;
    port_ = std::move(*made);
    loop_ = base::StartTask("launcher", [this](std::stop_token stop) { port_->Run(stop); });
  }
  // The loop runs port_, and its callback writes to got_. Joining here, before the members are
  // destroyed, keeps both alive until Run has returned.
  ~Launcher() {
    loop_.RequestStop();
    loop_.Join();
  }
  // Gives nullopt when nothing arrives in time. Tests that expect a message use the long default,
  // and tests that expect silence pass a short wait such as 100ms, since they always sit it out.
  std::optional<Received> Next(std::chrono::milliseconds wait = 5s) { return got_.ReceiveFor(wait).value; }
  // Sends `bytes` with `msgid` to the hub's port.
  bool Click(std::uint32_t msgid, std::string_view bytes) {
    // The remote is opened anew for each call, so a click goes to whoever owns the hub's port at
    // that moment, also after a restart. A missing port gives false, as a failed send does.
    auto hub = ports_->CreateRemote(kCorePortName);
    return hub && hub->Send(msgid, bytes, 5s).has_value();
  }

 private:
  std::shared_ptr<Ports> ports_;
  base::Channel<Received> got_{16};
  std::unique_ptr<LocalPort> port_;
  base::Task loop_;
};

// Cuts the mode out of a whole message: 1024 bytes of title and 1024 of text put it at offset
// 2048, and the remaining 4 bytes of the 2052 are the mode.
std::string Mode(std::int32_t mode) { return UserNotificationMessage("", "", mode).substr(2048); }

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter gives each test of one process its own folder, "tb-<pid>-1", then "tb-<pid>-2".
    // The short name matters too: a Unix socket's path has to fit into sun_path, about a hundred
    // bytes.
    static int made = 0;
    dir_ = fs::temp_directory_path() / ("tb-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    // An earlier process with the same pid may have left a folder with sockets in it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    ports_ = platform::messageport::NewUnixPorts(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // All notifiers made here feed the same clicks_, so a click delivered to two of them shows up as
  // two entries. The handler holds the fixture's address; the tests keep their notifiers as
  // locals, which are gone before the fixture is.
  std::unique_ptr<TaskBarNotifier> MakeNotifier() {
    return std::make_unique<TaskBarNotifier>(ports_, [this](std::int32_t mode) { (void)clicks_.TrySend(mode); });
  }
  // Waits until the system log holds `line` `times` times ("port loop starting...": the
  // listener's port is there).
  bool WaitForLog(const std::string& line, std::size_t times = 1) {
    // 500 rounds of 10ms make about five seconds. Lines are compared whole and counted from the
    // start of the test, so waiting for a second start needs times = 2: the first start's line is
    // still there.
    for (int i = 0; i < 500; ++i) {
      const auto messages = syslog_.Messages();
      if (static_cast<std::size_t>(std::count(messages.begin(), messages.end(), line)) >= times) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The optional keeps "no click" apart from the mode -1, which is a valid value.
  std::optional<std::int32_t> NextClick(std::chrono::milliseconds wait = 5s) { return clicks_.ReceiveFor(wait).value; }

  fs::path dir_;
  std::shared_ptr<Ports> ports_;
  platform::syslog::ScopedRecordingSink syslog_;
  base::Channel<std::int32_t> clicks_{16};
};

// A field has 1024 bytes and always ends in a zero, so at most 1023 bytes of text fit: 2000
// letters are cut to 1023. In the last case 1022 letters plus a two-byte character would need
// 1024, so the character goes as a whole and 1022 letters stay.
TEST(UserNotificationMessageTest, TitleAndTextFillTheirFieldsAndTheModeIsLittleEndian) {
  const struct {
    std::string title, text;
    std::int32_t mode;
    // The expected mode bytes that contain zeros are built with an explicit length, because a
    // string made from a plain literal would stop at the first zero. -1 has none: it is four 0xFF
    // bytes.
    std::string titleField, textField, modeBytes;
  } cases[] = {
      {std::string(2000, 't'), "body", 7, std::string(1023, 't'), "body", std::string("\x07\0\0\0", 4)},
      {"", "", 0, "", "", std::string(4, '\0')},
      {"x", "y", -1, "x", "y", "\xFF\xFF\xFF\xFF"},
      // A character that does not fit whole is left out.
      {std::string(1022, 'a') + "\xC3\xA9", "", 1, std::string(1022, 'a'), "", std::string("\x01\0\0\0", 4)},
  };
  for (const auto& c : cases) {
    const std::string m = UserNotificationMessage(c.title, c.text, c.mode);
    ASSERT_EQ(m.size(), 2052u);
    const std::string title = m.substr(0, 1024), text = m.substr(1024, 1024);
    EXPECT_EQ(title.substr(0, c.titleField.size()), c.titleField);
    // The rest of the field must be zeros up to its end. For the 1023-letter title that is the one
    // terminating byte; for an empty one it is all 1024.
    EXPECT_EQ(title.substr(c.titleField.size()), std::string(1024 - c.titleField.size(), '\0'));
    EXPECT_EQ(text.substr(0, c.textField.size()), c.textField);
    EXPECT_EQ(text.substr(c.textField.size()), std::string(1024 - c.textField.size(), '\0'));
    EXPECT_EQ(m.substr(2048), c.modeBytes);
  }
}

TEST_F(NotifierTest, ANotificationReachesTheLauncherAndItsModeComesBackAsAClick) {
  Launcher launcher(ports_);
  auto notifier = MakeNotifier();
  notifier->runThread();
  // Sending a notification does not need the listener, but the clicks further down do: before this
  // line is logged the hub's port may not exist and Click would fail.
  ASSERT_TRUE(WaitForLog("port loop starting..."));

  notifier->sendUserNotificationMessage(UserNotificationMessage(std::string(2000, 't'), "", -1));
  auto got = launcher.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->msgid, 1u);
  ASSERT_EQ(got->data.size(), 2052u);
  EXPECT_EQ(got->data.substr(0, 1024), std::string(1023, 't') + '\0');
  EXPECT_EQ(got->data.substr(1024, 1024), std::string(1024, '\0'));
  EXPECT_EQ(got->data.substr(2048), "\xFF\xFF\xFF\xFF");

  ASSERT_TRUE(launcher.Click(2, got->data.substr(2048)));
  EXPECT_EQ(NextClick(), -1);
  // A click message without its four bytes carries no mode and is ignored.
  ASSERT_TRUE(launcher.Click(2, std::string("\x03\x00", 2)));
  ASSERT_TRUE(launcher.Click(2, Mode(6)));
  // Had the two-byte message been taken for a mode, its value would turn up in the channel as well
  // and could stand here in place of 6.
  EXPECT_EQ(NextClick(), 6);
  // The exact list also shows that the short click message was dropped without a log line.
  EXPECT_EQ(syslog_.Messages(),
            (std::vector<std::string>{"in runThread", "listener thread main...", "port loop starting..."}));
}

TEST_F(NotifierTest, ALauncherStartedOrRestartedAfterTheHubGetsTheNextNotification) {
  // runThread is never called in this test: notifications go out without a listener.
  auto notifier = MakeNotifier();
  notifier->sendUserNotificationMessage(UserNotificationMessage("lost", "", 1));  // nobody there: dropped
  {
    // The inner scope ends this launcher and frees the app's port name, which the second one needs
    // to create its own port.
    Launcher first(ports_);
    notifier->sendUserNotificationMessage(UserNotificationMessage("first", "", 2));
    auto got = first.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data.substr(0, 5), "first");
    EXPECT_FALSE(first.Next(100ms));  // the one sent before it started is gone
  }
  Launcher second(ports_);
  // The notifier last talked to a launcher that is gone. This notification has to reach the new
  // owner of the port without a retry by the caller.
  notifier->sendUserNotificationMessage(UserNotificationMessage("second", "", 3));
  auto got = second.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data.substr(0, 6), "second");
}

TEST_F(NotifierTest, ASecondOwnerOfTheHubsPortEndsItsListenerAfterTheLogLine) {
  Launcher launcher(ports_);
  auto first = MakeNotifier();
  first->runThread();
  ASSERT_TRUE(WaitForLog("port loop starting..."));
  auto second = MakeNotifier();
  second->runThread();
  // The first notifier owns the name already, so the second one's listener cannot create it and
  // ends, while the object itself stays usable for sending.
  EXPECT_TRUE(WaitForLog("Could not create listening port (might already be in use)."));
  // Its notifications still go out, and clicks reach the first owner only.
  second->sendUserNotificationMessage(UserNotificationMessage("from second", "", 4));
  EXPECT_TRUE(launcher.Next());
  ASSERT_TRUE(launcher.Click(2, Mode(4)));
  EXPECT_EQ(NextClick(), 4);
  // Both notifiers write to the same channel, so a click that reached the second one too would
  // appear here as another 4.
  EXPECT_FALSE(NextClick(100ms));
}

TEST_F(NotifierTest, OtherMessageIdsAreLoggedAndADeadSocketFileIsReplaced) {
  // What a hub that was killed leaves behind: a socket file nobody listens on.
  {
    // Closing a bound Unix socket does not remove its file, and a new bind to an existing path
    // fails. The listener therefore has to get rid of this file before it can own the port.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir_ / kCorePortName).c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  Launcher launcher(ports_);
  auto notifier = MakeNotifier();
  notifier->runThread();
  ASSERT_TRUE(WaitForLog("port loop starting..."));
  // The payload is a well-formed mode, so just the message id can keep it from being delivered as
  // a click. The 5 sent with id 2 afterwards shows that the listener is still serving.
  ASSERT_TRUE(launcher.Click(3, Mode(5)));
  EXPECT_TRUE(WaitForLog("Core MessagePortCallback: msgid 3"));
  EXPECT_FALSE(NextClick(100ms));
  ASSERT_TRUE(launcher.Click(2, Mode(5)));
  EXPECT_EQ(NextClick(), 5);
}

TEST_F(NotifierTest, RunThreadTwiceStartsOneListenerAndShutdownEndsItAtOnceAndRemovesThePort) {
  auto notifier = MakeNotifier();
  notifier->runThread();
  notifier->runThread();
  ASSERT_TRUE(WaitForLog("port loop starting..."));
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / kCorePortName)));
  // Log and folder are checked right after this call with no waiting, so shutdown has to return
  // after the listener has logged its exit and its port file is gone.
  notifier->shutdown();
  // The listener's lines may come between the two calls' lines.
  auto lines = syslog_.Messages();
  std::sort(lines.begin(), lines.end());
  // In sorted order. Two "in runThread" lines against a single "listener thread main..." show that
  // the second call found a listener running and started none.
  EXPECT_EQ(lines, (std::vector<std::string>{"in runThread", "in runThread", "listener thread main...",
                                             "port loop exiting...", "port loop starting..."}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / kCorePortName)));

  // A later start owns the port again.
  notifier->runThread();
  ASSERT_TRUE(WaitForLog("port loop starting...", 2));
  Launcher launcher(ports_);
  ASSERT_TRUE(launcher.Click(2, Mode(8)));
  EXPECT_EQ(NextClick(), 8);
}

TEST(NotifierEntryPointsTest, TheProcesssNotifierUsesTheRuntimeFolder) {
  const fs::path dir = fs::temp_directory_path() / ("tbp-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  auto ports = platform::messageport::NewUnixPorts(dir.string());
  {
    // Must exist before displayNotification is called, since a notification that finds no launcher
    // is dropped.
    Launcher launcher(ports);
    EXPECT_EQ(init_taskbar(), 1);
    // Waits up to about five seconds for the listener's socket file. Running out of time is not
    // reported here; the Click below would fail instead.
    for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(dir / kCorePortName)); ++i) std::this_thread::sleep_for(10ms);
    displayNotification("Update ready", "Restart to install", 6);
    auto got = launcher.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, UserNotificationMessage("Update ready", "Restart to install", 6));
    ASSERT_TRUE(launcher.Click(2, got->data.substr(2048)));
    // This click comes through taskbarOnNotificationClick, the hook defined at the top, and not
    // through a handler given to a notifier.
    EXPECT_EQ(ProcessClicks().ReceiveFor(5s).value, 6);
    // Ends the process's listener while the folder still exists; its port file must be gone right
    // afterwards.
    clear();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kCorePortName)));
  fs::remove_all(dir);
}

}  // namespace notifier_test
}  // namespace native
}  // namespace tova::taskbar
