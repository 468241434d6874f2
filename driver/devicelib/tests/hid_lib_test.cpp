// The HID layer over simulated devices: records and handles, connection reports, report
// operations with their report types, pacing, time-outs, removal and the command interface.
#include "driver/devicelib/hid_lib.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "driver/devicelib/tests/test_support.h"

namespace devicelib {
namespace hid_lib_test {

using testing::CallbackLog;
using testing::SimLib;
using testing::TraceTypes;

CallbackLog connections, listened, cmdEvents;

void OnConnection(DeviceInfo* d, void* data) { connections.Add(d, data, data ? 4 : 0); }
void OnConnectionOther(DeviceInfo* d, void* data) { connections.Add(d, data, data ? 4 : 0); }
void OnListened(DeviceInfo* d, void* data) { listened.Add(d, data, 0); }
void OnCmd(DeviceInfo* d, void* data) {
  auto* e = static_cast<CommandInterfaceEvent*>(data);
  cmdEvents.Add(d, e->data, e->length);
}

uint32_t Flag(const CallbackLog::Call& c) { return c.data.size() == 4 ? LoadU32(c.data.data()) : 99; }

std::u16string Name(const DeviceInfo& d) {
  std::u16string s;
  for (int i = 0; i < 128 && d.product_name[i]; ++i) s.push_back(static_cast<char16_t>(d.product_name[i]));
  return s;
}

const char* kDevices = R"({"devices": [
  {"id": "combo", "vendorId": 4369, "productId": 8738, "interfaceNumber": 3, "version": 261,
   "product": "Combo \u00c9", "inputReportSize": 8, "outputReportSize": 8, "featureReportSize": 16,
   "usages": [[1, 6], [12, 1], ["0xFF00", 1]],
   "script": [{"on": "output", "match": "00ee", "fail": true},
              {"on": "output", "echo": true},
              {"on": "feature", "echo": true}]},
  {"id": "vkbd", "vendorId": "0x4B56", "productId": 0, "usages": [[1, 6]]},
  {"id": "nousage", "vendorId": 1, "productId": 1},
  {"id": "twinA", "vendorId": 2, "productId": 2, "usages": [[1, 2]], "connected": false},
  {"id": "twinB", "vendorId": 2, "productId": 2, "usages": [[1, 2]], "connected": false},
  {"id": "cmd", "vendorId": "0x4B56", "productId": 4096, "locationId": 77, "reportIds": true,
   "usages": [["0xFFC0", 1]]},
  {"id": "cmd-other-interface", "vendorId": "0x4B56", "productId": 4096, "locationId": 77, "interfaceNumber": 1,
   "usages": [[1, 2]]}
]})";

class HIDLibTest : public SimLib {
 protected:
  void SetUp() override {
    connections.Clear();
    listened.Clear();
    cmdEvents.Clear();
    Start(kDevices);
    combo_ = HandleOf(4369, 8738, 6, 1);
  }
  void TearDown() override {
    hid_->SetCmdInterfaceCallback(nullptr);
    SimLib::TearDown();
  }
  uint32_t combo_ = 0;
};

