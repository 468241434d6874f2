#include "glimSync/buffer/buffer.h"

#include <gtest/gtest.h>

#include "lib/base/testing/thread_runs.h"

#include <mutex>
#include <thread>

namespace glimSync::buffer {
namespace buffer_test {

using namespace std::chrono_literals;
using layers::LayerColor;
using module_ipc::GlimSyncOutputBuffers;

// Records every posted body and decodes it with the core's decoder.
struct RecordingOutput : streamOutputService {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<GlimSyncOutputBuffers> batches;
  framestream::Decoder decoder;
  bool fail = false;
  base::Status SendEncodedOutputBuffers(std::span<const uint8_t> body) override {
    std::lock_guard lock(mu);
    if (fail) return base::Fail("Received non-200 status code");
    bodies.emplace_back(body.begin(), body.end());
    GlimSyncOutputBuffers out;
    if (decoder.Decode(body, out)) batches.push_back(out);
    return {};
  }
  size_t Batches() {
    std::lock_guard lock(mu);
    return batches.size();
  }
};

ActiveGlimSyncDevice Device(int64_t id, uint16_t stepMs, int zones) {
  ActiveGlimSyncDevice d;
  d.ConnectionData.DeviceId = id;
  auto& g = d.ConnectionData.GlimSyncData;
  g.HasGlimSyncData = true;
  g.StepMs = stepMs;
  g.ZoneWriteBuffers.WriteBuffers.push_back({5, std::vector<uint8_t>(4 + 3 * zones, 0xEE)});
  g.ZoneWriteBuffers.WriteBuffers.push_back({6, std::vector<uint8_t>{1, 2}});
  g.ZoneWriteBuffers.MixesReadAndWriteChunks = true;
  for (int i = 0; i < zones; ++i) {
    glim::types::device_service_types::ActiveGlimSyncZone z;
    z.UniqueID = std::to_string(id * 1000 + i);
    z.BaseZone.BufferIndex = 0;
    // Blue first, then green, then red: offsets need not follow the channel order.
    z.BaseZone.BlueByteOffset = 4 + 3 * i;
    z.BaseZone.GreenByteOffset = 5 + 3 * i;
    z.BaseZone.RedByteOffset = 6 + 3 * i;
    d.ActiveZones.push_back(z);
  }
  return d;
}

struct BufferTest : ::testing::Test {
  base::FakeClock clock;
  std::shared_ptr<layers::layers> layers = layers::NewLayers();
  std::shared_ptr<layers::LayerMerging> merging = layers::NewLayerMerging(layers);
  RecordingOutput out;
  std::stop_source ctx;
  std::unique_ptr<realBufferService> svc;
  void SetUp() override {
    merging->SetPriorities({1, 0});
    svc = std::make_unique<realBufferService>(ctx.get_token(), merging, out, Options{&clock, false});
  }
  void Paint(const std::string& zone, uint8_t r, uint8_t g, uint8_t b) {
    layers->AddColors(0, {{zone, LayerColor::Opaque({r, g, b})}});
  }
};

TEST_F(BufferTest, WritesColoursAtTheirOffsetsAndBlackForUncolouredZones) {
  ASSERT_TRUE(svc->AddDevice(Device(7, 10, 3)));
  Paint("7000", 10, 20, 30);
  Paint("7002", 255, 0, 128);
  svc->processAndSendBuffers();
  ASSERT_EQ(out.batches.size(), 1u);
  ASSERT_EQ(out.bodies.size(), 5u);  // descriptions first
  const auto& b = out.batches[0].Buffers;
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].DeviceId, 7);
  EXPECT_FALSE(b[0].RemoveDevice);
  EXPECT_TRUE(b[0].WriteBuffers.MixesReadAndWriteChunks);
  ASSERT_EQ(b[0].WriteBuffers.WriteBuffers.size(), 2u);
  std::vector<uint8_t> want = {0xEE, 0xEE, 0xEE, 0xEE, 30, 20, 10, 0, 0, 0, 128, 0, 255};
  EXPECT_EQ(*b[0].WriteBuffers.WriteBuffers[0].Buffer.Bytes, want);
  EXPECT_EQ(b[0].WriteBuffers.WriteBuffers[0].Protocol, 5u);
  EXPECT_EQ(*b[0].WriteBuffers.WriteBuffers[1].Buffer.Bytes, (std::vector<uint8_t>{1, 2}));
}

