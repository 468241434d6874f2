// The generic and QDR bootloader procedures over scripted simulated devices that re-enumerate as
// their bootloader and back: entry, region choice, the data reports byte for byte, progress and
// the answers, read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/devicelib/kve_flash_generic.h"
#include "driver/devicelib/tests/flash_fixture.h"

namespace kve_flash_generic_test {

using devicelib::testing::FlashTestBase;

constexpr uint32_t kAppPid = 0x3100;
constexpr uint32_t kGenericPid = 0xB007;

std::string Hex32(uint32_t v) {
  char out[16];
  std::snprintf(out, sizeof out, "%02x %02x %02x %02x ", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return out;
}

struct Region {
  uint32_t start, capacity, third, identifier, check;
};
Region Valid(uint32_t identifier, uint32_t capacity) { return {0x8000, capacity, 7, identifier, ~identifier}; }

// The generic bootloader's script: the status byte, three region records, and failures on demand.
struct GenericScript {
  bool startInBootloader = false;
  uint8_t status = 0x01;
  std::vector<Region> regions;
  bool failErase = false;
  bool failData = false;
};

std::string GenericDevices(const GenericScript& s) {
  const std::string vid = std::to_string(devicelib::kMakerVendorId);
  std::string records;
  for (const Region& r : s.regions) records += Hex32(r.start) + Hex32(r.capacity) + Hex32(r.third) +
                                               Hex32(r.identifier) + Hex32(r.check);
  std::string doc = R"({"devices": [
    {"id": "app", "vendorId": )" + vid + R"(, "productId": )" + std::to_string(kAppPid) + R"(,
     "usages": [["0xFFC0", 1]], "inputReportSize": 65, "outputReportSize": 65, "featureReportSize": 525,
     "connected": )" + (s.startInBootloader ? "false" : "true") + R"(,
     "script": [{"on": "output", "match": "00 02", "unplug": ["app"], "plug": ["boot"]}]},
    {"id": "boot", "vendorId": )" + vid + R"(, "productId": )" + std::to_string(kGenericPid) + R"(,
     "usages": [["0xFFC0", 1]], "inputReportSize": 65, "outputReportSize": 65, "featureReportSize": 525,
     "connected": )" + (s.startInBootloader ? "true" : "false") + R"(,
     "script": [{"on": "output", "match": "00 22", "reply": "00 )" + platform::hid::ToHex(std::vector<uint8_t>{s.status}) + R"("},
                {"on": "output", "match": "00 51", "reply": "00 51 00 00 00 )" + records + R"("},
                {"on": "output", "match": "00 40", "fail": )" + (s.failErase ? "true" : "false") + R"(},
                {"on": "feature", "match": "00 41", "send": "00 41", "fail": )" + (s.failData ? "true" : "false") + R"(},
                {"on": "output", "match": "00 42", "reply": "00 42"},
                {"on": "output", "match": "00 01", "unplug": ["boot"], "plug": ["app"]}]}]})";
  return doc;
}

// KVFWUpdateGenericInfo.
std::vector<uint8_t> GenericInfo(uint32_t appPid, uint32_t bootPid, const std::string& path, uint32_t region,
                                 uint32_t blockLength) {
  std::vector<uint8_t> p(devicelib::kKVFWUpdateGenericInfoBytes, 0);
  devicelib::StoreU32(p.data(), appPid);
  devicelib::StoreU32(p.data() + 4, bootPid);
  std::copy(path.begin(), path.end(), p.begin() + 8);
  devicelib::StoreU32(p.data() + 264, region);
  devicelib::StoreU32(p.data() + 268, blockLength);
  return p;
}

class KVEFlashGenericTest : public FlashTestBase {
 protected:
  // Each set report as "device:command byte", in order.
  std::vector<std::string> Story() {
    std::vector<std::string> out;
    for (const auto& line : devicelib::testing::ReadTrace(trace_)) {
      if (line.type != "output" && line.type != "feature") continue;
      out.push_back(line.device + ":" + line.hex.substr(2, 2));
    }
    return out;
  }
  std::vector<std::string> DataReports() {
    std::vector<std::string> out;
    for (const auto& [type, hex] : TraceOf("boot"))
      if (type == "feature" && hex.rfind("0041", 0) == 0) out.push_back(hex);
    return out;
  }
};