TEST_F(HIDLibTest, OneRecordPerUsagePairWithConsecutiveHandlesAndFilledFields) {
  DeviceInfo* list = hid_->GetDevices();
  std::vector<DeviceInfo> combo;
  for (DeviceInfo* d = list; d; d = d->next) {
    EXPECT_FALSE(d->vid == kMakerVendorId && d->pid == 0) << "virtual keyboard listed";
    EXPECT_NE(d->vid, 1u) << "interface without usages listed";
    if (d->vid == 4369) combo.push_back(*d);
  }
  hid_->FreeDevices(list);
  ASSERT_EQ(combo.size(), 3u);
  EXPECT_EQ(combo[1].handle, combo[0].handle + 1);
  EXPECT_EQ(combo[2].handle, combo[0].handle + 2);
  EXPECT_EQ(combo[0].usagePage, 1u);
  EXPECT_EQ(combo[0].usage, 6u);
  EXPECT_EQ(combo[1].usagePage, 12u);
  EXPECT_EQ(combo[2].usagePage, 0xFF00u);
  for (const auto& d : combo) {
    EXPECT_EQ(Name(d), u"Combo \u00c9");
    EXPECT_EQ(d.interfaceNumber, 3u);
    EXPECT_EQ(d.versionNumber, 261u);
    EXPECT_EQ(d.inputReportSize, 8u);
    EXPECT_EQ(d.outputReportSize, 8u);
    EXPECT_EQ(d.featureReportSize, 16u);
    // Every byte after the name's zero unit is zero.
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.product_name);
    for (size_t i = 2 * Name(d).size(); i < sizeof d.product_name; ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
}

TEST_F(HIDLibTest, ProductNamesStopAt127Units) {
  platform::hid::DeviceProperties p;
  p.product = std::u16string(300, u'x');
  p.usagePairs = {{1, 2}};
  DeviceInfo d;
  FillDeviceInfo(d, p, 0, 9);
  EXPECT_EQ(Name(d).size(), 127u);
  EXPECT_EQ(d.product_name[127], 0);
}

TEST_F(HIDLibTest, RegistrationReplaysOnceThenFiresAllListenedOnce) {
  hid_->RegisterAllListenedCallback(OnListened);
  hid_->RegisterConnectionCallback(OnConnection);
  hid_->RegisterConnectionCallback(OnConnection);  // already registered: no second replay
  auto calls = connections.Calls();
  DeviceInfo* list = hid_->GetDevices();
  size_t n = 0;
  for (DeviceInfo* d = list; d; d = d->next, ++n) {
    ASSERT_LT(n, calls.size());
    EXPECT_EQ(calls[n].device.handle, d->handle);
    EXPECT_EQ(Flag(calls[n]), 1u);
  }
  hid_->FreeDevices(list);
  EXPECT_EQ(calls.size(), n);
  auto l = listened.Calls();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_FALSE(l[0].hasDevice);
  EXPECT_TRUE(l[0].data.empty());
}

TEST_F(HIDLibTest, RegistrationWithNoDevicesStillFiresAllListened) {
  HIDLib empty([]() -> base::Result<std::shared_ptr<platform::hid::Backend>> {
    return std::shared_ptr<platform::hid::Backend>(*platform::hid::SimBackend::FromJson(nlohmann::json::object()));
  });
  ASSERT_EQ(empty.Initialize(), 0u);
  EXPECT_EQ(empty.GetDevices(), nullptr);
  empty.RegisterAllListenedCallback(OnListened);
  empty.RegisterConnectionCallback(OnConnection);
  EXPECT_TRUE(connections.Calls().empty());
  EXPECT_EQ(listened.Calls().size(), 1u);
}

TEST_F(HIDLibTest, RemovingOneOfTwoIdenticalDevicesRemovesThatOne) {
  hid_->RegisterConnectionCallback(OnConnection);
  ASSERT_TRUE(sim_->Plug("twinA"));
  ASSERT_TRUE(sim_->Plug("twinB"));
  hid_->WaitIdle();
  auto calls = connections.Calls();
  ASSERT_GE(calls.size(), 2u);
  const uint32_t a = calls[calls.size() - 2].device.handle;
  const uint32_t b = calls.back().device.handle;
  ASSERT_NE(a, b);
  auto recA = hid_->GetDeviceByHandle(a);
  ASSERT_NE(recA, nullptr);
  EXPECT_EQ(recA->BackendId(), *sim_->IdOf("twinA"));

  ASSERT_TRUE(sim_->Unplug("twinB"));
  hid_->WaitIdle();
  calls = connections.Calls();
  EXPECT_EQ(calls.back().device.handle, b);
  EXPECT_EQ(Flag(calls.back()), 0u);
  EXPECT_NE(hid_->GetDeviceByHandle(a), nullptr);
  EXPECT_EQ(hid_->GetDeviceByHandle(b), nullptr);

  // Plugged again, the device gets a new handle; handles are never reused.
  ASSERT_TRUE(sim_->Plug("twinB"));
  hid_->WaitIdle();
  EXPECT_GT(connections.Calls().back().device.handle, b);
  hid_->UnregisterConnectionCallback(OnConnection);
}

TEST_F(HIDLibTest, WritesAndReadsReachTheDeviceAsTheReportTypeSays) {
  std::vector<uint8_t> out = {0x00, 0x01, 0x02};
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 3), 0u);
  std::vector<uint8_t> feature = {0x05, 0xAA};
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDFEATURE, feature.data(), 2), 0u);
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDFEATURE_OUT_INPUT_IN, feature.data(), 2), 0u);
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDOUTPUT_FEATURE_IN, out.data(), 3), 0u);
  std::vector<uint8_t> back = {0x05, 0, 0};
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDFEATURE, back.data(), 3), 0u);
  EXPECT_EQ(back, (std::vector<uint8_t>{0x05, 0xAA, 0x00}));
  std::vector<uint8_t> now = {0x00, 0, 0};
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDIONOW, now.data(), 3), 0u);

  auto t = Trace();
  ASSERT_EQ(TraceTypes(t),
            (std::vector<std::string>{"output", "feature", "feature", "output", "get-feature", "get-input"}));
  EXPECT_EQ(t[0].hex, "000102");
  EXPECT_EQ(t[0].handle, combo_);
  EXPECT_EQ(t[1].hex, "05aa");
}

