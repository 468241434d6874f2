// The lighting syncer stepped by hand over a simulated device: which layer is painted, the
// pacing and dirty rule of its devices, ResetElapsed and the refusals, as the device's trace
// shows them.
#include "driver/devicelib/glim_syncer.h"

#include <gtest/gtest.h>

#include "driver/devicelib/sequencer.h"
#include "driver/devicelib/tests/test_support.h"

namespace devicelib {
namespace glim_syncer_test {

const char* kDevices = R"({"devices": [
  {"id": "pad", "vendorId": 16, "productId": 64, "usages": [[1, 2]], "outputReportSize": 4}
]})";

using Bytes = std::vector<uint8_t>;

// Records {u32 length, u32 library type, payload}.
Bytes Records(const std::vector<Bytes>& payloads) {
  Bytes out;
  for (const Bytes& p : payloads) {
    Bytes head(8);
    StoreU32(head.data(), static_cast<uint32_t>(p.size()));
    StoreU32(head.data() + 4, 0);
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes Zone(int16_t x, int16_t y, uint32_t r, uint32_t g, uint32_t b, uint32_t buffer) {
  Bytes z(20);
  z[0] = static_cast<uint8_t>(x);
  z[1] = static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8);
  z[2] = static_cast<uint8_t>(y);
  z[3] = static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8);
  StoreU32(z.data() + 4, r);
  StoreU32(z.data() + 8, g);
  StoreU32(z.data() + 12, b);
  StoreU32(z.data() + 16, buffer);
  return z;
}

class SyncerTest : public testing::SimLib {
 protected:
  void SetUp() override {
    Start(kDevices);
    handle_ = HandleOf(16, 64);
    sequencer_ = std::make_unique<Sequencer>(frame_.get());
    syncer_ = std::make_unique<GlimSyncer>(frame_.get(), sequencer_.get());
  }
  void TearDown() override {
    syncer_.reset();
    sequencer_.reset();
    SimLib::TearDown();
  }
  int32_t Solid(int layer, uint8_t r, uint8_t g, uint8_t b, uint32_t duration = 100, uint32_t idleMs = 0) {
    const uint8_t stops[] = {r, g, b, 255};
    const uint8_t none = 0;
    switch (layer) {
      case 0: return syncer_->SetBaseLayerSync(stops, 4, 1, duration, 0, 0, 0, 1, 1, &none, 0);
      case 1: return syncer_->SetTriggerLayerSync(stops, 4, 1, duration, 0, 0, 0, 1, 1, &none, 0);
      default: return syncer_->SetIdleLayerSync(idleMs, stops, 4, 1, duration, 0, 0, 0, 1, 1, &none, 0);
    }
  }
  int32_t Add(uint16_t minMs, bool withInit = true) {
    const Bytes init = withInit ? Records({testing::Packet({{0, {0x00, 0xAA, 0x00, 0x00}}})}) : Bytes{};
    const Bytes buffers = Records({testing::Packet({{0, {0x00, 0x00, 0x00, 0x00}}})});
    const Bytes zone = Zone(0, 0, 9, 10, 11, 0);
    return syncer_->AddDevice(handle_, 0, 0, minMs, 0, init.data(), static_cast<uint32_t>(init.size()), buffers.data(),
                              static_cast<uint32_t>(buffers.size()), zone.data(), 1, 0);
  }
  // Steps and waits for the device's writer.
  bool StepAt(uint64_t t) {
    const bool painted = syncer_->Step(t);
    if (auto* d = syncer_->DeviceForTesting(handle_)) d->WaitWriterIdle();
    return painted;
  }
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const auto& l : Trace()) out.push_back(l.hex);
    return out;
  }

  uint32_t handle_ = 0;
  std::unique_ptr<Sequencer> sequencer_;
  std::unique_ptr<GlimSyncer> syncer_;
};

TEST_F(SyncerTest, NothingIsPaintedUntilAllThreeEffectsAreSet) {
  ASSERT_EQ(Add(1), 0);
  ASSERT_EQ(Solid(0, 0xFF, 0, 0), 0);
  ASSERT_EQ(Solid(1, 0, 0xFF, 0), 0);
  EXPECT_FALSE(StepAt(10));
  ASSERT_EQ(Solid(2, 0, 0, 0xFF, 100, 1000), 0);
  EXPECT_TRUE(StepAt(20));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"00aa0000", "00ff0000"})) << "init, then the zone packet";
}

TEST_F(SyncerTest, TriggersIdleAndBlank) {
  ASSERT_EQ(Add(1), 0);
  Solid(0, 0xFF, 0, 0);
  Solid(1, 0, 0xFF, 0, 100);
  Solid(2, 0, 0, 0xFF, 100, 1000);
  syncer_->SetTriggerModes(1, 0);
  StepAt(10);  // base; the idle deadline becomes 1010
  syncer_->Trigger(1, 0, 0);  // keyboard triggers are off: only postpones idling
  EXPECT_EQ(syncer_->TriggerCountForTesting(), 0u);
  syncer_->Trigger(0, 5, 6);
  StepAt(20);
  StepAt(119);
  StepAt(120);  // one duration after the step that saw it
  StepAt(1015);  // the postponed deadline is 20 + 1000
  StepAt(1020);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"00aa0000", "00ff0000", "0000ff00", "00ff0000", "000000ff"}));

  // Inactive mode with the display off: black, even over a trigger.
  syncer_->SetInactiveMode(1);
  syncer_->OnMonitorPower(0);
  syncer_->Trigger(0, 0, 0);
  StepAt(1030);
  EXPECT_EQ(Reports().back(), "00000000");
  syncer_->OnMonitorPower(1);
  StepAt(1040);
  EXPECT_EQ(Reports().back(), "0000ff00");
}

