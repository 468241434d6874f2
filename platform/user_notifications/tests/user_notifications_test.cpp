// The notification server's back end on a private bus with a small notification server, and
// the simulated centre.
#include "platform/user_notifications/user_notifications.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/dbus/dbus.h"
#include "platform/dbus/testing/private_bus.h"
#include "platform/user_notifications/testing/fake_server.h"

namespace platform::user_notifications {
namespace user_notifications_test {

namespace dbt = platform::dbus::testing;

// Runs the D-Bus centre against a fake notification server on a private bus, and the simulated
// centre in memory. The fixture holds the bus, the client's connection, the server and the centre;
// a test starts a server, makes the centre and then pumps it, because replies and signals reach
// the centre through Dispatch on the test's own thread. The server's peer works on another thread,
// so a test waits with Pump or WaitUntil for what crosses the bus. Recorder lets every
// notification be presented and keeps the activations in order.
struct Recorder final : Delegate {
  bool shouldPresentNotification(const UserNotification&) override { return true; }
  void didActivateNotification(const UserNotification& n, ActivationType type) override {
    activations.emplace_back(n.identifier, type);
  }
  std::vector<std::pair<std::string, ActivationType>> activations;
};

using testing::FakeNotificationServer;

const std::vector<std::string> kAllCaps = {"actions", "body", "body-markup"};

// The members are public because the rows of the conversation table reach them through a
// DbusCenterTest&, which a derived test class could not do with protected ones.
class DbusCenterTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto bus = dbt::PrivateBus::Start();
    ASSERT_TRUE(bus) << bus.error().Text();
    daemon_ = std::move(*bus);
    auto client = daemon_->Connect();
    ASSERT_TRUE(client);
    clientBus_ = std::shared_ptr<dbus::Bus>(std::move(*client));
  }
  void TearDown() override {
    // The centre goes first: it has a raw pointer to delegate_ and a callback into info_, both
    // declared after it and so destroyed before it. The table test also calls TearDown by hand, so
    // it must work on members that are already null.
    center_.reset();
    server_.reset();
    impostor_.reset();
    clientBus_.reset();
  }

  // A (new) server owning the name: a restart when one ran before.
  void StartServer(std::vector<std::string> caps) {
    // The old server has to be gone before the new one claims the same bus name.
    server_.reset();
    auto server = FakeNotificationServer::Start(*daemon_, std::move(caps));
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
  }

  void MakeCenter() {
    center_ = NewDbusCenter({.bus = clientBus_,
                             .appIcon = "com.kelvara.Tova",
                             .desktopEntry = "com.kelvara.Tova",
                             .info = [this](const std::string& l) { info_.push_back(l); }});
    center_->SetDelegate(&delegate_);
  }

  // Serves the centre as a run loop would, until `done` holds (or a minute).
  bool Pump(const std::function<bool()>& done) {
    return dbt::WaitUntil([&] {
      // Dispatch runs only when the descriptor is readable, which holds the centre to its promise
      // about Fd. The 5 ms timeout lets `done` be looked at again when only the server's side has
      // changed.
      struct pollfd p{center_->Fd(), POLLIN, 0};
      if (::poll(&p, 1, 5) > 0) center_->Dispatch();
      return done();
    });
  }

  bool Has(const std::string& identifier) {
    for (const auto& n : center_->deliveredNotifications()) {
      if (n.identifier == identifier) return true;
    }
    return false;
  }

  // Delivers and waits until the server has it and the centre knows its id.
  uint32_t Show(const std::string& identifier, const std::string& text = "text") {
    // Counted before the delivery, so that with two notes already there the wait is for the third
    // and not for an earlier one.
    const size_t before = server_->Notes().size();
    center_->deliverNotification({.identifier = identifier, .title = "title " + identifier, .informativeText = text});
    EXPECT_TRUE(Pump([&] { return server_->Notes().size() == before + 1; }));
    return server_->Notes().back().id;
  }

  void Emit(dbt::Peer& from, const std::string& member, uint32_t id, const std::string& key, uint32_t reason = 2) {
    // ActionInvoked carries an id and a string, the other signal an id and a reason, so one of
    // `key` and `reason` goes unused in each call. Unlike the server's own Action and Closed, this
    // can send from any peer.
    ASSERT_TRUE(from.Emit("/org/freedesktop/Notifications", "org.freedesktop.Notifications", member, [&](sd_bus_message* m) {
      return member == "ActionInvoked" ? sd_bus_message_append(m, "us", id, key.c_str())
                                       : sd_bus_message_append(m, "uu", id, reason);
    }));
  }

  // Everything the current server sent before now has been dispatched: a notification it
  // closes last is gone.
  void Settle() {
    // One sender's signals arrive in order, so once the close of "settle" has been handled, so
    // have the signals the server sent before it. Without this, a check that nothing happened
    // could pass merely because a signal was still on its way. It leaves one more note at the
    // server.
    const uint32_t id = Show("settle");
    ASSERT_TRUE(server_->Closed(id, 3));
    ASSERT_TRUE(Pump([&] { return !Has("settle"); }));
  }

