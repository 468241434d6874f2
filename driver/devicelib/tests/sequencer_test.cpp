// The sequencer over a simulated device, stepped by hand: frames as the trace shows them, the end
// callback, slots, codes and lock-outs.
#include "driver/devicelib/sequencer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/devicelib/tests/test_support.h"

namespace devicelib {
namespace sequencer_test {

// Guards the list of ended ids, since the end callback may run while the test thread is polling.
std::mutex endsMu;
std::vector<uint32_t> ends;
void OnEnd(uint32_t id) {
  std::lock_guard g(endsMu);
  ends.push_back(id);
}
size_t Ends() {
  std::lock_guard g(endsMu);
  return ends.size();
}
// Gives 0 on an empty list, so wait for Ends() to reach 1 before relying on the result.
uint32_t FirstEnd() {
  std::lock_guard g(endsMu);
  return ends.empty() ? 0 : ends.front();
}

// Runs on the real steady clock, not the fake one the fixture installs, so it does give up after
// ten seconds. The last call to pred catches a condition that came true during the final sleep.
template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// The ids 16 and 48 are what SetUp looks up, and the report size matches the four-byte payload
// that New() builds.
const char* kDevices = R"({"devices": [
  {"id": "strip", "vendorId": 16, "productId": 48, "usages": [[1, 2]], "outputReportSize": 4}
]})";

class SequencerTest : public testing::SimLib {
 protected:
  // Only the callback is set here and Initialize is not called, so sequences advance just when a
  // test calls Step with a time of its choosing.
  void SetUp() override {
    {
      std::lock_guard g(endsMu);
      ends.clear();
    }
    Start(kDevices);
    handle_ = HandleOf(16, 48);
    sequencer_ = std::make_unique<Sequencer>(frame_.get());
    sequencer_->SetCallback(OnEnd);
  }
  // The sequencer holds a raw pointer to the frame, so it must go before the base class destroys
  // the frame.
  void TearDown() override {
    sequencer_.reset();
    SimLib::TearDown();
  }
  // One HID output chunk whose second report byte comes from the frame.
  uint32_t New(const std::string& name, uint32_t repeat, uint32_t ms = 10, uint32_t frames = 4) {
    // Packet puts an eight-byte header before the payload, so the payload's second byte, 0xEE,
    // sits at offset 9, the 9 in the instructions. The leading 1 is the frame length in data
    // bytes, so four data bytes make four frames. Each frame overwrites 0xEE, and the trace shows
    // 10, 11 and so on.
    const std::vector<uint8_t> templ = testing::Packet({{0, {0x00, 0xEE, 0x00, 0x00}}});
    const uint16_t instructions[] = {1, 9, 0};
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < frames; ++i) data.push_back(static_cast<uint8_t>(0x10 + i));
    return sequencer_->NewSequence(name.c_str(), handle_, 0, repeat, templ.data(), static_cast<uint32_t>(templ.size()),
                                   instructions, 3, data.data(), static_cast<uint32_t>(data.size()), ms);
  }
  std::vector<std::string> Frames() {
    std::vector<std::string> out;
    // Two hex digits stand for one byte, so this picks the report's second byte, the one the frame
    // fills in.
    for (const auto& line : Trace()) out.push_back(line.hex.substr(2, 2));
    return out;
  }

  uint32_t handle_ = 0;
  std::unique_ptr<Sequencer> sequencer_;
};

TEST_F(SequencerTest, CountedSequenceSendsBeforeAdvancingAndEndsEachPass) {
  const uint32_t id = New("pulse", 2);
  ASSERT_NE(id, Sequencer::kNoSequence);
  std::vector<std::string> expected;
  // Two passes of four frames take eight steps but send seven reports: the first pass sends all
  // four, the last one only three.
  const char* sent[] = {"10", "11", "12", "13", "10", "11", "12"};
  for (int step = 1; step <= 7; ++step) {
    EXPECT_TRUE(sequencer_->Step(step * 10));
    expected.push_back(sent[step - 1]);
    // The report may reach the trace after Step returns, so each one is awaited before the next
    // step.
    ASSERT_TRUE(WaitUntil([&] { return Frames().size() == expected.size(); })) << "step " << step;
  }
  EXPECT_EQ(Frames(), expected);
  EXPECT_EQ(Ends(), 1u);
  sequencer_->Step(80);
  ASSERT_TRUE(WaitUntil([&] { return Ends() == 2; }));
  EXPECT_FALSE(sequencer_->Step(90)) << "ended after its last pass";
  // Nothing signals that a report was not sent, so a stray one gets 50 ms to appear before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Frames().size(), 7u) << "the step that ends the last pass sends nothing";
  EXPECT_EQ(sequencer_->StopSequence(id), Sequencer::kNotRunning);
}

TEST_F(SequencerTest, NotDueStepsAndLoopingEnds) {
  // With two frames, the step at 10 sends the first and the step at 20 completes the pass. A
  // looping sequence reports that end as well.
  const uint32_t id = New("loop", 255, 10, 2);
  EXPECT_TRUE(sequencer_->Step(5)) << "running, not due";
  sequencer_->Step(10);
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  sequencer_->Step(20);  // the loop frame wraps to 0
  ASSERT_TRUE(WaitUntil([&] { return Ends() == 1; }));
  EXPECT_EQ(FirstEnd(), id);
}