std::vector<std::string> Repeat(const std::string& token, size_t n) { return std::vector<std::string>(n, token); }
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(KVEFlashGenericTest, TheGenericBootloaderCases) {
  struct Case {
    const char* name;
    GenericScript script;
    size_t fileBytes;     // 0: no file
    uint32_t region;
    uint32_t block;
    uint32_t answer;
    uint32_t raw;         // the procedure's code (0: finished)
    std::vector<std::string> story;
    std::vector<uint32_t> progress;
  };
  const auto enter = std::vector<std::string>{"app:02", "boot:22", "boot:51"};
  const auto finish = std::vector<std::string>{"boot:42", "boot:01"};
  const std::vector<Case> cases = {
      {"already the bootloader: no enter report",
       {.startInBootloader = true, .regions = {Valid(5, 4096), Valid(6, 4096), Valid(7, 4096)}}, 10, 5, 16, 0, 0,
       Join({{"boot:51", "boot:40"}, Repeat("boot:41", 1), finish}), {100}},
      {"a bad complement is skipped; the second record is region 2",
       {.regions = {{0, 4096, 0, 6, 0x1234}, Valid(6, 4096), Valid(6, 4096)}}, 1000, 6, 512, 0, 0,
       Join({enter, {"boot:40"}, Repeat("boot:41", 2), finish}), {51, 100}},
      {"a file as long as the region is taken",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}}, 64, 3, 32, 0, 0,
       Join({enter, {"boot:40"}, Repeat("boot:41", 2), finish}), {50, 100}},
      {"one byte more is refused, and the application still runs",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}}, 65, 1, 32, DLEC_FWFLASHFAILED, DLEC_FWFLASHFAILED,
       Join({enter, {"boot:01"}}), {}},
      {"no region with the identifier",
       {.regions = {Valid(1, 64), Valid(2, 64), {0, 64, 0, 9, 9}}}, 10, 9, 32, DLEC_FWFLASHFAILED, 0x0BADDA7A,
       Join({enter, {"boot:01"}}), {}},
      {"a status other than 1 ends the entry",
       {.status = 0x02, .regions = {Valid(1, 64)}}, 10, 1, 32, DLEC_FWFLASHFAILED, 0xDEADBEEF,
       {"app:02", "boot:22"}, {}},
      {"no file: the application runs again",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}}, 0, 1, 32, DLEC_BADFILE, 0x09E9FA11,
       Join({enter, {"boot:01"}}), {}},
      {"a failed erase leaves the bootloader waiting",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}, .failErase = true}, 10, 1, 32, DLEC_FWFLASHFAILED,
       0xDEADBEEF, Join({enter, Repeat("boot:40", 6)}), {}},
      {"a failed data report ends the blocks; the application runs",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}, .failData = true}, 10, 1, 32, DLEC_FWFLASHFAILED,
       0xCA11FA11, Join({enter, {"boot:40"}, Repeat("boot:41", 6), {"boot:01"}}), {}},
      {"block length 0 touches nothing",
       {.regions = {Valid(1, 64), Valid(2, 64), Valid(3, 64)}}, 10, 1, 0, DLEC_BADFILE, 0x09E9FA11, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim(GenericDevices(c.script));
    const std::string path = c.fileBytes ? File(Image(c.fileBytes)) : devicelib::testing::TempPath("missing.bin");
    const auto handle = HandleOf(c.script.startInBootloader ? kGenericPid : kAppPid);
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(Send(*handle, 22, GenericInfo(0, 0, path, c.region, c.block)), c.answer);
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(Story(), c.story);
    EXPECT_EQ(Progress(), c.progress);
    if (std::string(c.name).find("region 2") != std::string::npos) {
      // The erase and every data report name region 2.
      for (const auto& [type, hex] : TraceOf("boot")) {
        if (hex.rfind("0040", 0) == 0 || hex.rfind("0041", 0) == 0) {
          EXPECT_EQ(hex.substr(6, 2), "02") << hex;
        }
      }
    }
    TearDown();
  }
}

TEST_F(KVEFlashGenericTest, DataReportsCarryTheFullBlockLengthAndAZeroFilledLastBlock) {
  StartSim(GenericDevices({.regions = {Valid(4, 4096), Valid(5, 4096), Valid(6, 4096)}}));
  const auto image = Image(1000, 0x01);
  EXPECT_EQ(Send(*HandleOf(kAppPid), 22, GenericInfo(0, 0, File(image), 4, 512)), 0u);
  const auto reports = DataReports();
  ASSERT_EQ(reports.size(), 2u);
  auto expected = [&](uint32_t offset, size_t count) {
    std::vector<uint8_t> r(525, 0);
    r[1] = 0x41;
    r[3] = 1;  // region number
    devicelib::PutFlashLE(r.data() + 5, offset, 4);
    devicelib::PutFlashLE(r.data() + 9, 512, 4);
    std::copy_n(image.begin() + offset, count, r.begin() + 13);
    return platform::hid::ToHex(r);
  };
  EXPECT_EQ(reports[0], expected(0, 512));
  EXPECT_EQ(reports[1], expected(512, 488));  // 12 zero bytes after the file's last 488
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{51, 100}));
  // Back in the application afterwards, after a 100 ms pause.
  EXPECT_TRUE(HandleOf(kAppPid).has_value());
  EXPECT_FALSE(SleepsOf(100).empty());
}

