// The audio-device manager and the multimedia query over the sound server's endpoints.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/tests/test_support.h"
#include "platform/audio/testing/pulse_server.h"

namespace devicelib {
namespace {

using platform::audio::Direction;
using platform::audio::Endpoint;
using platform::audio::testing::NullSink;
using platform::audio::testing::PulseServer;

// Stops at the first zero unit or at the limit, so a field filled to its last unit without a
// terminator stays in bounds. Each unit is cut to one char, so the unit 0xE9 becomes the single
// byte E9, not UTF-8.
std::string Utf8Of(const uint16_t* units, size_t limit) {
  std::string out;
  for (size_t i = 0; i < limit && units[i] != 0; ++i) out.push_back(static_cast<char>(units[i]));  // ASCII fixtures
  return out;
}

// An owned copy of one list node, needed because List frees the nodes before it returns. The
// defaulted equality lets a test compare whole rows.
struct Listed {
  std::string id, name, hardwareId;
  int type, isDefault, isDefaultCommunication;
  uint32_t vidPid;
  bool operator==(const Listed&) const = default;
};

std::vector<Listed> List(DeviceLib_MMDeviceManager& m) {
  // The loop below would follow this bogus pointer if GetDevices left it alone, so an empty list
  // has to come back as null.
  MMDeviceInfo* head = reinterpret_cast<MMDeviceInfo*>(0x1);  // must be replaced
  EXPECT_EQ(m.GetDevices(&head), 0u);
  std::vector<Listed> out;
  for (const MMDeviceInfo* d = head; d; d = d->next) {
    out.push_back({Utf8Of(d->mm_device_id, 128), Utf8Of(d->mm_device_friendly_name, 128),
                   Utf8Of(d->mm_device_hardwareid, 256), d->mm_device_type, d->mm_device_is_default,
                   d->mm_device_is_default_communication, d->mm_device_derived_vidpid});
  }
  // Also reached with a null head when the list is empty, and freeing that must answer 0 too.
  EXPECT_EQ(m.FreeDevices(head), 0u);
  return out;
}

// Atomic because the waiting test thread just sleeps and polls, so the increments have to come
// from another thread.
std::atomic<int> notices{0};
void OnChange(void* context) {
  EXPECT_EQ(context, nullptr);
  ++notices;
}

// Waits for at least n notices, not exactly n. A test that needs the exact count sleeps a little
// afterwards and compares again.
bool WaitForNotices(int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (notices.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

platform::audio::Options At(const std::string& server) {
  platform::audio::Options o;
  o.server = server;
  return o;
}

const NullSink kHeadset{"kvheadset", "Test Headset", 0x2f1a, 0x1201};

TEST(MMDeviceManager, ListsTheServersEndpointsAndCallsBackOnChanges) {
  auto pa = PulseServer::Start({kHeadset});
  if (!pa) GTEST_SKIP() << pa.error().Text();
  auto connection = platform::audio::NewPulseConnection(At((*pa)->Address()));
  DeviceLib_MMDeviceManager manager;
  manager.Bind(connection.get());
  // The vendor goes in the upper half of the derived number and the product in the lower: 0x2f1a
  // and 0x1201 give 0x2f1a1201. The lone sink is the default in both roles.
  EXPECT_EQ(List(manager), (std::vector<Listed>{{"kvheadset", "Test Headset", "USB\\VID_2F1A&PID_1201&MI_00", 0, 1,
                                                 1, 0x2f1a1201u}}));

  notices = 0;
  ASSERT_EQ(manager.SetCallback(0, OnChange), 0u);
  ASSERT_TRUE((*pa)->AddSink({"speakers", "Plain Speakers", 0, 0}));
  ASSERT_TRUE(WaitForNotices(1));
  auto list = List(manager);
  ASSERT_EQ(list.size(), 2u);
  // Vendor and product 0 give an empty hardware id and a derived number of 0. A newly added sink
  // does not take over the default.
  EXPECT_EQ(list[1], (Listed{"speakers", "Plain Speakers", "", 0, 0, 0, 0u}));
  // A volume change is no endpoint change; the default's change after it is the second notice.
  ASSERT_TRUE((*pa)->SetSinkVolume("kvheadset", 30));
  ASSERT_TRUE((*pa)->SetDefaultSink("speakers"));
  ASSERT_TRUE(WaitForNotices(2));
  // If the volume change had sent a notice, the wait for two could end on it; the pause lets a
  // third one arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notices.load(), 2);
  // Removed, the callback hears nothing more.
  ASSERT_EQ(manager.SetCallback(0, nullptr), 0u);
  ASSERT_TRUE((*pa)->AddSink({"third", "Third", 0, 0}));
  // Silence can't be waited for, so the test allows a fixed time in which a stray notice would
  // show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(notices.load(), 2);
  manager.Bind(nullptr);
}

TEST(MMDeviceManager, WithoutAServerTheListIsEmptyAndNoError) {
  auto connection = platform::audio::NewPulseConnection(At("unix:/nonexistent/kv-pulse/native"));
  DeviceLib_MMDeviceManager manager;
  manager.Bind(connection.get());
  EXPECT_TRUE(List(manager).empty());
  // A null out-pointer is an argument error, unlike the missing server, which gives code 0 and a
  // null list.
  EXPECT_EQ(manager.GetDevices(nullptr), DLEC_INVALIDARG);
  manager.Bind(nullptr);
}

// Endpoints given as they are: what does not fit a field is left out, never cut.
class FixedEndpoints final : public platform::audio::Connection {
 public:
  explicit FixedEndpoints(std::vector<Endpoint> e) : e_(std::move(e)) {}
  std::vector<Endpoint> Endpoints() override { return e_; }
  // Drops the function it is given, so this source never announces a change; the id 1 is a
  // constant that Unsubscribe ignores.
  int Subscribe(std::function<void()>) override { return 1; }
  void Unsubscribe(int) override {}

 private:
  std::vector<Endpoint> e_;
};

TEST(MMDeviceManager, AnIdTooLongForItsFieldIsLeftOut) {
  // 128 UTF-16 units fit the list's field; 139 bytes the query's answer. "é" is 2 bytes, 1 unit.
  const std::string fits128 = std::string(127, 'a') + "b";
  const std::string units129 = std::string(129, 'c');
  const std::string bytes140 = std::string(60, 'd') + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
    return s;
  }();  // 100 units, 140 bytes
  FixedEndpoints source({{fits128, "A", Direction::kRender, false, false, "", 0, ""},
                         {units129, "B", Direction::kRender, false, false, "", 0, ""},
                         {bytes140, "C", Direction::kCapture, false, false, "", 0, ""}});
  DeviceLib_MMDeviceManager manager;
  manager.Bind(&source);
  auto list = List(manager);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, fits128);
  // Compared by name, since Utf8Of would not give back the two-byte characters in this id.
  EXPECT_EQ(list[1].name, "C");
  manager.Bind(nullptr);

  // The same source under the byte limit: the ids of 128 and 129 bytes pass and the one of 140 is
  // dropped, though the list above kept it and dropped the 129-unit one.
  auto services = AudioServicesOf(source);
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].id, fits128);
  EXPECT_EQ(services[1].id, units129);
}

