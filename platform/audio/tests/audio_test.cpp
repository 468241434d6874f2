/*
 * Checks the USB id lookup on an in-memory device tree, and the PulseAudio connection against real
 * private servers. The lookup tests need no sound server: they walk a fake tree from a sound card
 * up to its USB device. The connection tests change a server through PulseServer and then compare
 * the connection's endpoint list and its count of notices. Notices arrive while the test thread
 * sleeps, so a test waits for a count before it reads the list. Tests that start pulseaudio are
 * skipped where it is not installed; the two for an absent or silent server run without it.
 */
#include "platform/audio/audio.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio/testing/pulse_server.h"

namespace platform::audio {
namespace {

using testing::NullSink;
using testing::PulseServer;

// ---- the USB walk ----

class FakeTree final : public DeviceTree {
 public:
  // Open to the tests, which damage single nodes of a good tree or build a broken one.
  std::map<std::string, DeviceNode> nodes;
  std::optional<DeviceNode> Find(const std::string& syspath) const override {
    auto it = nodes.find(syspath);
    if (it == nodes.end()) return std::nullopt;
    return it->second;
  }
};

// A headset's card below its audio interface (3) below the USB device, below a hub port.
FakeTree HeadsetTree() {
  FakeTree t;
  // The port above the headset is a USB device with ids of its own. A walk that went past the
  // nearest device would answer 1D6B here instead of 2F1A.
  t.nodes["/devices/pci0/usb1"] = {"usb", "usb_device", "/devices/pci0", {{"idVendor", "1d6b"}, {"idProduct", "0002"}}};
  // The newline and the mixed case are deliberate: "2f1a\n" and "120A" must come out as VID_2F1A
  // and PID_120A.
  t.nodes["/devices/pci0/usb1/1-2"] = {"usb", "usb_device", "/devices/pci0/usb1", {{"idVendor", "2f1a\n"}, {"idProduct", "120A"}}};
  t.nodes["/devices/pci0/usb1/1-2/1-2:1.3"] = {"usb", "usb_interface", "/devices/pci0/usb1/1-2", {{"bInterfaceNumber", "03"}}};
  t.nodes["/devices/pci0/usb1/1-2/1-2:1.3/sound/card2"] = {"sound", "", "/devices/pci0/usb1/1-2/1-2:1.3", {}};
  // A card on the PCI bus, with no USB device anywhere above it, must give no ids.
  t.nodes["/devices/pci0/0000:00:1f.3/sound/card0"] = {"sound", "", "/devices/pci0/0000:00:1f.3", {}};
  t.nodes["/devices/pci0/0000:00:1f.3"] = {"pci", "", "/devices/pci0", {}};
  t.nodes["/devices/pci0"] = {"", "", "", {}};
  return t;
}

TEST(UsbIds, WalksUpToTheInterfaceAndTheDeviceAboveIt) {
  const FakeTree tree = HeadsetTree();
  struct Case {
    std::string path;
    std::optional<std::string> hardwareId;
  } cases[] = {
      {"/devices/pci0/usb1/1-2/1-2:1.3/sound/card2", "USB\\VID_2F1A&PID_120A&MI_03"},
      // The device itself: no interface on the way, interface 00.
      {"/devices/pci0/usb1/1-2", "USB\\VID_2F1A&PID_120A&MI_00"},
      {"/devices/pci0/0000:00:1f.3/sound/card0", std::nullopt},
      {"/devices/nowhere", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ids = FindUsbIds(tree, c.path);
    // Stops the test on a mismatch, so the expected id read below is present whenever ids is.
    ASSERT_EQ(ids.has_value(), c.hardwareId.has_value()) << c.path;
    if (ids) {
      EXPECT_EQ(HardwareId(*ids), *c.hardwareId) << c.path;
    }
  }
}

TEST(UsbIds, UnreadableIdsOrABrokenTreeGiveNone) {
  FakeTree tree = HeadsetTree();
  // Not a hex number, though the rest of the path up to the device is intact.
  tree.nodes["/devices/pci0/usb1/1-2"].attributes["idVendor"] = "zz";
  EXPECT_FALSE(FindUsbIds(tree, "/devices/pci0/usb1/1-2/1-2:1.3/sound/card2"));
  FakeTree loop;
  // Two nodes that name each other as parent: the walk has to give up by itself, or this test
  // would never end.
  loop.nodes["/a"] = {"sound", "", "/b", {}};
  loop.nodes["/b"] = {"sound", "", "/a", {}};
  EXPECT_FALSE(FindUsbIds(loop, "/a"));
}

// ---- the connection, against a private server ----

// Counts notices and waits for a number of them.
struct Notices {
  // Atomic because the callbacks raise it while the test thread polls in WaitFor.
  std::atomic<int> count{0};
  bool WaitFor(int n, std::chrono::seconds limit = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // More than n notices also pass, so a test that needs an exact number compares the count
    // itself afterwards.
    while (count.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

Options At(std::string server, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
  Options o;
  o.server = std::move(server);
  o.timeout = timeout;
  return o;
}

// The pair covers both branches of NullSinkArguments: one sink claims USB ids, the other, with
// vendor 0, carries none.
const NullSink kHeadset{"kvheadset", "Test Headset", 0x2f1a, 0x1201};
const NullSink kSpeakers{"speakers", "Plain Speakers", 0, 0};

TEST(PulseConnection, ListsSinksWithTheirUsbIdsAndDefaults) {
  if (!PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
  auto pa = PulseServer::Start({kHeadset, kSpeakers});
  ASSERT_TRUE(pa) << pa.error().Text();
  auto c = NewPulseConnection(At((*pa)->Address()));
  const auto list = c->Endpoints();
  // The null sinks' monitor sources are no inputs.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "kvheadset");
  EXPECT_EQ(list[0].friendlyName, "Test Headset");
  EXPECT_EQ(list[0].direction, Direction::kRender);
  EXPECT_EQ(list[0].hardwareId, "USB\\VID_2F1A&PID_1201&MI_00");
  // Vendor in the high 16 bits, product in the low: 0x2f1a and 0x1201 make 0x2f1a1201.
  EXPECT_EQ(list[0].derivedVidPid, 0x2f1a1201u);
  EXPECT_EQ(list[0].monitorSource, "kvheadset.monitor");
  EXPECT_EQ(list[1].id, "speakers");
  EXPECT_EQ(list[1].hardwareId, "");
  EXPECT_EQ(list[1].derivedVidPid, 0u);
  // The server ranks a USB sink first for its default; it is also the communication default.
  EXPECT_TRUE(list[0].isDefault && list[0].isDefaultCommunication);
  EXPECT_FALSE(list[1].isDefault || list[1].isDefaultCommunication);
}

TEST(PulseConnection, NoticesFollowEndpointChangesNotVolumes) {
  if (!PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
  auto pa = PulseServer::Start({kHeadset});
  ASSERT_TRUE(pa) << pa.error().Text();
  auto c = NewPulseConnection(At((*pa)->Address()));
  ASSERT_EQ(c->Endpoints().size(), 1u);
  Notices a, b;
  // Only this id is kept, since only this subscriber leaves later. The second stays to show that
  // notices still go out.
  const int ida = c->Subscribe([&] { ++a.count; });
  c->Subscribe([&] { ++b.count; });

  ASSERT_TRUE((*pa)->AddSink(kSpeakers));
  ASSERT_TRUE(a.WaitFor(1));
  ASSERT_TRUE(b.WaitFor(1));
  EXPECT_EQ(c->Endpoints().size(), 2u);

  // The server answers in order: had the volume change been a notice, it would be in before the
  // default's change is.
  ASSERT_TRUE((*pa)->SetSinkVolume("kvheadset", 40));
  // A real change: the headset has been the default since the start, by the server's preference
  // for USB sinks.
  ASSERT_TRUE((*pa)->SetDefaultSink("speakers"));
  ASSERT_TRUE(a.WaitFor(2));
  // Gives a surplus notice time to arrive before the exact counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(a.count.load(), 2);
  EXPECT_EQ(b.count.load(), 2);
  EXPECT_TRUE(c->Endpoints()[1].isDefault);

  // An unsubscribed one hears nothing more; the server's end empties the list with a notice.
  c->Unsubscribe(ida);
  // Destroys the PulseServer held in the result, which kills the process and removes its folder.
  pa->reset();
  // Waiting on b shows that the third notice went out; without that, a's unchanged count would
  // prove nothing.
  ASSERT_TRUE(b.WaitFor(3));
  EXPECT_EQ(a.count.load(), 2);
  EXPECT_TRUE(c->Endpoints().empty());
}

TEST(PulseConnection, AServerThatComesBackIsUsedAtOnceThoughTheBackOffIsLong) {
  if (!PulseServer::Installed()) GTEST_SKIP() << "no pulseaudio";
  auto pa = PulseServer::Start({kSpeakers});
  ASSERT_TRUE(pa) << pa.error().Text();
  Options o = At((*pa)->Address());
  o.retry = std::chrono::hours(1);  // only the socket's appearance can bring it back in time
  // The upper limit is an hour too, so no timed retry can fall within the ten seconds that WaitFor
  // allows.
  o.longestRetry = std::chrono::hours(1);
  auto c = NewPulseConnection(o);
  ASSERT_EQ(c->Endpoints().size(), 1u);
  Notices changes;
  c->Subscribe([&] { ++changes.count; });
  (*pa)->Kill();
  // The first notice is for the loss, the second, awaited below, for the return. Waiting for each
  // in turn keeps the empty list from being checked too early.
  ASSERT_TRUE(changes.WaitFor(1));
  EXPECT_TRUE(c->Endpoints().empty());
  ASSERT_TRUE((*pa)->StartAgain());
  ASSERT_TRUE(changes.WaitFor(2));
  ASSERT_EQ(c->Endpoints().size(), 1u);
  EXPECT_EQ(c->Endpoints()[0].id, "speakers");
}

TEST(PulseConnection, WithoutAServerTheListIsEmptyAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  auto c = NewPulseConnection(At("unix:/nonexistent/kv-pulse/native", std::chrono::seconds(30)));
  EXPECT_TRUE(c->Endpoints().empty());
  // The limit is half the connection's own 30-second time-out, so passing shows that a missing
  // socket is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(PulseConnection, AServerThatDoesNotAnswerCountsAsAbsentAfterTheTimeOut) {
  char folder[] = "/tmp/kv-mute-XXXXXX";
  ASSERT_TRUE(::mkdtemp(folder));
  const std::string path = std::string(folder) + "/native";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog lets a client's connect succeed though accept is never called, so the connection
  // is left waiting for a reply, unlike in the test above.
  ASSERT_EQ(::listen(fd, 4), 0);  // accepted by the kernel, never answered
  const auto start = std::chrono::steady_clock::now();
  auto c = NewPulseConnection(At("unix:" + path, std::chrono::milliseconds(300)));
  EXPECT_TRUE(c->Endpoints().empty());
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the connection did wait, rather than failing at once. It sits a
  // little under the 300 ms time-out to allow for timing slack.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The connection ends while the silent listener is still open, and before its socket file and
  // folder are removed.
  c.reset();
  ::close(fd);
  ::unlink(path.c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace platform::audio