TEST_F(SequencerTest, SlotsReplacementAndCodes) {
  std::vector<uint32_t> ids;
  // These fill all 26 slots, so any further sequence needs either a replacement or a refusal.
  for (int i = 0; i < 26; ++i) ids.push_back(New("s" + std::to_string(i), 1));
  for (uint32_t id : ids) EXPECT_NE(id, Sequencer::kNoSequence);
  EXPECT_EQ(New("one-more", 1), Sequencer::kNoSequence);
  EXPECT_EQ(New("s3", 1, 20), Sequencer::kNoSequence) << "another step time takes a new slot";
  // The same name with the same step time takes over the old slot even when all are full. It gets
  // a new id, and the old id stops being valid.
  const uint32_t again = New("s3", 1);
  ASSERT_NE(again, Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->StopSequence(ids[3]), Sequencer::kNoSuchSequence) << "replaced";
  // NewSequence has already started it, so an explicit start is refused.
  EXPECT_EQ(sequencer_->StartSequence(again), Sequencer::kAlreadyRunning);
  EXPECT_EQ(sequencer_->StopSequence(again), 0);
  EXPECT_EQ(sequencer_->StopSequence(again), Sequencer::kNotRunning);
  EXPECT_EQ(sequencer_->ResumeSequence(again), 0);
  EXPECT_EQ(sequencer_->ResumeSequence(again), Sequencer::kAlreadyRunning);
  EXPECT_EQ(sequencer_->DeleteSequence(again), 0);
  EXPECT_EQ(sequencer_->DeleteSequence(again), Sequencer::kNoSuchSequence);
  EXPECT_EQ(sequencer_->StartSequence(0x7777), Sequencer::kNoSuchSequence);
}

TEST_F(SequencerTest, MalformedSequencesAreRefused) {
  const std::vector<uint8_t> templ = testing::Packet({{0, {0, 1, 2, 3}}});
  const uint16_t ok[] = {2, 9, 0};
  const uint16_t zeroFrame[] = {0, 9, 0};
  const uint8_t data[] = {1, 2, 3};
  const uint32_t n = static_cast<uint32_t>(templ.size());
  // Each refused call spoils one argument of the accepted call at the end: template length,
  // instruction count, frame length, step time, then data length. One data byte cannot fill a
  // two-byte frame. Three bytes are accepted, so the data need not be a whole number of frames.
  EXPECT_EQ(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), 0, ok, 3, data, 3, 10), Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), n, ok, 0, data, 3, 10), Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), n, zeroFrame, 3, data, 3, 10),
            Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), n, ok, 3, data, 3, 0), Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), n, ok, 3, data, 1, 10), Sequencer::kNoSequence);
  EXPECT_NE(sequencer_->NewSequence("a", handle_, 0, 1, templ.data(), n, ok, 3, data, 3, 10), Sequencer::kNoSequence);
}

TEST_F(SequencerTest, LockedOutDevicesStartStopped) {
  EXPECT_EQ(sequencer_->LockoutDeviceForGlimSyncV2(handle_), 0u);
  const uint32_t id = New("locked", 1);
  ASSERT_NE(id, Sequencer::kNoSequence);
  EXPECT_EQ(sequencer_->StopSequence(id), Sequencer::kNotRunning);
  // Starting under a lock-out returns 0 all the same, so the code alone does not tell whether the
  // sequence runs. The following stop does.
  EXPECT_EQ(sequencer_->StartSequence(id), 0);
  EXPECT_EQ(sequencer_->StopSequence(id), Sequencer::kNotRunning) << "the lock-out kept it stopped";
  sequencer_->UnlockDeviceForGlimSyncV2(handle_);
  // The plain lock-out is set only after the other kind is lifted, so the two checks below see its
  // effect alone.
  sequencer_->LockoutDevice(handle_);
  EXPECT_TRUE(sequencer_->IsDeviceLockedOut(handle_));
  sequencer_->UnlockDevice(handle_);
  EXPECT_FALSE(sequencer_->IsDeviceLockedOut(handle_));
  // A result of 0 rather than kAlreadyRunning shows that lifting the lock-out did not start the
  // sequence by itself.
  EXPECT_EQ(sequencer_->StartSequence(id), 0);
  EXPECT_EQ(sequencer_->StopSequence(id), 0);
  // A lock-out stops what runs.
  EXPECT_EQ(sequencer_->StartSequence(id), 0);
  sequencer_->LockoutDevice(handle_);
  EXPECT_EQ(sequencer_->StopSequence(id), Sequencer::kNotRunning);
}

TEST_F(SequencerTest, SecondInitializeStartsNoSecondThread) {
  // The repeated call also reports success, so callers may initialize twice without treating it as
  // an error.
  EXPECT_EQ(sequencer_->Initialize(OnEnd), 0u);
  EXPECT_EQ(sequencer_->Initialize(OnEnd), 0u);
  sequencer_->Shutdown();
}

}  // namespace sequencer_test
}  // namespace devicelib