// The query of a device file: the headset's output, found by a part of its description.
TEST(MultimediaQuery, AnswersTheSinkName) {
  auto pa = PulseServer::Start({{"speakers", "Plain Speakers", 0, 0}, kHeadset});
  if (!pa) GTEST_SKIP() << pa.error().Text();
  auto connection = platform::audio::NewPulseConnection(At((*pa)->Address()));
  DeviceLib frame;
  ASSERT_EQ(frame.InitializeWith(nullptr), 0u);
  // The lambda holds the connection by reference; the frame is declared later and so is destroyed
  // first.
  frame.SetAudioServiceSource(
      [&]() -> base::Result<std::vector<AudioService>> { return AudioServicesOf(*connection); });
  struct Case {
    uint32_t direction;
    std::string name;
    uint32_t code;
    std::string answer;
  } cases[] = {
      {MMDEVICE_RENDER, "Headset", 0, "kvheadset"},
      {MMDEVICE_ALL, "", 0, "kvheadset"},
      {MMDEVICE_CAPTURE, "", DLEC_DEVICENOTFOUND, ""},  // a sink's monitor is no input
      {MMDEVICE_RENDER, "headset", DLEC_DEVICENOTFOUND, ""},
  };
  for (const auto& c : cases) {
    // Vendor at 0, product at 4, direction at 8 and the name from 12, ended by the zero fill. The
    // answer replaces this payload in place, which is why it is read 8 bytes into the packet.
    std::vector<uint8_t> q(140, 0);
    StoreU32(q.data(), 0x2f1a);
    StoreU32(q.data() + 4, 0x1201);
    StoreU32(q.data() + 8, c.direction);
    std::memcpy(q.data() + 12, c.name.data(), c.name.size());
    auto p = testing::Packet({{0x80000001, q}});
    EXPECT_EQ(frame.SendCommand(0, DEVICELIB_TYPE_MMDEVICECMD, p.data(), static_cast<uint32_t>(p.size())), c.code)
        << c.name;
    if (c.code == 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 8)), c.answer);
    }
  }
}

}  // namespace
}  // namespace devicelib
