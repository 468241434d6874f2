// The bus thread and name-owner watches, on a private daemon.
#include "platform/dbus/dbus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "lib/base/log.h"
#include "platform/dbus/testing/private_bus.h"

namespace platform::dbus {
namespace dbus_test {

using testing::Peer;
using testing::PrivateBus;
using testing::WaitUntil;

// Checks Bus and NameWatch against real private daemons, with callbacks on the bus thread and
// assertions on the test thread. Recorder is the meeting point: callbacks append under its lock,
// and the test waits for an expected count before comparing the sequence. Peers play the services
// that own names and answer calls. The daemon is declared first in each test that has one, so
// connections declared after it close before it ends.
class Recorder {
 public:
  void Add(const std::string& v) {
    std::lock_guard g(mu_);
    seen_.push_back(v);
  }
  // Gives a copy, so the test can compare it without the lock while the bus thread goes on adding.
  std::vector<std::string> Seen() const {
    std::lock_guard g(mu_);
    return seen_;
  }
  size_t Size() const { return Seen().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(Bus, AnUnreachableBusFailsAndTheNoteNamesWhatIsOff) {
  auto bus = Bus::OpenAddress("unix:path=/nonexistent/kv-test/bus");
  ASSERT_FALSE(bus);
  // The same dead address again, now by way of the environment, which Open reads.
  testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kv-test/bus");
  auto session = Bus::Open(Kind::kSession);
  ASSERT_FALSE(session);
  const std::string note = NoBusNote("tray icon", Kind::kSession, session.error());
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // error text in the parentheses open.
  EXPECT_EQ(note.rfind("tray icon off: no session bus (", 0), 0u) << note;
}

TEST(NameWatch, ReportsNoOwnerThenEachOwnerAsPeersComeAndGo) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon) << daemon.error().Text();
  testing::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", (*daemon)->Address());
  auto bus = Bus::Open(Kind::kSession);
  ASSERT_TRUE(bus) << bus.error().Text();

  // Declared before the watch and so destroyed after it: the callback cannot reach a dead
  // recorder.
  Recorder owners;
  auto watch = NameWatch::Start(**bus, "org.example.Watched", [&](const std::string& o) {
    EXPECT_TRUE((*bus)->OnBusThread());
    owners.Add(o);
  });
  ASSERT_TRUE(watch) << watch.error().Text();
  // The name is free, yet one report is due: the state found at the start, told as "".
  ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 1; }));
  EXPECT_EQ(owners.Seen()[0], "");

  std::string first, second;
  {
    auto peer = Peer::Start(**daemon);
    ASSERT_TRUE(peer);
    // Kept because the final comparison needs it after this peer is gone.
    first = (*peer)->UniqueName();
    ASSERT_TRUE((*peer)->Claim("org.example.Watched"));
    // Waited for while the peer still holds the name; once the block ends, Owner could already be
    // "" again.
    ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 2; }));
    EXPECT_EQ((*watch)->Owner(), first);
    // Another name of the same peer is none of the watch's business.
    ASSERT_TRUE((*peer)->Claim("org.example.Other"));
  }  // the peer's connection closes: its names go with it
  ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 3; }));
  auto restarted = Peer::Start(**daemon);
  ASSERT_TRUE(restarted);
  second = (*restarted)->UniqueName();
  ASSERT_TRUE((*restarted)->Claim("org.example.Watched"));
  ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 4; }));
  // The full history also shows that claiming org.example.Other added no entry.
  EXPECT_EQ(owners.Seen(), (std::vector<std::string>{"", first, "", second}));
  // A running daemon does not hand out a unique name twice, so the second peer must differ from
  // the first.
  EXPECT_NE(first, second);

  // The arrow reaches the unique_ptr inside the Result, so this destroys the watch itself. The
  // release that follows is an owner change that must not become a fifth entry.
  watch->reset();
  ASSERT_TRUE((*restarted)->Release("org.example.Watched"));
  (*bus)->Run([](sd_bus*) {});  // let any late signal reach the (ended) watch
  EXPECT_EQ(owners.Size(), 4u);
}

TEST(NameWatch, RefusesANameThatCannotStandInAMatchRule) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon);
  auto bus = (*daemon)->Connect();
  ASSERT_TRUE(bus);
  // The quote would end the name's value in the match rule, and the rest would then read as a
  // further member condition.
  EXPECT_FALSE(NameWatch::Start(**bus, "org.example',member='Other", nullptr));
  EXPECT_FALSE(NameWatch::Start(**bus, "", nullptr));
}

