// The lighting bindings: argument serialisation and error texts, then RealGlimSyncer and
// RealSequencer through libKVEdevice over a simulated device (each case in its own process).
#include "core/device/driver/lighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/device/driver/real_driver.h"
#include "driver/devicelib/kvedevice.h"

namespace core::device::driver {
namespace lighting_test {

namespace fs = std::filesystem;

template <class Pred>
bool WaitUntil(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(LightingBindings, EffectsBuffersAndErrors) {
  auto p = serializeEffectToCParams({{1, 2, 3, 10, false}, {4, 5, 6, 20, true}, {7, 8, 9, 30, false}});
  EXPECT_EQ(p.Stops, (std::vector<std::uint8_t>{1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30}));
  EXPECT_EQ(p.StopsLength, 12);
  EXPECT_EQ(p.StopCount, 3);
  EXPECT_EQ(p.Randomized, std::vector<std::uint8_t>{1});
  EXPECT_EQ(p.RandomizedCount, 1);
  auto plain = serializeEffectToCParams({{1, 2, 3, 10, false}});
  EXPECT_EQ(plain.Randomized, std::vector<std::uint8_t>{0});
  EXPECT_EQ(plain.RandomizedCount, 0);

  MultiWriteBufferWithProtocol two{{{0, {1, 2, 3, 4, 5}}, {6, {7, 8, 9}}}};
  auto block = SerializeWriteBuffers(two);
  ASSERT_EQ(block.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 8), (std::vector<std::uint8_t>{5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 13, block.begin() + 21),
            (std::vector<std::uint8_t>{3, 0, 0, 0, 6, 0, 0, 0}));

  const std::pair<std::int32_t, const char*> codes[] = {
      {-1, "Too many devices"}, {-2, "Write failed"}, {-3, "Sync not running"}, {-4, "Sync already running"},
      {-5, "Bad data"},         {-7, "Unknown error"}, {1, "Unknown error"}};
  EXPECT_TRUE(GetGlimSyncError(0).has_value());
  for (const auto& [code, text] : codes) EXPECT_EQ(GetGlimSyncError(code).error().Text(), text) << code;

  // Refused before the library is called (it is not even started in this process).
  RealGlimSyncer syncer;
  auto st = syncer.AddDevice(1, 0, 0, 10, 0, {}, {}, std::vector<std::uint8_t>(20), 1, false);
  EXPECT_EQ(st.error().Text(), "Zeroed zone write buffer data is invalid");
  EXPECT_EQ(syncer.AddDevice(1, 0, 0, 10, 0, {}, two, std::vector<std::uint8_t>(20), 2, false).error().Text(), "Bad data");
  EXPECT_EQ(syncer.AddDevice(1, 0, 0, 10, 0, {}, two, {}, 0, false).error().Text(), "Bad data");
  EXPECT_EQ(syncer.SetBaseEffect(std::vector<GlimSyncEffectSection>(256, {1, 1, 1, 1, false}), 100, 0, 0, 0, 1, 1)
                .error()
                .Text(),
            "Bad data");
  EXPECT_EQ(syncer.SetBaseEffect({}, 100, 0, 0, 0, 1, 1).error().Text(), "Bad data");
}

class Ends : public SequenceCallbackListenerI {
 public:
  void OnSequenceReachedEnd(std::uint32_t id) override {
    last = id;
    ++count;
  }
  std::atomic<std::uint32_t> last{0};
  std::atomic<int> count{0};
};

class LightingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("lighting_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("KVE_HID_SIM_FILE", (std::string(std::getenv("KV_TEST_DATA")) + "/lighting_devices.json").c_str(), 1);
    ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);
    // The start order of the device runtime: the sequencer, then the syncer, then the library.
    TheRealSequencer()->Initialize(ends);
    ASSERT_TRUE(TheRealGlimSyncer()->Initialize().has_value());
    TheRealDriver()->Initialize();
    for (const auto& d : TheRealDriver()->GetDevices().Devices) handle = d.DeviceHandle;
    ASSERT_NE(handle, 0u);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> Reports() {
    std::ifstream in(dir / "trace.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.rfind('\t') + 1));
    return out;
  }
  // One HID output chunk with a 5-byte report.
  static std::vector<std::uint8_t> Report(std::vector<std::uint8_t> report) {
    // Sized once and filled in place: g++ 12 mistakes an insert into a short vector for an
    // overflow (-Warray-bounds).
    std::vector<std::uint8_t> p((8 + report.size() + 3) / 4 * 4, 0);
    p[4] = static_cast<std::uint8_t>(report.size());
    std::copy(report.begin(), report.end(), p.begin() + 8);
    return p;
  }

  fs::path dir;
  std::shared_ptr<Ends> ends = std::make_shared<Ends>();
  std::uint32_t handle = 0;
};

TEST_F(LightingTest, PlayingSendsTheInitReportThenTheColourAtItsOffsets) {
  auto s = TheRealGlimSyncer();
  const std::vector<GlimSyncEffectSection> teal = {{0x00, 0x80, 0x80, 255, false}};
  ASSERT_TRUE(s->SetBaseEffect(teal, 1000, 0, 0, 0, 1, 1).has_value());
  ASSERT_TRUE(s->SetTriggeredEffect({{0xFF, 0, 0, 255, false}}, 1000, 0, 0, 0, 1, 1).has_value());
  ASSERT_TRUE(s->SetIdleTimeAndEffect(0, {{0, 0, 0xFF, 255, false}}, 1000, 0, 0, 0, 1, 1).has_value());
  MultiWriteBufferWithProtocol init{{{0, Report({0x00, 0x11, 0x22, 0x00, 0x00})}}};
  MultiWriteBufferWithProtocol zones{{{0, Report({0x00, 0x00, 0x00, 0x00, 0x00})}}};
  // One zone: red at payload offset 10, green 11, blue 12 (report bytes 2-4).
  std::vector<std::uint8_t> zone(20, 0);
  zone[4] = 10;
  zone[8] = 11;
  zone[12] = 12;
  ASSERT_TRUE(s->AddDevice(handle, 0, 0, 10, 0, init, zones, zone, 1, false).has_value());
  ASSERT_TRUE(s->Play().has_value());
  ASSERT_TRUE(WaitUntil([&] { return Reports().size() >= 2; }));
  s->Stop();
  auto reports = Reports();
  EXPECT_EQ(reports[0], "0011220000");
  EXPECT_EQ(reports[1], "0000008080");
  EXPECT_EQ(Sequencer_LockoutDeviceForGlimSyncV2(handle), 0) << "the lock-out pair answers 0";
  EXPECT_EQ(TheRealSequencer()->UnlockDeviceForGlimSyncV2(handle), 0);
  EXPECT_TRUE(s->RemoveDevice(handle).has_value());
}

TEST_F(LightingTest, ASequenceEndReachesTheListenerAndAFullSequencerAnswersItsCode) {
  auto seq = TheRealSequencer();
  const auto templ = Report({0x00, 0xEE, 0x00, 0x00, 0x00});
  const std::uint32_t id = seq->NewSequence("once", handle, 0, 1, templ, {1, 9, 0}, {0x42, 0x43}, 100);
  ASSERT_NE(id, SequencerI::kNoSequence);
  ASSERT_TRUE(WaitUntil([&] { return ends->count.load() >= 1; }));
  EXPECT_EQ(ends->last.load(), id);
  // The step that ends the last pass sends nothing: at most the first frame went out (a loaded
  // machine may merge both steps into one, which then ends the pass at once).
  const auto reports = Reports();
  ASSERT_LE(reports.size(), 1u);
  for (const auto& r : reports) EXPECT_EQ(r, "0042000000");

  for (int i = 1; i < 26; ++i) {
    EXPECT_NE(seq->NewSequence("s" + std::to_string(i), handle, 0, 255, templ, {1, 9, 0}, {1, 2}, 1000),
              SequencerI::kNoSequence);
  }
  EXPECT_EQ(seq->NewSequence("full", handle, 0, 255, templ, {1, 9, 0}, {1, 2}, 1000), SequencerI::kNoSequence);
  EXPECT_EQ(seq->StopSequence(0x7777), static_cast<std::uint32_t>(-4));
}

}  // namespace lighting_test
}  // namespace core::device::driver
