#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/testing/pulse_server.h"

namespace core::models::reelmark::multimedia_devices {
namespace {

using ::platform::audio::testing::NullSink;
using ::platform::audio::testing::PulseServer;

::platform::audio::Options At(const std::string& server) {
  ::platform::audio::Options o;
  o.server = server;
  return o;
}

bool WaitFor(const std::atomic<int>& n, int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (n.load() < want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ClipAudioDevices, ListsTheServersDevicesWithTheCountsBeforeEachChange) {
  auto pa = PulseServer::Start({{"kvheadset", "Test Headset", 0x2f1a, 0x1201}});
  if (!pa) GTEST_SKIP() << pa.error().Text();
  auto connection = ::platform::audio::NewPulseConnection(At((*pa)->Address()));
  multimediaDevicesService devices(connection.get());
  std::atomic<int> changes{0};
  devices.RegisterMultimediaDevicesChangedCallback([&] { ++changes; });
  ASSERT_TRUE(devices.Start());

  auto first = devices.GetMultimediaDevices();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->render.size(), 1u);
  const auto& headset = first->render[0];
  EXPECT_EQ(headset.Id, "kvheadset");
  EXPECT_EQ(headset.FriendlyName, "Test Headset");
  // The form the communication-device search reads, lower-cased there.
  EXPECT_EQ(headset.HardwareId, "USB\\VID_2F1A&PID_1201&MI_00");
  EXPECT_TRUE(headset.IsDefault && headset.IsDefaultCommunication);
  EXPECT_TRUE(first->capture.empty());
  EXPECT_EQ(first->firstCount, 0);
  EXPECT_EQ(first->secondCount, 0);

  ASSERT_TRUE((*pa)->AddSink({"speakers", "Plain Speakers", 0, 0}));
  ASSERT_TRUE(WaitFor(changes, 1));
  ASSERT_TRUE((*pa)->SetSinkVolume("speakers", 20));
  ASSERT_TRUE((*pa)->AddSink({"third", "Third", 0, 0}));
  ASSERT_TRUE(WaitFor(changes, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(changes.load(), 2);  // the volume was none
  // Asked twice, the counts stay those before the latest change.
  for (int i = 0; i < 2; ++i) {
    auto now = devices.GetMultimediaDevices();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->render.size(), 3u);
    EXPECT_EQ(now->firstCount, 2);
    EXPECT_EQ(now->secondCount, 0);
  }

  ASSERT_TRUE(devices.Shutdown());
  ASSERT_TRUE((*pa)->AddSink({"fourth", "Fourth", 0, 0}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(changes.load(), 2);
}

TEST(ClipAudioDevices, WithoutAServerTwoEmptyListsAndNoError) {
  auto connection = ::platform::audio::NewPulseConnection(At("unix:/nonexistent/kv-pulse/native"));
  multimediaDevicesService devices(connection.get());
  ASSERT_TRUE(devices.Start());
  auto got = devices.GetMultimediaDevices();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->render.empty() && got->capture.empty());
}

}  // namespace
}  // namespace core::models::reelmark::multimedia_devices
