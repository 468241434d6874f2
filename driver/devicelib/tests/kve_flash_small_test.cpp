// The controller, microphone and C-Media procedures over simulated devices: every report they
// send, byte for byte from the trace, their progress and their answers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/devicelib/tests/flash_fixture.h"

namespace kve_flash_small_test {

using devicelib::testing::FlashTestBase;

// A 65-byte report (byte 0 the report id 0) with the given bytes set, in hex.
std::string Report65(const std::map<size_t, uint8_t>& bytes, const std::vector<uint8_t>& tail = {}, size_t at = 0) {
  std::vector<uint8_t> r(65, 0);
  for (auto [i, v] : bytes) r[i] = v;
  std::copy(tail.begin(), tail.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
  return platform::hid::ToHex(r);
}

// KVFWUpdateInfo.
std::vector<uint8_t> Info(uint32_t appPid, uint32_t bootPid, const std::string& path) {
  std::vector<uint8_t> p(8 + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(p.data(), appPid);
  devicelib::StoreU32(p.data() + 4, bootPid);
  std::copy(path.begin(), path.end(), p.begin() + 8);
  return p;
}

// An application that re-enumerates as its bootloader on `enter` and back on `leave`.
std::string TwinDevices(uint32_t appPid, uint32_t bootPid, const std::string& enter, const std::string& leave,
                        const std::string& bootRules, bool startInBootloader = false) {
  const std::string vid = std::to_string(devicelib::kMakerVendorId);
  auto device = [&](const char* id, uint32_t pid, bool connected, const std::string& rules) {
    return R"({"id": ")" + std::string(id) + R"(", "vendorId": )" + vid + R"(, "productId": )" + std::to_string(pid) +
           R"(, "usages": [["0xFFC0", 1]], "inputReportSize": 65, "outputReportSize": 65, "connected": )" +
           (connected ? "true" : "false") + R"(, "script": [)" + rules + "]}";
  };
  return R"({"devices": [)" +
         device("app", appPid, !startInBootloader,
                R"({"on": "output", "match": ")" + enter + R"(", "unplug": ["app"], "plug": ["boot"]})") +
         ", " +
         device("boot", bootPid, startInBootloader,
                bootRules + R"(, {"on": "output", "match": ")" + leave + R"(", "unplug": ["boot"], "plug": ["app"]})") +
         "]}";
}

class KVEFlashSmallTest : public FlashTestBase {
 protected:
  std::vector<std::string> Sent(const std::string& device) {
    std::vector<std::string> out;
    for (const auto& [type, hex] : TraceOf(device))
      if (type == "output") out.push_back(hex);
    return out;
  }
};

constexpr uint32_t kWexley = 0x3300, kWexleyBoot = 0x3301;

std::string WexleyDevices(const std::string& checkAnswer, bool startInBootloader = false) {
  return TwinDevices(kWexley, kWexleyBoot, "00 02 08", "00 a6 aa 55",
                     R"({"on": "output", "match": "00 a5", "reply": ")" + checkAnswer + R"("})", startInBootloader);
}

TEST_F(KVEFlashSmallTest, WexleyPlusSendsIndexedChunksAndTheByteSum) {
  StartSim(WexleyDevices("00 a5 aa 55 01"));
  EXPECT_EQ(Send(*HandleOf(kWexley), 32, Info(kWexley, kWexleyBoot, File({0x01, 0x02, 0x03}))), 0u);
  EXPECT_EQ(Sent("app"), (std::vector<std::string>{Report65({{1, 0x02}, {2, 0x08}})}));
  EXPECT_EQ(Sent("boot"), (std::vector<std::string>{
                              Report65({{1, 0xA1}, {2, 0xAA}, {3, 0x55}, {10, 0x02}, {14, 0x02}}),
                              Report65({{1, 0xA3}, {2, 0}, {3, 0}}, {0x01, 0x02, 0x03}, 4),
                              Report65({{1, 0xA5}, {2, 0xAA}, {3, 0x55}, {4, 6}}),
                              Report65({{1, 0xA6}, {2, 0xAA}, {3, 0x55}}),
                          }));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{100}));
  EXPECT_EQ(SleepsOf(1500).size(), 1u);
  EXPECT_TRUE(HandleOf(kWexley).has_value());
}

TEST_F(KVEFlashSmallTest, WexleyPlusCountsChunksFromZero) {
  StartSim(WexleyDevices("00 a5 aa 55 01"));
  const auto image = Image(65, 0xF0);
  EXPECT_EQ(Send(*HandleOf(kWexley), 32, Info(kWexley, kWexleyBoot, File(image))), 0u);
  const auto boot = Sent("boot");
  ASSERT_EQ(boot.size(), 6u);  // start, three chunks, check, finish
  auto part = [&](size_t from, size_t n) { return std::vector<uint8_t>(image.begin() + from, image.begin() + from + n); };
  EXPECT_EQ(boot[1], Report65({{1, 0xA3}}, part(0, 32), 4));
  EXPECT_EQ(boot[2], Report65({{1, 0xA3}, {2, 1}}, part(32, 32), 4));
  EXPECT_EQ(boot[3], Report65({{1, 0xA3}, {2, 2}}, part(64, 1), 4));
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  EXPECT_EQ(boot[4], Report65({{1, 0xA5}, {2, 0xAA}, {3, 0x55}, {4, uint8_t(sum)}, {5, uint8_t(sum >> 8)}}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{49, 98, 100}));
}

TEST_F(KVEFlashSmallTest, WexleyPlusAnswers) {
  struct Case {
    const char* name;
    std::string check;
    bool inBootloader;
    bool file;
    uint32_t raw;
    std::vector<std::string> lastReports;  // the bootloader's last reports
  };
  const std::string abandon = Report65({{1, 0x01}, {2, 0xAA}, {3, 0x55}});
  const Case cases[] = {
      {"already in the bootloader: no enter report", "00 a5 aa 55 01", true, true, 0,
       {Report65({{1, 0xA6}, {2, 0xAA}, {3, 0x55}})}},
      {"a check answer other than A5 AA 55 01", "00 a5 aa 55 00", false, true, 0x0BADDA7A,
       {Report65({{1, 0xA5}, {2, 0xAA}, {3, 0x55}, {4, 3}})}},
      {"no file: the abandon report", "00 a5 aa 55 01", false, false, 0x09E9FA11, {abandon}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim(WexleyDevices(c.check, c.inBootloader));
    const std::string path = c.file ? File({0x01, 0x02}) : devicelib::testing::TempPath("missing.bin");
    (void)Send(*HandleOf(c.inBootloader ? kWexleyBoot : kWexley), 32, Info(kWexley, kWexleyBoot, path));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(Sent("app").empty(), c.inBootloader);
    const auto boot = Sent("boot");
    ASSERT_GE(boot.size(), c.lastReports.size());
    EXPECT_EQ(std::vector<std::string>(boot.end() - static_cast<std::ptrdiff_t>(c.lastReports.size()), boot.end()),
              c.lastReports);
    TearDown();
  }
}

constexpr uint32_t kVocane = 0x3400, kVocaneBoot = 0x3401;

TEST_F(KVEFlashSmallTest, VocaneSendsFullChunksAndAlwaysResets) {
  struct Case {
    const char* name;
    std::string check;
    int failChunk;  // the chunk (from 0) whose report the microphone refuses; -1 none
    uint32_t raw;
    size_t chunks;  // chunk reports taken
    bool checked;
  };
  const Case cases[] = {
      {"two full chunks and a good check", "00 ad 00", -1, 0, 2, true},
      {"a check answer reporting a failure", "00 ad 01", -1, DLEC_FWFLASHFAILED, 2, true},
      {"a failed second chunk still resets", "00 ad 00", 1, 0xCA11FA11, 1, false},
  };
  const auto image = Image(124, 0x10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim(TwinDevices(kVocane, kVocaneBoot, "00 02", "00 01",
                         R"({"on": "output", "match": "00 ad", "reply": ")" + c.check + R"("})"));
    int chunk = 0;
    sim_->SetResponder("boot", [&](const platform::hid::SimRequest& q) {
      platform::hid::SimAnswer a;
      if (q.kind == platform::hid::SimRequest::Kind::Output && q.report[1] == 0xAC && chunk++ >= c.failChunk &&
          c.failChunk >= 0) {
        a.handled = true;
        a.fail = true;
      }
      return a;
    });
    (void)Send(*HandleOf(kVocane), 38, Info(kVocane, kVocaneBoot, File(image)));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(Sent("app"), (std::vector<std::string>{Report65({{1, 0x02}})}));
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.chunks; ++i)
      expected.push_back(Report65({{1, 0xAC}}, std::vector<uint8_t>(image.begin() + 62 * i, image.begin() + 62 * (i + 1)), 2));
    if (c.failChunk >= 0) {
      const auto refused = Report65({{1, 0xAC}}, std::vector<uint8_t>(image.begin() + 62, image.end()), 2);
      for (int i = 0; i < 6; ++i) expected.push_back(refused);  // the write and its five retries
    }
    if (c.checked) expected.push_back(Report65({{1, 0xAD}}));
    expected.push_back(Report65({{1, 0x01}}));
    EXPECT_EQ(Sent("boot"), expected);
    EXPECT_EQ(Progress(), (c.failChunk == 1 ? std::vector<uint32_t>{50} : std::vector<uint32_t>{50, 100}));
    TearDown();
  }
}

// The C-Media chip takes 16-byte reports with report id 1 on its own interface.
std::string CMediaDevice(const std::string& rules = "") {
  return R"({"devices": [{"id": "cm", "vendorId": "0x0d8c", "productId": "0x0012", "usages": [["0xFF00", 1]],
     "reportIds": true, "outputReportSize": 16, "script": [)" + rules + "]}]}";
}