TEST_F(HIDLibTest, WaitingReadGetsTheLatestInputReport) {
  std::vector<uint8_t> out = {0x00, 0x42, 0x43};
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 3), 0u);  // echoed as an input report
  std::vector<uint8_t> in(10, 0xFF);
  ASSERT_EQ(hid_->Read(combo_, HRT_HIDIO, in.data(), 10), 0u);
  // The input buffer holds one report of the largest input size (8); it is copied from byte 0.
  EXPECT_EQ(in, (std::vector<uint8_t>{0x00, 0x42, 0x43, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
}

TEST_F(HIDLibTest, WaitWithoutInputTimesOutAfterTheConfiguredTime) {
  EXPECT_EQ(hid_->GetDeviceByHandle(combo_)->Config().readTimeoutMs, 500u);
  EXPECT_EQ(hid_->GetDeviceByHandle(combo_)->Config().minCmdGapMs, 1u);
  Configure(combo_, 1, 20);
  std::vector<uint8_t> in(8, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDIO, in.data(), 8), HLER_READTIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// The wait goes through the clock, which may let its time-out pass at once (as the fuzz target's
// does): no real time passes, and a report already there is still read.
TEST_F(HIDLibTest, ReadTimeOutsAreWaitedOnTheClock) {
  class InstantWaits final : public testing::FakeClock {
   public:
    bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>&, std::chrono::nanoseconds d,
                 const std::function<bool()>& ready) override {
      waitsMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
      return ready();
    }
    std::vector<int64_t> waitsMs;
  } clock;
  SetClockForTesting(&clock);
  Configure(combo_, 1, 60000);
  std::vector<uint8_t> in(8, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDIO, in.data(), 8), HLER_READTIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(clock.waitsMs, (std::vector<int64_t>{60000}));
  std::vector<uint8_t> out = {0x00, 0x42};
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), 0u);  // echoed as an input report
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDIO, in.data(), 8), 0u);
  EXPECT_EQ(in[1], 0x42);
  SetClockForTesting(&clock_);
}

