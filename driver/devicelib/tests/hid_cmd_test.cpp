// Library type 0: report transfers with their retries and pauses, pause and configure commands,
// the one-wire bridges and their rounds.
#include <gtest/gtest.h>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/tests/test_support.h"

namespace devicelib {
namespace hid_cmd_test {

using testing::Packet;
using testing::SimLib;
using testing::U32;

const char* kDevices = R"({"devices": [
  {"id": "dev", "vendorId": 16, "productId": 32, "featureReportSize": 9, "usages": [[1, 2]],
   "script": [
     {"on": "output", "match": "00ee", "fail": true},
     {"on": "output", "match": "00ab", "echo": true},
     {"on": "feature", "match": "00dd", "fail": true},
     {"on": "feature", "echo": true},
     {"on": "get-feature", "match": "09", "fail": true}
   ]},
  {"id": "cnxt", "vendorId": 17, "productId": 33, "reportIds": true, "inputReportSize": 35, "usages": [[1, 2]],
   "script": [
     {"on": "output", "match": "06 81 43 01 23", "sequence": ["07 01", "07 01", "07 00"]},
     {"on": "output", "match": "06 88 43 01 20", "reply": "07 11 22 33 44 55 66 77 88"}
   ]},
  {"id": "busy", "vendorId": 18, "productId": 34, "reportIds": true, "inputReportSize": 35, "usages": [[1, 2]],
   "script": [{"on": "output", "match": "06 81 43 01 23", "reply": "07 01"}]},
  {"id": "kvbridge", "vendorId": 19, "productId": 35, "inputReportSize": 64, "usages": [[1, 2]],
   "script": [{"on": "output", "match": "00 62", "reply": "00 00 00"}]}
]})";

class HIDCommandTest : public SimLib {
 protected:
  void SetUp() override {
    Start(kDevices);
    dev_ = HandleOf(16, 32);
    for (uint32_t pid : {32u, 33u, 34u, 35u}) Configure(HandleOf(16 + pid - 32, pid), 0, 30);
    clock_.Clear();
  }
  // Runs one chunk; the payload is updated with what the handler wrote back.
  uint32_t Run(uint32_t handle, uint32_t id, std::vector<uint8_t>& payload) {
    auto p = Packet({{id, payload}});
    const uint32_t r = frame_->SendCommand(handle, DEVICELIB_TYPE_HID, p.data(), static_cast<uint32_t>(p.size()));
    std::copy_n(p.begin() + 8, payload.size(), payload.begin());
    return r;
  }
  uint32_t Run(uint32_t handle, uint32_t id, std::vector<uint8_t>&& payload) { return Run(handle, id, payload); }
  std::vector<int64_t> Pauses() {
    std::vector<int64_t> out;
    for (auto ms : clock_.SleepsMs()) {
      if (ms > 0) out.push_back(ms);
    }
    return out;
  }
  uint32_t dev_ = 0;
};

TEST_F(HIDCommandTest, FeatureReadWritesThenReadsBackIntoThePayload) {
  std::vector<uint8_t> p = {0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(Run(dev_, 0x80000001, p), 0u);
  EXPECT_EQ(p, (std::vector<uint8_t>{0x00, 1, 2, 3, 4, 5, 6, 7, 8}));
  auto t = Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].type, "feature");
  EXPECT_EQ(t[0].hex, "000102030405060708");
  EXPECT_EQ(t[1].type, "get-feature");
}

TEST_F(HIDCommandTest, IoReadIsOneAtomicWriteThenWait) {
  std::vector<uint8_t> p = {0x00, 0xAB, 0x01};
  ASSERT_EQ(Run(dev_, 0x80000000, p), 0u);
  EXPECT_EQ(p, (std::vector<uint8_t>{0x00, 0xAB, 0x01}));
  EXPECT_EQ(Trace().size(), 1u);
  // No answer: five atomic tries (each a write and a 30 ms wait) with 100 ms between them.
  std::vector<uint8_t> q = {0x00, 0x01};
  EXPECT_EQ(Run(dev_, 0x80000000, q), HLER_READTIMEDOUT);
  EXPECT_EQ(Trace().size(), 6u);
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{100, 100, 100, 100}));
}

TEST_F(HIDCommandTest, ReadOnlyCommandSendsNothingAndItsReadOnlyReads) {
  std::vector<uint8_t> p = {0x00, 0};
  EXPECT_EQ(Run(dev_, 3, p), 0u);
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(Run(dev_, 0x80000003, p), HLER_READTIMEDOUT);  // nothing arrives: five reads
  EXPECT_TRUE(Trace().empty());
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{250, 250, 250, 250, 250}));
}

TEST_F(HIDCommandTest, FailedWritesAreTriedFiveTimesWith250msPauses) {
  EXPECT_EQ(Run(dev_, 0, {0x00, 0xEE}), HLER_WRITEFAILED);
  EXPECT_EQ(Trace().size(), 5u);
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{250, 250, 250, 250, 250}));
  // A read transfer whose writes fail never reaches the read.
  clock_.Clear();
  EXPECT_EQ(Run(dev_, 0x80000002, {0x00, 0xEE}), HLER_WRITEFAILED);
  EXPECT_EQ(Trace().size(), 10u);
  // A feature write that fails, likewise.
  EXPECT_EQ(Run(dev_, 1, {0x00, 0xDD}), HLER_WRITEFAILED);
  EXPECT_EQ(Trace().size(), 15u);
}