TEST_F(BufferTest, FramesAtTheStepOnlyWhileAZoneHasAColour) {
  ASSERT_TRUE(svc->AddDevice(Device(1, 16, 1)));
  // No colour: the schedule advances but nothing is sent.
  svc->processAndSendBuffers();
  EXPECT_TRUE(out.bodies.empty());
  Paint("1000", 1, 2, 3);
  for (int ms = 1; ms <= 64; ++ms) {
    clock.Advance(1ms);
    svc->processAndSendBuffers();
  }
  // Due at 16, 32, 48, 64 ms.
  EXPECT_EQ(out.batches.size(), 4u);
}

// A device whose step is a multiple or a divisor of another's starts in step with it, so their
// frames go out in one batch; any other starts at once. All keep their own rates.
TEST_F(BufferTest, ADeviceWhoseStepIsAMultipleStartsWithTheFastestDevicesFrames) {
  ASSERT_TRUE(svc->AddDevice(Device(1, 50, 1)));  // due at 0, 50, 100 ...
  Paint("1000", 1, 1, 1);
  Paint("2000", 2, 2, 2);
  Paint("3000", 3, 3, 3);
  svc->processAndSendBuffers();
  clock.Advance(20ms);
  ASSERT_TRUE(svc->AddDevice(Device(2, 100, 1)));  // due at 50, 150 ...
  ASSERT_TRUE(svc->AddDevice(Device(3, 30, 1)));   // due at 20, 50, 80 ...
  std::vector<std::pair<int, std::vector<int64_t>>> sent;  // (ms, devices)
  for (int ms = 20; ms <= 150; ++ms) {
    const size_t before = out.batches.size();
    svc->processAndSendBuffers();
    if (out.batches.size() > before) {
      std::vector<int64_t> ids;
      for (const auto& b : out.batches.back().Buffers) ids.push_back(b.DeviceId);
      sent.emplace_back(ms, ids);
    }
    clock.Advance(1ms);
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::vector<int64_t>>>{
                      {20, {3}}, {50, {1, 2, 3}}, {80, {3}}, {100, {1}}, {110, {3}}, {140, {3}}, {150, {1, 2}}}));
}

// The slower device first: the faster one added later runs in its step.
TEST_F(BufferTest, AFasterDeviceAddedLaterRunsInStepWithTheSlowerOne) {
  ASSERT_TRUE(svc->AddDevice(Device(2, 100, 1)));  // due at 0, 100, 200
  Paint("1000", 1, 1, 1);
  Paint("2000", 2, 2, 2);
  svc->processAndSendBuffers();
  clock.Advance(30ms);
  ASSERT_TRUE(svc->AddDevice(Device(1, 50, 1)));  // due at 50, 100, 150, 200
  std::vector<std::pair<int, size_t>> sent;      // (ms, devices in the batch)
  for (int ms = 30; ms <= 200; ++ms) {
    const size_t before = out.batches.size();
    svc->processAndSendBuffers();
    if (out.batches.size() > before) sent.emplace_back(ms, out.batches.back().Buffers.size());
    clock.Advance(1ms);
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, size_t>>{{50, 1}, {100, 2}, {150, 1}, {200, 2}}));
}

// What the renderer asks: the first frame after a time of any device taking frames, none of a
// paused device or one whose link is down, and a word whenever a frame may come sooner.
TEST_F(BufferTest, TheNextFrameOfTheDevicesTakingFrames) {
  int changes = 0;
  svc->OnScheduleChanged([&] { ++changes; });
  const auto t0 = clock.Now();
  EXPECT_EQ(svc->NextFrameAfter(t0), std::nullopt);
  ASSERT_TRUE(svc->AddDevice(Device(1, 50, 1)));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(svc->NextFrameAfter(t0 - 1ms), t0);
  EXPECT_EQ(svc->NextFrameAfter(t0), t0 + 50ms);
  EXPECT_EQ(svc->NextFrameAfter(t0 + 120ms), t0 + 150ms);
  svc->PauseDevice(1);
  EXPECT_EQ(svc->NextFrameAfter(t0), std::nullopt);
  svc->ResumeDevice(1);
  EXPECT_EQ(changes, 2);
  svc->UpdateDeviceWirelessConnectionStatus(1, false);
  EXPECT_EQ(svc->NextFrameAfter(t0), std::nullopt);
  svc->UpdateDeviceWirelessConnectionStatus(1, true);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(svc->NextFrameAfter(t0), t0 + 50ms);
}

