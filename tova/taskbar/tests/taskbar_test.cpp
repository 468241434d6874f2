// The status item on the real notifier: clicks sent to the hub's port by a stand-in launcher app
// reach the relay and the click callback.
#include "tova/taskbar/taskbar.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "lib/base/channel.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "platform/messageport/messageport.h"
#include "shared/event_distribution/fake_event_distributor.h"
#include "tova/taskbar/native/notifier.h"

namespace tova::taskbar {
namespace taskbar_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private runtime folder for the process's notifier.
fs::path RuntimeFolder() {
  // The folder is made and XDG_RUNTIME_DIR set on the first call; later calls just return the
  // path. The first call therefore has to come before the process's notifier looks for its folder.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tbs-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    return d;
  }();
  return dir;
}

// The mode is the last field of the message, after two fields of 1024 bytes, so everything from
// offset 2048 on is its four bytes.
std::string ModeBytes(std::int32_t mode) { return native::UserNotificationMessage("", "", mode).substr(2048); }

// Both Initialize calls run in the child process that EXPECT_DEATH starts, so this process stays
// without a status item and the fixture below can still make one. GoogleTest runs suites named
// *DeathTest ahead of the others.
TEST(TaskbarDeathTest, ASecondInitializeEndsTheProcess) {
  // This style starts the test binary afresh for the child instead of just forking, which matters
  // because Initialize starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto relay = std::make_shared<event_distribution::FakeEventDistributor>();
  EXPECT_DEATH(
      {
        // No runtime folder: the listener gives up at once and leaves no socket behind.
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("HOME");
        (void)Initialize(relay, nullptr);
        (void)Initialize(relay, nullptr);
      },
      "Only one Taskbar instance allowed. If you want access to the taskbar context, pass it in as a dependency "
      "from main");
}

// One status item for the tests below, as in the hub.
class TaskbarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path dir = RuntimeFolder();
    relay_ = std::make_shared<event_distribution::FakeEventDistributor>();
    auto made = Initialize(relay_, nullptr);
    ASSERT_TRUE(made) << made.error().Text();
    taskbar_ = *made;
    // The listener opens its port on its own thread, and a click sent earlier would find no port.
    // The wait is limited to about five seconds.
    for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(dir / native::kCorePortName)); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  static void TearDownTestSuite() {
    // Ends the listener before its folder is removed, so that it is not still using the port file.
    taskbar_->Clear();
    taskbar_.reset();
    fs::remove_all(RuntimeFolder());
  }
  // The callbacks installed by the tests capture their local variables, so none may stay behind
  // for a click in a later test.
  void TearDown() override { taskbar_->SetNotificationClickCb(nullptr); }

  // Sends message 2 to the hub's port, as the launcher app does.
  static void Click(std::int32_t mode) {
    // A failed assertion in this helper returns from the helper alone; the calling test goes on
    // and then fails on the broadcast or click that never comes.
    auto hub = ::platform::messageport::Default()->CreateRemote(native::kCorePortName);
    ASSERT_TRUE(hub);
    ASSERT_TRUE(hub->Send(native::kNotificationClickMessageId, ModeBytes(mode), 5s));
  }
  // n counts everything the relay has seen so far, earlier tests included, so callers pass the old
  // count plus what they expect. When time runs out the shorter list is returned, which is why
  // they check the size before using the last entry.
  static std::vector<event_distribution::FakeEventDistributor::Broadcast> WaitForBroadcasts(std::size_t n) {
    for (int i = 0; i < 500 && relay_->Sent().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return relay_->Sent();
  }

  static inline std::shared_ptr<event_distribution::FakeEventDistributor> relay_;
  static inline std::shared_ptr<taskbar> taskbar_;
};

TEST_F(TaskbarTest, AClickIsBroadcastToAllGroupsWithAnEmptyGameNameThenHandedToTheCallback) {
  // The relay is shared by the tests of the suite, so its count is taken first and compared
  // relative to that.
  const std::size_t before = relay_->Sent().size();
  // Without a callback the click is still broadcast.
  Click(3);
  auto sent = WaitForBroadcasts(before + 1);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().group, "");
  EXPECT_EQ(sent.back().event, "EVENT_TASKBAR_NOTIFICATION_CLICK");
  EXPECT_EQ(sent.back().frame, R"({"event":"EVENT_TASKBAR_NOTIFICATION_CLICK","data":{"onClickMode":3,"gameName":""}})");

  // A notification's game name does not come back with its click.
  base::Channel<std::pair<TaskBarOnClickMode, std::string>> clicked(4);
  taskbar_->SetNotificationClickCb([&](TaskBarOnClickMode mode, const std::string& game) {
    (void)clicked.TrySend({mode, game});
  });
  // No launcher port is opened in this test, so nothing answers this notification and the call
  // still succeeds. The click after it is sent by the test itself and carries the same mode.
  ASSERT_TRUE(taskbar_->DisplayNotification("Update", "Ready", -1, "Some Game"));
  Click(-1);
  auto got = clicked.ReceiveFor(5s).value;
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, -1);
  EXPECT_EQ(got->second, "");
  // The callback has already run at this point and it comes after the broadcast, so the second
  // record is there without a real wait.
  EXPECT_EQ(WaitForBroadcasts(before + 2).back().frame,
            R"({"event":"EVENT_TASKBAR_NOTIFICATION_CLICK","data":{"onClickMode":-1,"gameName":""}})");
}