TEST_F(HIDCommandTest, NoFailCommandIgnoresARefusedWrite) {
  EXPECT_EQ(Run(dev_, 11, {0x00, 0xEE}), 0u);
  EXPECT_EQ(Trace().size(), 1u);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(HIDCommandTest, FeatureReadFailuresAreRetried) {
  std::vector<uint8_t> p = {0x09, 0};
  EXPECT_EQ(Run(dev_, 0x80000007, p), HLER_READFAILED);
  EXPECT_EQ(Trace().size(), 5u);  // five get-feature requests, no write
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{250, 250, 250, 250, 250}));
}

TEST_F(HIDCommandTest, PausesConfigurationAndUnknownIds) {
  EXPECT_EQ(Run(dev_, 4, U32(60000)), DLEC_INVALIDARG);
  EXPECT_EQ(Run(dev_, 4, U32(0)), 0u);
  EXPECT_TRUE(Pauses().empty());
  EXPECT_EQ(Run(dev_, 4, U32(59999)), 0u);
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{59999}));
  EXPECT_EQ(Run(dev_, 4, {1, 0}), DLEC_BADSIZE);

  std::vector<uint8_t> config;
  for (uint32_t w : {7u, 3u, 900u}) {
    auto b = U32(w);
    config.insert(config.end(), b.begin(), b.end());
  }
  std::vector<uint8_t> eleven(config.begin(), config.end() - 1);
  EXPECT_EQ(Run(dev_, 5, eleven), DLEC_BADSIZE);
  EXPECT_EQ(Run(dev_, 5, config), 0u);
  auto c = hid_->GetDeviceByHandle(dev_)->Config();
  EXPECT_EQ(c.minCmdGapMs, 7u);
  EXPECT_EQ(c.readTimeoutMs, 900u);
  EXPECT_EQ(Run(99999, 5, config), 0u);  // configure never fails after its length check

  EXPECT_EQ(Run(dev_, 6, {}), 0u);  // restart: not done here, still 0
  EXPECT_EQ(Run(dev_, 17, {0}), DLEC_INVALIDARG);
  EXPECT_EQ(Run(dev_, 0x80000011, {0}), DLEC_INVALIDARG);
  EXPECT_EQ(Run(99999, 0, {0, 1}), HLER_ERROR);
  clock_.Clear();
  EXPECT_EQ(Run(dev_, 0, {}), DLEC_BADSIZE);  // no report id byte: refused at once
  EXPECT_EQ(Run(dev_, 0x80000000, {}), DLEC_BADSIZE);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(HIDCommandTest, OneWireWriteWaitsWhileTheBridgeIsBusy) {
  const uint32_t h = HandleOf(17, 33);
  std::vector<uint8_t> p = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(Run(h, 8, p), 0u);  // busy, busy, then done
  auto t = Trace();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].hex, "068a420020" "0102030405060708090a" + std::string(48, '0'));
  EXPECT_EQ(t[1].hex, "0681430123" + std::string(68, '0'));
  EXPECT_EQ(Pauses(), (std::vector<int64_t>{10, 250, 10, 250, 10}));
}

TEST_F(HIDCommandTest, OneWireWriteGivesUpAfterSixBusyRounds) {
  const uint32_t h = HandleOf(18, 34);
  EXPECT_EQ(Run(h, 8, {1, 2}), DLEC_ONEWIREFAIL);
  EXPECT_EQ(Trace().size(), 12u);
  std::vector<int64_t> want;
  for (int i = 0; i < 6; ++i) want.insert(want.end(), {10, 250});
  EXPECT_EQ(Pauses(), want);
  // A shorter payload is sent zero-filled; a longer one is refused.
  EXPECT_EQ(Trace()[0].hex.substr(0, 16), "068a420020010200");
  EXPECT_EQ(Run(h, 8, std::vector<uint8_t>(11, 0)), DLEC_BADSIZE);
}

TEST_F(HIDCommandTest, OneWireReadFetchesEightBytesAfterTheAddress) {
  const uint32_t h = HandleOf(17, 33);
  std::vector<uint8_t> p = {0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Run(h, 9, p), 0u);
  EXPECT_EQ(p, (std::vector<uint8_t>{0x92, 0x34, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  auto t = Trace();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0].hex.substr(0, 14), "06824200209234");
  EXPECT_EQ(t[1].hex.substr(0, 10), "0688430120");
  // The answer goes only as far as the payload reaches; without an address the read is refused.
  std::vector<uint8_t> four = {0x12, 0x34, 0, 0};
  EXPECT_EQ(Run(h, 9, four), 0u);
  EXPECT_EQ(Run(h, 9, std::vector<uint8_t>{0x12}), DLEC_BADSIZE);
  EXPECT_EQ(Run(h, 9, std::vector<uint8_t>(11, 0)), DLEC_BADSIZE);
}

TEST_F(HIDCommandTest, OwnBridgeWriteUsesReportIdZero) {
  const uint32_t h = HandleOf(19, 35);
  ASSERT_EQ(Run(h, 12, {0xA1, 0xA2}), 0u);
  auto t = Trace();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].hex, "0060a1a2" + std::string(122, '0'));
  EXPECT_EQ(t[1].hex, "0062" + std::string(126, '0'));
  EXPECT_EQ(Run(h, 12, std::vector<uint8_t>(11, 0)), DLEC_BADSIZE);
}

TEST_F(HIDCommandTest, BridgeWithoutAnswerReportsTheReadFailure) {
  // The status request goes out but nothing answers it: the wait's code ends the command.
  EXPECT_EQ(Run(dev_, 8, {1}), HLER_READTIMEDOUT);
  EXPECT_EQ(Run(dev_, 12, {1}), HLER_READTIMEDOUT);
}

}  // namespace hid_cmd_test
}  // namespace devicelib