// A peer that answers Echo at once and never answers Hold.
struct EchoPeer {
  // s points into m and is valid while m lives; the reply copies it. A negative return makes
  // sd-bus answer the caller with an error.
  static int Echo(sd_bus_message* m, void*, sd_bus_error*) {
    const char* s = nullptr;
    if (int r = sd_bus_message_read(m, "s", &s); r < 0) return r;
    return sd_bus_reply_method_return(m, "s", s);
  }
  // A positive return marks the call as handled, so sd-bus sends no answer of its own and the
  // caller is left waiting.
  static int Hold(sd_bus_message*, void*, sd_bus_error*) { return 1; }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Echo", "s", "s", &EchoPeer::Echo, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Hold", "", "", &EchoPeer::Hold, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
};

TEST(Bus, ServesAsyncRepliesAndTimeoutsOnItsThreadAndRunsPostsInOrder) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon);
  auto peer = Peer::Start(**daemon);
  ASSERT_TRUE(peer);
  ASSERT_TRUE((*peer)->AddObject("/echo", "org.example.Echo", EchoPeer::kVtable, nullptr));
  ASSERT_TRUE((*peer)->Claim("org.example.Echo"));
  auto bus = (*daemon)->Connect();
  ASSERT_TRUE(bus);

  Recorder got;
  // sd-bus takes a plain function pointer, so onReply cannot capture; what it needs travels as
  // userdata. ctx must live until both callbacks have run, which the wait for two entries ensures.
  struct Ctx {
    Recorder* got;
    Bus* bus;
  } ctx{&got, bus->get()};
  auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* c = static_cast<Ctx*>(userdata);
    if (!c->bus->OnBusThread()) c->got->Add("wrong thread");
    // Replies and failures, the local timeout included, come through the same callback; the error
    // is non-null only for a failure.
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      c->got->Add(std::string("error ") + e->name);
    } else {
      const char* s = nullptr;
      (void)sd_bus_message_read(m, "s", &s);
      c->got->Add(std::string("reply ") + (s ? s : ""));
    }
    return 0;
  };
  (*bus)->Post([&](sd_bus* b) {
    // Floating slots: sd-bus keeps them until the callback has run.
    (void)sd_bus_call_method_async(b, nullptr, "org.example.Echo", "/echo", "org.example.Echo", "Echo", onReply, &ctx,
                                   "s", "hi");
  });
  (*bus)->Post([&](sd_bus* b) {
    // Built by hand because sd_bus_call_async takes a timeout, in microseconds: 50 * 1000 is 50
    // ms. The pending call holds its own reference, so the local one is dropped right after.
    sd_bus_message* m = nullptr;
    (void)sd_bus_message_new_method_call(b, &m, "org.example.Echo", "/echo", "org.example.Echo", "Hold");
    // Only the loop's timeout can end this call (sd-bus answers it with NoReply).
    (void)sd_bus_call_async(b, nullptr, m, onReply, &ctx, 50 * 1000);
    sd_bus_message_unref(m);
  });
  ASSERT_TRUE(WaitUntil([&] { return got.Size() == 2; }));
  // Echo is answered at once and Hold fails only after its 50 ms, which gives this order.
  EXPECT_EQ(got.Seen(), (std::vector<std::string>{"reply hi", "error org.freedesktop.DBus.Error.NoReply"}));

  // Needs no lock: only the bus thread touches it until the outer Run returns, and the test reads
  // it after that.
  std::vector<int> order;
  // n is captured by value, since the loop moves on before a post runs.
  for (int n = 0; n < 5; ++n) (*bus)->Post([&order, n](sd_bus*) { order.push_back(n); });
  (*bus)->Run([&](sd_bus*) {
    // Run on the bus thread runs in place rather than waiting for itself.
    (*bus)->Run([&](sd_bus*) { order.push_back(99); });
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

TEST(Bus, NoticesThatTheDaemonWentAway) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon);
  auto bus = (*daemon)->Connect();
  ASSERT_TRUE(bus);
  EXPECT_TRUE((*bus)->Connected());
  EXPECT_EQ((*bus)->UniqueName().rfind(":1.", 0), 0u);
  // Destroys the PrivateBus along with its folder, so no socket comes back at this address and the
  // connection stays lost.
  daemon->reset();
  EXPECT_TRUE(WaitUntil([&] { return !(*bus)->Connected(); }));
  int ran = 0;
  (*bus)->Run([&](sd_bus*) { ++ran; });  // posts still run on a lost connection
  EXPECT_EQ(ran, 1);
}