TEST_F(HIDLibTest, AtomicWriteReadByReportType) {
  // Type 0: output, then the answer; a stale report from before is dropped first.
  ASSERT_TRUE(sim_->InjectInput("combo", std::vector<uint8_t>{0x00, 0x99}));
  std::vector<uint8_t> io = {0x00, 0x10, 0x20};
  ASSERT_EQ(hid_->AtomicWriteRead(combo_, HRT_HIDIO, io.data(), 3), 0u);
  EXPECT_EQ(io, (std::vector<uint8_t>{0x00, 0x10, 0x20}));

  // Type 8: set feature, then get the feature report of the same id.
  std::vector<uint8_t> f = {0x07, 0x01, 0x02, 0x03};
  ASSERT_EQ(hid_->AtomicWriteRead(combo_, HRT_HIDFEATURE_OUT_FEATURE_IN, f.data(), 4), 0u);
  EXPECT_EQ(f, (std::vector<uint8_t>{0x07, 0x01, 0x02, 0x03}));

  // Type 9: an output report of the full output size (8 bytes after the 0 id byte), zero-filled.
  std::vector<uint8_t> o = {0x00, 0x55};
  ASSERT_EQ(hid_->AtomicWriteRead(combo_, HRT_HIDOUTPUT_FEATURE_IN, o.data(), 2), 0u);

  // Type 2 is not an atomic type: refused without touching the device.
  const size_t before = Trace().size();
  EXPECT_EQ(hid_->AtomicWriteRead(combo_, HRT_HIDIONOW, o.data(), 2), HLER_ERROR);
  auto t = Trace();
  EXPECT_EQ(t.size(), before);
  ASSERT_EQ(TraceTypes(t), (std::vector<std::string>{"output", "feature", "get-feature", "output", "get-feature"}));
  EXPECT_EQ(t[1].hex, "07010203");
  EXPECT_EQ(t[3].hex, "005500000000000000");
}

TEST_F(HIDLibTest, CommandsOnARecordAreAtLeastTheConfiguredGapApart) {
  Configure(combo_, 10, 500);
  std::vector<uint8_t> out = {0x00, 0x01};
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), 0u);
  clock_.Clear();
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), 0u);
  EXPECT_EQ(clock_.SleepsMs(), (std::vector<int64_t>{10}));
  // Time that already passed counts: after 4 ms only 6 remain.
  clock_.Sleep(std::chrono::milliseconds(4));
  clock_.Clear();
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), 0u);
  EXPECT_EQ(clock_.SleepsMs(), (std::vector<int64_t>{6}));
  // A failed command also counts as a command.
  std::vector<uint8_t> bad = {0x00, 0xEE};
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDIO, bad.data(), 2), HLER_WRITEFAILED);
  clock_.Clear();
  ASSERT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), 0u);
  EXPECT_EQ(clock_.SleepsMs(), (std::vector<int64_t>{10}));
}

TEST_F(HIDLibTest, RetryingWriteMakesRetriesPlusOneAttemptsWith100msPauses) {
  Configure(combo_, 0, 500);
  std::vector<uint8_t> bad = {0x00, 0xEE};
  clock_.Clear();
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDIO, bad.data(), 2, 4), HLER_WRITEFAILED);
  EXPECT_EQ(Trace().size(), 5u);
  std::vector<int64_t> pauses;
  for (auto ms : clock_.SleepsMs()) {
    if (ms > 0) pauses.push_back(ms);
  }
  EXPECT_EQ(pauses, (std::vector<int64_t>{100, 100, 100, 100}));
}