TEST_F(BufferTest, WirelessOutageCatchesUpOneFramePerTick) {
  ASSERT_TRUE(svc->AddDevice(Device(2, 10, 1)));
  Paint("2000", 9, 9, 9);
  svc->UpdateDeviceWirelessConnectionStatus(2, false);
  clock.Advance(50ms);
  svc->processAndSendBuffers();
  EXPECT_TRUE(out.batches.empty());
  svc->UpdateDeviceWirelessConnectionStatus(2, true);
  // 0, 10, ..., 50 ms are behind: six ticks in a row are due, then the normal rate.
  for (int i = 0; i < 8; ++i) svc->processAndSendBuffers();
  EXPECT_EQ(out.batches.size(), 6u);
  clock.Advance(10ms);
  svc->processAndSendBuffers();
  EXPECT_EQ(out.batches.size(), 7u);
  // Pausing stops frames; resuming catches up the same way.
  svc->PauseDevice(2);
  clock.Advance(30ms);
  svc->processAndSendBuffers();
  EXPECT_EQ(out.batches.size(), 7u);
  svc->ResumeDevice(2);
  for (int i = 0; i < 5; ++i) svc->processAndSendBuffers();
  EXPECT_EQ(out.batches.size(), 10u);
}

TEST_F(BufferTest, AddValidatesReplacesInPlaceAndRemoveAlwaysSendsARecord) {
  auto bad = Device(3, 10, 1);
  bad.ActiveZones[0].BaseZone.BufferIndex = 2;
  auto st = svc->AddDevice(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Invalid buffer index 2 (# buffers: 2) for device ID 3");
  bad = Device(3, 10, 1);
  bad.ActiveZones[0].BaseZone.GreenByteOffset = 7;  // buffer of 7 bytes
  st = svc->AddDevice(bad);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Invalid byte offset (R 6/G 7/B 4) in buffer size 7 for device ID 3");
  EXPECT_EQ(svc->DeviceCount(), 0u);
  auto zero = Device(0, 10, 1);
  EXPECT_EQ(svc->AddDevice(zero).error().Text(), "Invalid device ID (0) in buffer service AddDevice");

  ASSERT_TRUE(svc->AddDevice(Device(3, 10, 1)));
  ASSERT_TRUE(svc->AddDevice(Device(4, 10, 1)));
  ASSERT_TRUE(svc->AddDevice(Device(3, 10, 2)));
  EXPECT_EQ(svc->DeviceCount(), 2u);
  Paint("3001", 1, 1, 1);
  Paint("4000", 1, 1, 1);
  svc->processAndSendBuffers();
  ASSERT_EQ(out.batches.size(), 1u);
  ASSERT_EQ(out.batches[0].Buffers.size(), 2u);
  EXPECT_EQ(out.batches[0].Buffers[0].DeviceId, 3);  // the first place kept
  EXPECT_EQ(out.batches[0].Buffers[0].WriteBuffers.WriteBuffers[0].Buffer.Bytes->size(), 10u);

  svc->RemoveDevice(99);
  ASSERT_EQ(out.batches.size(), 2u);
  ASSERT_EQ(out.batches[1].Buffers.size(), 1u);
  EXPECT_EQ(out.batches[1].Buffers[0].DeviceId, 99);
  EXPECT_TRUE(out.batches[1].Buffers[0].RemoveDevice);
  EXPECT_TRUE(out.batches[1].Buffers[0].WriteBuffers.WriteBuffers.empty());
}

TEST_F(BufferTest, ResetRepeatsDescriptionsAndAFailedPostDropsTheBatch) {
  ASSERT_TRUE(svc->AddDevice(Device(5, 0, 1)));
  Paint("5000", 4, 5, 6);
  svc->processAndSendBuffers();
  svc->processAndSendBuffers();  // step 0: due on every tick
  EXPECT_EQ(out.bodies.size(), 6u);
  svc->ResetEncoder();
  svc->processAndSendBuffers();
  EXPECT_EQ(out.bodies.size(), 11u);
  EXPECT_EQ(out.batches.size(), 3u);  // the decoder kept decoding over the repeated descriptions
  out.fail = true;
  svc->processAndSendBuffers();
  out.fail = false;
  svc->processAndSendBuffers();
  EXPECT_EQ(out.batches.size(), 4u);
}

// The service with its frame loop on the real clock; zones 8000 and 9000 coloured.
struct BufferLoop : ::testing::Test {
  std::shared_ptr<layers::layers> layers = layers::NewLayers();
  std::shared_ptr<layers::LayerMerging> merging = layers::NewLayerMerging(layers);
  RecordingOutput out;
  std::stop_source ctx;
  std::unique_ptr<realBufferService> loop;
  void SetUp() override {
    merging->SetPriorities({1, 0});
    layers->AddColors(0, {{"8000", LayerColor::Opaque({1, 2, 3})}, {"9000", LayerColor::Opaque({4, 5, 6})}});
    loop = std::make_unique<realBufferService>(ctx.get_token(), merging, out);
  }
};

TEST_F(BufferLoop, RunsOnTheRealClockAndEmptiesTheListOnStop) {
  realBufferService& svc = *loop;
  ASSERT_TRUE(svc.AddDevice(Device(8, 5, 1)));
  for (int i = 0; i < 400 && out.Batches() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(out.Batches(), 2u);
  ctx.request_stop();
  for (int i = 0; i < 400 && !svc.Stopped(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(svc.Stopped());
  EXPECT_EQ(svc.DeviceCount(), 0u);
}

// Without devices the loop sleeps until one comes (it once looked every 750 ms).
TEST_F(BufferLoop, WithoutDevicesTheLoopSleepsUntilOneComes) {
  std::this_thread::sleep_for(50ms);  // the loop is waiting
  const std::uint64_t before = base::RunsOfThreadsNamed("GlimSyncV2 buff");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(base::RunsOfThreadsNamed("GlimSyncV2 buff"), before);
  ASSERT_TRUE(loop->AddDevice(Device(8, 5, 1)));
  for (int i = 0; i < 400 && out.Batches() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(out.Batches(), 0u);
  ctx.request_stop();
}

// The loop sleeps while no device can be due: a device resumed, or whose link comes back, or one
// added to a loop with only paused devices, gets its frames again.
TEST_F(BufferLoop, DevicesThatComeBackGetFramesAgain) {
  realBufferService& svc = *loop;
  auto framesAfter = [&](size_t seen) {
    for (int i = 0; i < 400 && out.Batches() <= seen; ++i) std::this_thread::sleep_for(10ms);
    return out.Batches() > seen;
  };
  ASSERT_TRUE(svc.AddDevice(Device(8, 5, 1)));
  ASSERT_TRUE(framesAfter(0));
  // Paused: no frame, however long the loop sleeps.
  svc.PauseDevice(8);
  std::this_thread::sleep_for(30ms);
  size_t seen = out.Batches();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(out.Batches(), seen);
  svc.ResumeDevice(8);
  EXPECT_TRUE(framesAfter(seen));
  // Its link down, then back.
  svc.UpdateDeviceWirelessConnectionStatus(8, false);
  std::this_thread::sleep_for(30ms);
  seen = out.Batches();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(out.Batches(), seen);
  svc.UpdateDeviceWirelessConnectionStatus(8, true);
  EXPECT_TRUE(framesAfter(seen));
  // Paused again, and another device added beside it.
  svc.PauseDevice(8);
  std::this_thread::sleep_for(30ms);
  seen = out.Batches();
  ASSERT_TRUE(svc.AddDevice(Device(9, 5, 1)));
  ASSERT_TRUE(framesAfter(seen));
  {
    std::lock_guard lock(out.mu);
    EXPECT_EQ(out.batches.back().Buffers.at(0).DeviceId, 9);
  }
  ctx.request_stop();
}

}  // namespace buffer_test
}  // namespace glimSync::buffer