TEST_F(SyncerTest, GapDirtyRuleRewriteAndResetElapsed) {
  ASSERT_EQ(Add(50, false), 0);
  const uint8_t stops[] = {0xFF, 0, 0, 128, 0, 0, 0xFF, 127};
  const uint8_t none = 0;
  ASSERT_EQ(syncer_->SetBaseLayerSync(stops, 8, 2, 1000, 0, 0, 0, 1, 1, &none, 0), 0);
  Solid(1, 0, 0xFF, 0);
  Solid(2, 0, 0, 0xFF, 100, 0);
  for (uint64_t t = 10; t <= 200; t += 10) StepAt(t);
  EXPECT_EQ(Reports().size(), 4u) << "written at 10, 60, 110 and 160";

  // Unchanged colours send nothing.
  Solid(0, 1, 2, 3);
  StepAt(300);
  StepAt(400);
  EXPECT_EQ(Reports().size(), 5u);
  EXPECT_EQ(Reports().back(), "00010203");
  // A rewrite request repaints at the next step, gap or not.
  syncer_->MakeDeviceRewrite(handle_);
  StepAt(410);
  EXPECT_EQ(Reports().size(), 6u);
  // A paused device is skipped.
  syncer_->PauseDevice(handle_);
  Solid(0, 9, 9, 9);
  StepAt(500);
  EXPECT_EQ(Reports().size(), 6u);
  syncer_->ResumeDevice(handle_);
  syncer_->ResetElapsed();
  StepAt(1);
  EXPECT_EQ(Reports().back(), "00090909");
}

TEST_F(SyncerTest, ResetElapsedSendsTheInitRecordsAgain) {
  ASSERT_EQ(Add(1), 0);
  Solid(0, 0x11, 0x22, 0x33);
  Solid(1, 0, 0xFF, 0);
  Solid(2, 0, 0, 0xFF);
  StepAt(10);
  StepAt(20);
  syncer_->ResetElapsed();
  StepAt(5);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"00aa0000", "00112233", "00aa0000", "00112233"}));
}

TEST_F(SyncerTest, MalformedRecordsAndLayersAreRefused) {
  const Bytes twoBuffers = Records({Bytes(12, 0), Bytes(12, 0)});
  const Bytes zone = Zone(0, 0, 9, 10, 11, 0);
  auto add = [&](const Bytes& init, const Bytes& buffers, const Bytes& zones, uint32_t count) {
    return syncer_->AddDevice(handle_, 0, 0, 1, 0, init.data(), static_cast<uint32_t>(init.size()), buffers.data(),
                              static_cast<uint32_t>(buffers.size()), zones.data(), count, 0);
  };
  ASSERT_EQ(add({}, twoBuffers, zone, 1), 0);
  ASSERT_NE(syncer_->DeviceForTesting(handle_), nullptr);
  Bytes shortInit = Records({Bytes(12, 0)});
  shortInit.pop_back();
  EXPECT_EQ(add(shortInit, twoBuffers, zone, 1), GlimSyncer::kBadData) << "Bad init data";
  EXPECT_EQ(syncer_->DeviceForTesting(handle_), nullptr) << "the old device is gone";
  EXPECT_EQ(add({}, Records({Bytes{}}), zone, 1), GlimSyncer::kBadData) << "Bad zone write data";
  EXPECT_EQ(add({}, twoBuffers, Zone(0, 0, 1, 2, 3, 2), 1), GlimSyncer::kBadData) << "bad zone buffer";
  EXPECT_EQ(add({}, twoBuffers, Zone(0, 0, 12, 2, 3, 1), 1), GlimSyncer::kBadData) << "bad zone RGB offset value";

  const uint8_t stops[12] = {};
  const uint8_t none = 0;
  EXPECT_EQ(syncer_->SetBaseLayerSync(stops, 8, 3, 1000, 0, 0, 0, 1, 1, &none, 0), GlimSyncer::kBadData);
  EXPECT_EQ(syncer_->SetBaseLayerSync(stops, 0, 0, 1000, 0, 0, 0, 1, 1, &none, 0), GlimSyncer::kBadData);
  EXPECT_EQ(syncer_->SetTriggerLayerSync(stops, 12, 3, 0, 0, 0, 0, 1, 1, &none, 0), GlimSyncer::kBadData);
  EXPECT_EQ(syncer_->SetIdleLayerSync(5, nullptr, 12, 3, 10, 0, 0, 0, 1, 1, &none, 0), GlimSyncer::kBadData);
}

TEST_F(SyncerTest, PlayLocksDevicesOutOfTheSequencerAndStopUnlocks) {
  ASSERT_EQ(Add(1), 0);
  syncer_->Play();
  EXPECT_TRUE(sequencer_->IsDeviceLockedOut(handle_));
  syncer_->Stop();
  EXPECT_FALSE(sequencer_->IsDeviceLockedOut(handle_));
  EXPECT_EQ(syncer_->Initialize(), 0);
  EXPECT_EQ(syncer_->Initialize(), 0) << "no second thread";
  for (int i = 0; i < 1100; ++i) syncer_->Trigger(0, 0, 0);
}

}  // namespace glim_syncer_test
}  // namespace devicelib