  // Declared first and so destroyed last, after everything that is connected to it.
  std::unique_ptr<dbt::PrivateBus> daemon_;
  std::shared_ptr<dbus::Bus> clientBus_;
  std::unique_ptr<FakeNotificationServer> server_;
  // Kept here so that it outlives the case function that starts it.
  std::unique_ptr<dbt::Peer> impostor_;
  std::unique_ptr<Center> center_;
  Recorder delegate_;
  std::vector<std::string> info_;
};

// Each row is one conversation: show "a", compare what the server received, let the row act,
// settle, then count activations, closes and info lines.
TEST_F(DbusCenterTest, ServerConversations) {
  struct Case {
    const char* name;
    std::vector<std::string> caps;
    std::string text;
    // What happens to notification "a" (its server id given) after it is shown.
    std::function<void(DbusCenterTest&, uint32_t)> then;
    std::string wantBody;
    std::vector<std::string> wantActions;
    int wantActivations;
    bool wantStillShown;
    size_t wantCloses;  // CloseNotification calls the centre made
    size_t wantInfo;
  };
  const std::vector<std::string> open = {"default", "Open"};
  const Case cases[] = {
      {"a click and the close right after it are one activation", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t id) {
         // Both signals are sent before the centre is pumped again, so it meets the close directly
         // after the click.
         ASSERT_TRUE(t.server_->Action(id, "default"));
         ASSERT_TRUE(t.server_->Closed(id));
       },
       "t", open, 1, false, 0, 0},
      {"a dismissal removes without an activation", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t id) { ASSERT_TRUE(t.server_->Closed(id)); }, "t", open, 0, false, 0,
       0},
      {"removal closes it at the server", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t) { t.center_->removeDeliveredNotification("a"); }, "t", open, 0, false, 1, 0},
      {"another action key is no contents click", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t id) { ASSERT_TRUE(t.server_->Action(id, "other")); }, "t", open, 0, true, 0, 0},
      {"signals of another connection do not count", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t id) {
         // The impostor uses the real id and the real signal names; only the sender's bus name
         // tells its signals apart.
         auto impostor = dbt::Peer::Start(*t.daemon_);
         ASSERT_TRUE(impostor);
         t.impostor_ = std::move(*impostor);
         t.Emit(*t.impostor_, "ActionInvoked", id, "default");
         t.Emit(*t.impostor_, "NotificationClosed", id, "", 2);
       },
       "t", open, 0, true, 0, 0},
      {"a markup server gets the body escaped", kAllCaps, "a < b & \"c\"", nullptr, "a &lt; b &amp; &#34;c&#34;", open, 0,
       true, 0, 0},
      {"a plain server gets the body as it is", {"actions", "body"}, "a < b & c", nullptr, "a < b & c", open, 0, true, 0, 0},
      {"a server without actions shows without clicks, said once", {"body"}, "t",
       [](DbusCenterTest& t, uint32_t) { (void)t.Show("b"); }, "t", {}, 0, true, 0, 1},
      {"a restarted server forgot what was shown", kAllCaps, "t",
       [](DbusCenterTest& t, uint32_t id) {
         // This replaces server_, so Settle and the later counts look at the new server, whose
         // list of closes starts empty.
         t.StartServer(kAllCaps);
         // The new server counts ids from 1 again: its click is not the old notification's.
         ASSERT_TRUE(t.server_->Action(id, "default"));
       },
       "t", open, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest calls SetUp once for the whole test, not once a row. Doing it here gives each row a
    // new bus and ids from 1; the recorder and the info lines live in the fixture and are cleared
    // separately.
    TearDown();
    SetUp();
    delegate_.activations.clear();
    info_.clear();
    StartServer(c.caps);
    MakeCenter();
    const uint32_t id = Show("a", c.text);
    // Copied now, because the row's action and Settle may add notes, after which back() would be
    // another notification.
    const FakeNotificationServer::Note sent = server_->Notes().back();
    EXPECT_EQ(sent.summary, "title a");
    EXPECT_EQ(sent.body, c.wantBody);
    EXPECT_EQ(sent.actions, c.wantActions);
    // Every notification carries the program's icon and desktop id, and stays silent unless
    // asked for the sound.
    EXPECT_EQ(sent.appIcon, "com.kelvara.Tova");
    // Comparing the whole map also shows that no further text or boolean hint was sent.
    EXPECT_EQ(sent.hints, (std::map<std::string, std::string>{{"desktop-entry", "com.kelvara.Tova"}, {"suppress-sound", "true"}}));
    if (c.then) c.then(*this, id);
    Settle();
    EXPECT_EQ(delegate_.activations.size(), size_t(c.wantActivations));
    if (c.wantActivations > 0) {
      EXPECT_EQ(delegate_.activations[0], (std::pair<std::string, ActivationType>{"a", ActivationType::kContentsClicked}));
    }
    EXPECT_EQ(Has("a"), c.wantStillShown);
    // Waits for at least the wanted number, then the next check demands exactly that number. With
    // 0 wanted the wait ends at its first look.
    EXPECT_TRUE(Pump([&] { return server_->Closes().size() >= c.wantCloses; }));
    EXPECT_EQ(server_->Closes().size(), c.wantCloses);
    EXPECT_EQ(info_.size(), c.wantInfo) << (info_.empty() ? "" : info_[0]);
  }
}