TEST_F(TaskbarTest, ASetterWaitsUntilTheClickInProgressHasBeenHandled) {
  base::Channel<bool> entered(1), release(1);
  // Parks the listener thread inside the click: entered tells the test that the callback was
  // reached, and release keeps it there, with the callbacks lock held for reading.
  taskbar_->SetNotificationClickCb([&](TaskBarOnClickMode, const std::string&) {
    (void)entered.Send(true);
    (void)release.Receive();
  });
  Click(1);
  ASSERT_TRUE(entered.ReceiveFor(5s).value);
  std::atomic<bool> replaced{false};
  base::Task setter = base::StartTask("setter", [&] {
    // Sets a different function from the one that is running, which shows that one lock covers all
    // of them.
    taskbar_->SetOpenFn([] {});
    replaced = true;
  });
  // Gives the setter ample time to finish if it did not wait for the lock; without the pause the
  // check below could pass just because the task had not started yet.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(replaced.load());
  (void)release.Send(true);
  // The task refers to replaced, a local of this test, so it has to end before the test does.
  setter.Join();
  EXPECT_TRUE(replaced.load());
}

// Keeps the hub's log records for a test.
class RecordingWriter final : public base::LogWriter {
 public:
  // Stores a record as its short level, a space and the message, so an error reads "EROR ..." in
  // the checks. The lock is needed because records may be written while another thread reads
  // Lines.
  void LogWrite(const base::LogRecord& r) override {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(base::LogLevelShort(r.level)) + " " + r.message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// The launcher's side over simulated ports: its port keeps every message 3, and it sends
// messages 4 and 5 to the hub's.
class LinuxTaskbarTest : public TaskbarTest {
 protected:
  void SetUp() override {
    ports_ = std::make_shared<::platform::messageport::SimPorts>();
    // Keeps the state messages alone, so a message with another id cannot be mistaken for a state
    // by NextState.
    auto app = ports_->CreateLocal(native::kAppPortName, [this](std::uint32_t msgid, std::string_view data) {
      if (msgid == native::kTaskbarStateMessageId) (void)states_.TrySend(std::string(data));
    });
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    appLoop_ = base::StartTask("launcher port", [this](std::stop_token stop) { app_->Run(stop); });
    // A notifier of its own on simulated ports, apart from the process's. Menu clicks still go to
    // the free onMenuItemClick and from there to relay_, so they depend on the callbacks record
    // that Initialize set up in the base fixture.
    notifier_ = std::make_unique<native::TaskBarNotifier>(
        ports_, native::TaskBarNotifier::Handlers{.onClick = nullptr,
                                                  .onMenuItemClick = [](const std::string& uuid) { onMenuItemClick(uuid); },
                                                  .onLauncherStarted = [this] { backend_->LauncherStarted(); }});
    // Made before runThread, because the launcher-started handler uses backend_ on the listener
    // thread and must not find it null.
    backend_ = std::make_unique<linuxTaskbar>(*notifier_);
    notifier_->runThread();
    // The hub's port appears once the listener thread has created it; until then CreateRemote
    // gives nothing and is tried again for about five seconds.
    for (int i = 0; i < 500 && !hub_; ++i) {
      hub_ = ports_->CreateRemote(native::kCorePortName);
      if (!hub_) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(hub_);
  }
  // The order matters: the listener is stopped first, as its handler uses backend_; then the
  // launcher's loop, which runs app_; then backend_ goes before notifier_, to which it holds a
  // reference.
  void TearDown() override {
    hub_.reset();
    notifier_->shutdown();
    appLoop_.RequestStop();
    appLoop_.Join();
    backend_.reset();
    notifier_.reset();
    TaskbarTest::TearDown();
  }
  std::string NextState() {
    auto got = states_.ReceiveFor(5s).value;
    // A state that never came turns into text that equals no expected JSON, so the comparison
    // fails with a readable message.
    return got ? *got : "(no state)";
  }

  std::shared_ptr<::platform::messageport::SimPorts> ports_;
  std::unique_ptr<::platform::messageport::LocalPort> app_;
  base::Task appLoop_;
  base::Channel<std::string> states_{16};
  std::unique_ptr<native::TaskBarNotifier> notifier_;
  std::unique_ptr<linuxTaskbar> backend_;
  std::unique_ptr<::platform::messageport::RemotePort> hub_;
};

// The JSON of a style left at its defaults, as in all menu items of these tests.
constexpr const char* kStyle = R"("style":{"checkmark":false,"grayedOut":false,"clickDisabled":false,"menuBitmap":0})";

// Builds the expected JSON by hand. Nothing is escaped, so uuid and text must not contain quotes
// or backslashes. The default children, null, match an item whose list is nullopt.
std::string ItemJson(const std::string& uuid, const std::string& text, const std::string& children = "null") {
  return R"({"uuid":")" + uuid + R"(","text":")" + text + R"(",)" + kStyle + R"(,"children":)" + children + "}";
}

TEST_F(LinuxTaskbarTest, TheLauncherGetsTheWholeStateAfterEachChangeOnRequestAndEmptyOnClear) {
  const contextmenu::MenuItem glim{"g", "Glim", {}, std::vector<contextmenu::MenuItem>{{"c1", "Day", {}, std::nullopt}}};
  const contextmenu::MenuItem core{"d", "Configs", {}, std::nullopt};
  const std::string glimJson = ItemJson("g", "Glim", "[" + ItemJson("c1", "Day") + "]");
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string want;
  };
  // The steps build on each other, since the back end keeps its state between them: the status set
  // in the third still shows in the fifth. Clear has to be last, because it also shuts the
  // notifier's listener down.
  const Step steps[] = {
      {"a first menu", [&] { ASSERT_TRUE(backend_->SetContextMenu("glimsync", glim)); },
       R"({"menus":{"glimsync":)" + glimJson + R"(},"status":0,"hoverText":""})"},
      {"a second owner's menu, keys in byte order", [&] { ASSERT_TRUE(backend_->SetContextMenu("core", core)); },
       R"({"menus":{"core":)" + ItemJson("d", "Configs") + R"(,"glimsync":)" + glimJson + R"(},"status":0,"hoverText":""})"},
      {"the status and hover text", [&] { backend_->SetTaskBarStatus(1, "Recording"); },
       R"({"menus":{"core":)" + ItemJson("d", "Configs") + R"(,"glimsync":)" + glimJson + R"(},"status":1,"hoverText":"Recording"})"},
      {"a cleared menu", [&] { ASSERT_TRUE(backend_->ClearContextMenu("core")); },
       R"({"menus":{"glimsync":)" + glimJson + R"(},"status":1,"hoverText":"Recording"})"},
      {"a launcher that starts asks again",
       [&] { ASSERT_TRUE(hub_->Send(native::kLauncherStartedMessageId, "", 5s)); },
       R"({"menus":{"glimsync":)" + glimJson + R"(},"status":1,"hoverText":"Recording"})"},
      {"Clear leaves no menu behind", [&] { backend_->Clear(); }, R"({"menus":{},"status":0,"hoverText":""})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Takes exactly one state for each step, so a step that sent two would leave one behind and
    // make the next comparison fail.
    EXPECT_EQ(NextState(), step.want);
  }
}

TEST_F(LinuxTaskbarTest, AClickedItemIsBroadcastAndAStateTooLargeForAMessageIsNotSent) {
  const std::size_t before = relay_->Sent().size();
  // The payload of a menu click is the bare uuid, without JSON around it; the broadcast wraps it.
  ASSERT_TRUE(hub_->Send(native::kMenuItemClickMessageId, "c1", 5s));
  auto sent = WaitForBroadcasts(before + 1);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(sent.back().group, "");
  EXPECT_EQ(sent.back().frame, R"({"event":"EVENT_TASKBAR_MENU_ITEM_CLICK","data":{"uuid":"c1"}})");

  auto log = std::make_shared<RecordingWriter>();
  base::DefaultLogger().AddFilter("taskbar test", base::LogLevel::kError, log);
  ASSERT_TRUE(backend_->SetContextMenu("small", {"s", "Small", {}, std::nullopt}));
  // A small state first shows that sending works, and reading it empties the channel, so the check
  // for silence below concerns the huge one alone.
  EXPECT_EQ(NextState(), R"({"menus":{"small":)" + ItemJson("s", "Small") + R"(},"status":0,"hoverText":""})");
  // The text alone is 70 * 1024 = 71680 bytes, too much for one packet. The call still succeeds,
  // because a failed send is logged and not returned.
  EXPECT_TRUE(backend_->SetContextMenu("huge", {"h", std::string(70 * 1024, 'x'), {}, std::nullopt}));
  // Records have to reach the writer before its filter is removed, or the error line could be
  // missing from the count.
  base::DefaultLogger().Flush(5s);
  base::DefaultLogger().RemoveFilter("taskbar test");
  EXPECT_FALSE(states_.ReceiveFor(200ms).value) << "a state above one packet was sent";
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_NE(log->Lines()[0].find("EROR Taskbar state of "), std::string::npos) << log->Lines()[0];
}

}  // namespace taskbar_test
}  // namespace tova::taskbar