TEST(Bus, ADaemonRestartedAtTheSameAddressIsConnectedAgainWithOneLine) {
  auto daemon = PrivateBus::Start();
  ASSERT_TRUE(daemon);
  // Attached before the connection is made, so that the lines about its loss are recorded.
  auto info = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("dbus-restart", base::LogLevels::Of({base::LogLevel::kInfo}), info);
  auto bus = (*daemon)->Connect();
  ASSERT_TRUE(bus);
  Recorder reconnected;
  // Called for connections made after a loss, not for the first one, so a single restart gives one
  // entry. The name is read from the sd_bus* passed in, to show that it is the new connection.
  const int hook = (*bus)->OnReconnect([&](sd_bus* b) {
    EXPECT_TRUE((*bus)->OnBusThread());
    const char* name = nullptr;
    (void)sd_bus_get_unique_name(b, &name);
    reconnected.Add(name ? name : "");
  });
  Recorder owners;
  auto watch = NameWatch::Start(**bus, "org.example.Watched", [&](const std::string& o) { owners.Add(o); });
  ASSERT_TRUE(watch);
  std::string first;
  {
    // This peer outlives the daemon, so its connection is lost too. It comes back without the
    // name, and the watch therefore reports "" next.
    auto peer = Peer::Start(**daemon);
    ASSERT_TRUE(peer);
    ASSERT_TRUE((*peer)->Claim("org.example.Watched"));
    first = (*peer)->UniqueName();
    ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 2; }));

    (*daemon)->Stop();
    // The loss must be seen before the restart; until then Connected may still speak of the old
    // connection.
    ASSERT_TRUE(WaitUntil([&] { return !(*bus)->Connected(); }));
    ASSERT_TRUE((*daemon)->Restart());
    // Back as soon as the daemon listens, with the functions of the new connection run.
    ASSERT_TRUE(WaitUntil([&] { return (*bus)->Connected() && reconnected.Size() == 1; }));
    EXPECT_EQ(reconnected.Seen()[0], (*bus)->UniqueName());
    // Nobody owns the name on the new daemon yet.
    ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 3; }));
  }
  // A peer on the new daemon may get the very unique name the old owner had: still told.
  auto restarted = Peer::Start(**daemon);
  ASSERT_TRUE(restarted);
  ASSERT_TRUE((*restarted)->Claim("org.example.Watched"));
  ASSERT_TRUE(WaitUntil([&] { return owners.Size() == 4; }));
  // The last entry may equal first as text, because a new daemon counts its names afresh; it must
  // be reported all the same.
  EXPECT_EQ(owners.Seen(), (std::vector<std::string>{"", first, "", (*restarted)->UniqueName()}));

  // Calls go through on the new connection.
  ASSERT_TRUE((*restarted)->AddObject("/echo", "org.example.Echo", EchoPeer::kVtable, nullptr));
  std::string echoed;
  (*bus)->Run([&](sd_bus* b) {
    // A blocking call on the bus thread works here because the peer answers from its own thread.
    // reply stays null if the call fails, and s points into reply, so it is copied before the
    // unref.
    sd_bus_message* reply = nullptr;
    const char* s = nullptr;
    if (sd_bus_call_method(b, (*restarted)->UniqueName().c_str(), "/echo", "org.example.Echo", "Echo", nullptr, &reply,
                           "s", "again") >= 0 &&
        sd_bus_message_read(reply, "s", &s) >= 0)
      echoed = s;
    sd_bus_message_unref(reply);
  });
  EXPECT_EQ(echoed, "again");

  (*bus)->RemoveReconnect(hook);
  watch->reset();
  restarted->reset();
  // Flushed while the filter is still attached, so the messages counted below have reached info.
  base::DefaultLogger().Flush();
  base::DefaultLogger().RemoveFilter("dbus-restart");
  // One line for each connection the daemon's end closed: the bus and the first peer.
  const auto lines = info->Messages();
  // Counts only lines about a loss, whatever else was logged at INFO. The restarted peer adds
  // none, as it closed its own end.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("went away") != std::string::npos; }),
            2);
}

}  // namespace dbus_test
}  // namespace platform::dbus