// The QDR bootloader: its own product id, one region, 'Q' giving the capacity.
std::string QdrDevices(uint32_t capacity, bool eraseAnswered) {
  const std::string vid = std::to_string(devicelib::kMakerVendorId);
  return R"({"devices": [
    {"id": "app", "vendorId": )" + vid + R"(, "productId": "0x3200", "usages": [["0xFFC0", 1]],
     "inputReportSize": 65, "outputReportSize": 64, "featureReportSize": 525,
     "script": [{"on": "output", "match": "00 02", "unplug": ["app", "other"], "plug": ["boot"]}]},
    {"id": "other", "vendorId": )" + vid + R"(, "productId": "0x3200", "usages": [["0xFF00", 2]],
     "inputReportSize": 65, "outputReportSize": 64},
    {"id": "boot", "vendorId": )" + vid + R"(, "productId": "0x3201", "usages": [["0xFFC0", 1]],
     "inputReportSize": 65, "outputReportSize": 65, "featureReportSize": 525, "connected": false,
     "script": [{"on": "output", "match": "00 22", "reply": "00 00"},
                {"on": "output", "match": "00 51", "reply": "00 51 00 00 00 )" + Hex32(capacity) + R"("},
                {"on": "output", "match": "00 40")" + (eraseAnswered ? R"(, "reply": "00 40")" : "") + R"(},
                {"on": "feature", "match": "00 41", "send": "00 41"},
                {"on": "output", "match": "00 01", "unplug": ["boot"], "plug": ["app", "other"]}]}]})";
}

TEST_F(KVEFlashGenericTest, QdrEntersThroughTheApplicationInterfaceWhicheverHandleWasNamed) {
  StartSim(QdrDevices(4096, false));
  const auto other = Hid().FindDeviceHandle(devicelib::kMakerVendorId, 0x3200, 2, 0xFF00);
  ASSERT_TRUE(other.has_value());
  const auto image = Image(100);
  EXPECT_EQ(Send(*other, 23, GenericInfo(0x3200, 0x3201, File(image), 0, 64)), 0u);
  const auto app = TraceOf("app");
  ASSERT_EQ(app.size(), 1u);
  // The enter report is one byte longer than the interface's output report size (64 + 1).
  std::vector<uint8_t> enter(65, 0);
  enter[1] = 0x02;
  enter[3] = 0x10;
  EXPECT_EQ(app[0].second, platform::hid::ToHex(enter));
  EXPECT_TRUE(TraceOf("other").empty());
  std::vector<std::string> boot;
  for (const auto& [type, hex] : TraceOf("boot")) boot.push_back(type + ":" + hex.substr(2, 2) + hex.substr(6, 2));
  // No region number in the erase and the data reports, and no 'B'.
  EXPECT_EQ(boot, (std::vector<std::string>{"output:2200", "output:5100", "output:4000", "feature:4100",
                                            "feature:4100", "output:0100"}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{64, 100}));
}

TEST_F(KVEFlashGenericTest, QdrCapacityAndTheV2EraseAnswer) {
  struct Case {
    const char* name;
    uint32_t command;
    uint32_t capacity;
    bool eraseAnswered;
    uint32_t raw;
    bool ranApplication;
  };
  const Case cases[] = {
      {"a file as long as the capacity", 23, 100, false, 0, true},
      {"one byte more than the capacity", 23, 99, false, DLEC_FWFLASHFAILED, true},
      {"V2 reads the erase answer", 27, 100, true, 0, true},
      {"V2 without an erase answer leaves the bootloader waiting", 27, 100, false, 0xDEADBEEF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartSim(QdrDevices(c.capacity, c.eraseAnswered));
    (void)Send(*HandleOf(0x3200), c.command, GenericInfo(0x3200, 0x3201, File(Image(100)), 0, 64));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    const auto boot = TraceOf("boot");
    ASSERT_FALSE(boot.empty());
    EXPECT_EQ(boot.back().second.substr(0, 4) == "0001", c.ranApplication);
    TearDown();
  }
}

// Every flash record of these families is checked against the payload before a field is read.
TEST(KVEFlashRecords, PayloadsShorterThanTheirRecordAreRefused) {
  devicelib::testing::FakeHid hid;
  devicelib::DeviceLib frame;
  frame.InitializeWith(&hid);
  devicelib::KVECmdLib lib(frame);
  frame.SetLibraryHandler(DEVICELIB_TYPE_KVE, &lib);
  const std::pair<uint32_t, size_t> records[] = {
      {21, 264}, {22, 272}, {23, 272}, {24, 264}, {27, 272}, {31, 266},
      {32, 264}, {37, 271}, {38, 264}, {39, 273}, {40, 275}, {42, 574},
  };
  for (auto [id, size] : records) {
    SCOPED_TRACE(id);
    std::vector<uint8_t> packet(8 + size - 1, 0);
    devicelib::StoreU32(packet.data(), id);
    devicelib::StoreU32(packet.data() + 4, static_cast<uint32_t>(size - 1));
    EXPECT_EQ(frame.SendCommand(1, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size())),
              DLEC_INVALIDARG);
    // A whole record reaches the frame, which looks the handle up: none here.
    packet.push_back(0);
    devicelib::StoreU32(packet.data() + 4, static_cast<uint32_t>(size));
    EXPECT_EQ(frame.SendCommand(1, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size())),
              DLEC_DEVICENOTFOUND);
  }
  frame.SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
}

}  // namespace kve_flash_generic_test