TEST_F(HIDLibTest, BadHandlesAndArgumentsAreRefused) {
  std::vector<uint8_t> b = {0, 1};
  DeviceConfig c;
  EXPECT_EQ(hid_->Write(99999, HRT_HIDIO, b.data(), 2), HLER_ERROR);
  EXPECT_EQ(hid_->Read(99999, HRT_HIDIO, b.data(), 2), HLER_ERROR);
  EXPECT_EQ(hid_->ConfigureDevice(99999, &c), HLER_ERROR);
  EXPECT_EQ(hid_->ConfigureDevice(combo_, nullptr), HLER_ERROR);
  EXPECT_EQ(hid_->RestartDevice(combo_), HLER_ERROR);
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDIO, b.data(), 0), HLER_BADBUFSIZE);
  EXPECT_EQ(hid_->Read(combo_, HRT_HIDFEATURE, nullptr, 4), HLER_BADBUFSIZE);
  EXPECT_EQ(hid_->GetDeviceByHandle(combo_)->SetConfig(nullptr), HLER_BADBUFSIZE);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(HIDLibTest, FindDeviceHandleAndIsDeviceConnected) {
  uint32_t h = 0;
  EXPECT_TRUE(hid_->FindDeviceHandle(4369, 8738, 1, 12, &h));
  EXPECT_EQ(h, combo_ + 1);
  EXPECT_EQ(hid_->FindDeviceHandle(static_cast<uint16_t>(kMakerVendorId), 4096, 1, 0xFFC0),
            std::optional<uint32_t>(HandleOf(kMakerVendorId, 4096, 1, 0xFFC0)));
  EXPECT_FALSE(hid_->FindDeviceHandle(4369, 8738, 2, 12).has_value());
  EXPECT_TRUE(hid_->IsDeviceConnected(8738));
  EXPECT_FALSE(hid_->IsDeviceConnected(2));  // the twins are not plugged in
}

TEST_F(HIDLibTest, UnplugDuringAWaitEndsTheWaitAndKeepsTheRecordAlive) {
  Configure(combo_, 1, 10000);
  auto rec = hid_->GetDeviceByHandle(combo_);
  std::vector<uint8_t> in(8, 0);
  auto waiting = std::async(std::launch::async, [&] { return hid_->Read(combo_, HRT_HIDIO, in.data(), 8); });
  // Let the read reach its wait, then pull the device.
  while (!rec->IsOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(sim_->Unplug("combo"));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), HLER_READFAILED);
  hid_->WaitIdle();
  // Gone from the list, yet the record an operation holds is still whole, closed for good.
  EXPECT_EQ(hid_->GetDeviceByHandle(combo_), nullptr);
  EXPECT_TRUE(rec->IsClosing());
  EXPECT_EQ(rec->Info().handle, combo_);
  std::vector<uint8_t> out = {0, 1};
  EXPECT_EQ(rec->SetOutputReport(out.data(), 2), HLER_OPENFAILED);
  EXPECT_EQ(hid_->Write(combo_, HRT_HIDIO, out.data(), 2), HLER_ERROR);
}

TEST_F(HIDLibTest, CommandInterfaceReportsReachTheCallbackWithTheFirstRecordOfTheLocation) {
  hid_->SetCmdInterfaceCallback(OnCmd);
  ASSERT_TRUE(sim_->InjectInput("cmd", std::vector<uint8_t>{0x03, 0xA1, 0xA2}));
  ASSERT_TRUE(sim_->InjectInput("combo", std::vector<uint8_t>{0x00, 0x01}));  // not a command interface
  for (int i = 0; i < 500 && cmdEvents.Calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto calls = cmdEvents.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device.handle, HandleOf(kMakerVendorId, 4096, 1, 0xFFC0));
  EXPECT_EQ(calls[0].data, (std::vector<uint8_t>{0x03, 0x03, 0xA1, 0xA2}));  // id, then the report

  hid_->SetCmdInterfaceCallback(nullptr);
  ASSERT_TRUE(sim_->InjectInput("cmd", std::vector<uint8_t>{0x03, 0xB1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cmdEvents.Calls().size(), 1u);
}

TEST_F(HIDLibTest, ReplacingTheConnectionCallbackKeepsOneRegistration) {
  hid_->RegisterConnectionCallback(OnConnection);
  hid_->RegisterConnectionCallback(OnConnectionOther);
  connections.Clear();
  hid_->UnregisterConnectionCallback(OnConnection);
  ASSERT_TRUE(sim_->Plug("twinA"));
  hid_->WaitIdle();
  EXPECT_EQ(connections.Calls().size(), 1u);
  hid_->UnregisterConnectionCallback(OnConnectionOther);
}

}  // namespace hid_lib_test
}  // namespace devicelib