TEST_F(KVEFlashSmallTest, CMediaWritesFourReportsPerEightBytes) {
  StartSim(CMediaDevice());
  const auto handle = Hid().FindDeviceHandle(0x0d8c, 0x0012, 1, 0xFF00);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(Send(*handle, 24, Info(0, 0, File(Image(20)))), 0u);
  // Image bytes 0x30 to 0x43; bytes 10 to 14 keep what the latest step 3 put there.
  EXPECT_EQ(Sent("cm"), (std::vector<std::string>{
                            "01000000009401400000000000000000",
                            "01000000008003a20000000000000000",
                            "01000000008308303132333435363700",
                            "0100000000930308b801333435363700",
                            "0100000000940140b801333435363700",
                            "01000000008003a20800333435363700",
                            "0100000000830838393a3b3c3d3e3f00",
                            "0100000000930308b8013b3c3d3e3f00",
                            "0100000000940140b8013b3c3d3e3f00",
                            "01000000008003a210003b3c3d3e3f00",
                            "01000000008304404142433c3d3e3f00",
                            "0100000000930304b801433c3d3e3f00",
                        }));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{0, 33, 66}));
}

TEST_F(KVEFlashSmallTest, CMediaAnswers) {
  struct Case {
    const char* name;
    std::string rules;
    size_t fileBytes;  // 0: an empty file
    uint32_t answer;
    uint32_t raw;
    size_t reports;
  };
  const Case cases[] = {
      {"an empty file writes nothing", "", 0, 0, 0, 0},
      {"a refused step ends the update at once", R"({"on": "output", "match": "01 00 00 00 00 83", "fail": true})", 20,
       DLEC_FWFLASHFAILED, 0xCA11FA11, 2 + 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim(CMediaDevice(c.rules));
    const auto handle = Hid().FindDeviceHandle(0x0d8c, 0x0012, 1, 0xFF00);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(Send(*handle, 24, Info(0, 0, File(Image(c.fileBytes)))), c.answer);
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(Sent("cm").size(), c.reports);
    TearDown();
  }
  StartSim(CMediaDevice());
  const auto handle = Hid().FindDeviceHandle(0x0d8c, 0x0012, 1, 0xFF00);
  EXPECT_EQ(Send(*handle, 24, Info(0, 0, devicelib::testing::TempPath("missing.bin"))), DLEC_BADFILE);
  EXPECT_TRUE(Sent("cm").empty());
}

}  // namespace kve_flash_small_test