TEST_F(DbusCenterTest, ANotificationWithTheDefaultSoundKeepsItsIconAndDesktopEntry) {
  StartServer(kAllCaps);
  MakeCenter();
  center_->deliverNotification({.identifier = "s", .title = "t", .informativeText = "b", .defaultSound = true});
  ASSERT_TRUE(Pump([&] { return server_->Notes().size() == 1; }));
  EXPECT_EQ(server_->Notes()[0].appIcon, "com.kelvara.Tova");
  // Asking for the sound removes "suppress-sound" and leaves the other hint in place.
  EXPECT_EQ(server_->Notes()[0].hints, (std::map<std::string, std::string>{{"desktop-entry", "com.kelvara.Tova"}}));
}

TEST_F(DbusCenterTest, WithoutAServerNotificationsAreDroppedWithOneInfoLineUntilOneAnswers) {
  MakeCenter();
  center_->deliverNotification({.identifier = "a", .title = "t"});
  center_->deliverNotification({.identifier = "b", .title = "t"});
  ASSERT_TRUE(Pump([&] { return center_->deliveredNotifications().empty(); }));
  ASSERT_EQ(info_.size(), 1u);
  // rfind from position 0 tests for a prefix; the rest of the line may vary.
  EXPECT_EQ(info_[0].rfind("desktop notifications off: no notification server", 0), 0u) << info_[0];

  StartServer(kAllCaps);
  // Once a server owns the name, deliveries reach it.
  ASSERT_TRUE(Pump([&] {
    // A delivery made before the centre has noticed the server can still be dropped, so "c" is
    // delivered again whenever it is no longer listed, but not while one is pending.
    if (!Has("c")) center_->deliverNotification({.identifier = "c", .title = "t"});
    return !server_->Notes().empty();
  }));
  // The retries that were dropped on the way added no second line.
  EXPECT_EQ(info_.size(), 1u);
}

TEST_F(DbusCenterTest, AfterTheBusRestartsTheNextServerShowsAndItsClicksArrive) {
  StartServer(kAllCaps);
  MakeCenter();
  Show("a");
  // The session's bus restarts; its notification server comes back on it.
  daemon_->Stop();
  server_.reset();
  // The client's connection and the centre are the same objects as before; they have to find the
  // restarted bus by themselves.
  ASSERT_TRUE(daemon_->Restart());
  StartServer(kAllCaps);
  ASSERT_TRUE(Pump([&] {
    if (!Has("b")) center_->deliverNotification({.identifier = "b", .title = "t"});
    return !server_->Notes().empty();
  }));
  const uint32_t id = server_->Notes().back().id;
  Settle();  // "b"'s id is known
  ASSERT_TRUE(server_->Action(id, "default"));
  ASSERT_TRUE(Pump([&] { return delegate_.activations.size() == 1; }));
  // Both servers count from 1, so an id kept from before the restart would name "a" here.
  EXPECT_EQ(delegate_.activations[0].first, "b");
}

TEST_F(DbusCenterTest, ShutdownClosesWhatIsStillShown) {
  StartServer(kAllCaps);
  MakeCenter();
  const uint32_t a = Show("a");
  Settle();  // "a"'s id is known
  center_->Shutdown();
  EXPECT_TRUE(center_->deliveredNotifications().empty());
  // WaitUntil and not Pump: nothing dispatches the centre any more, so Shutdown itself must have
  // got the close call on its way.
  ASSERT_TRUE(dbt::WaitUntil([&] { return server_->Closes().size() == 1; }));
  EXPECT_EQ(server_->Closes()[0], a);
}

TEST(SimCenter, ActivationAndDismissal) {
  SimCenter center;
  Recorder delegate;
  center.SetDelegate(&delegate);
  // No identifier is given, so the centre makes one, which the test reads back from the list.
  center.deliverNotification({.title = "t"});
  ASSERT_EQ(center.deliveredNotifications().size(), 1u);
  const std::string id = center.deliveredNotifications()[0].identifier;
  EXPECT_TRUE(center.Activate(id, ActivationType::kContentsClicked));
  EXPECT_EQ(delegate.activations.size(), 1u);
  // The dismissal still finds the notification, since the activation before it did not remove it;
  // the activation after it finds nothing.
  EXPECT_TRUE(center.Dismiss(id));
  EXPECT_FALSE(center.Activate(id, ActivationType::kContentsClicked));
  EXPECT_EQ(center.Presented(), 1);
}

}  // namespace user_notifications_test
}  // namespace platform::user_notifications
