// The own-bootloader procedures over a bootloader model on a fake HID layer and a fake clock:
// entry, re-enumeration there and back, geometry checks, the image written, progress, answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/firmware_frame.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/tests/fake_hid.h"
#include "driver/devicelib/tests/test_support.h"

namespace kve_flash_own_test {

using devicelib::testing::FakeHid;
using Op = FakeHid::Op;

constexpr uint32_t kApp = 0x10;
constexpr uint32_t kBoot = 0x20;
constexpr uint32_t kPage = 0xFFC0;

// A device with the maker's bootloader: the enter report replaces the application interface by
// the bootloader's, run-application brings the application back. It records what it was sent.
struct Bootloader {
  Bootloader(FakeHid& h, uint32_t app, uint32_t boot) : hid(h), appPid(app), bootPid(boot) {}
  FakeHid& hid;
  uint32_t appPid;
  uint32_t bootPid;
  uint32_t addressSize = 2;
  uint32_t blockSize = 4;
  uint32_t imageLength = 10;
  uint32_t start = 0x1000;
  bool legacy = false;
  uint16_t checksum = 0;
  uint16_t eraseMs = 0;
  uint16_t pauseMs = 0;
  uint32_t bootOutputSize = 33;
  int failBlockWrite = -1;   // the data report of this block index fails
  int failedAckReads = 0;    // erase acknowledgement reads that fail first
  bool failRun = false;
  bool startInBootloader = false;

  std::vector<std::string> log;
  std::vector<uint8_t> image;
  std::vector<uint32_t> addresses;
  std::vector<uint8_t> enter;
  uint32_t pendingAddress = 0;
  int blocks = 0;

  void Install() {
    if (startInBootloader) hid.Add(kBoot, devicelib::kMakerVendorId, bootPid, 1, kPage, bootOutputSize);
    else hid.Add(kApp, devicelib::kMakerVendorId, appPid, 1, kPage, 33);
    hid.SetResponder([this](Op op, uint32_t handle, uint32_t type, std::span<uint8_t> d) { return Answer(op, handle, type, d); });
  }
  void PutLE(std::span<uint8_t> d, size_t at, uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n && at + i < d.size(); ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t Answer(Op op, uint32_t handle, uint32_t type, std::span<uint8_t> d) {
    const uint8_t cmd = d.size() > 1 ? d[1] : 0;
    if (handle == kApp) {
      if (op == Op::Query && cmd == 0x22) {
        log.push_back("app status");
        return 0;
      }
      if (op == Op::Write && cmd == 0x02) {
        log.push_back("enter");
        enter.assign(d.begin(), d.begin() + 4);
        hid.Remove(kApp);
        hid.Add(kBoot, devicelib::kMakerVendorId, bootPid, 1, kPage, bootOutputSize);
        return 0;
      }
      return 0;
    }
    if (op == Op::Query && cmd == 0x22) {
      log.push_back("status");
      d[1] = 0x10;
      d[2] = 0x01;
      return 0;
    }
    if (op == Op::Query && cmd == 0x21) {
      log.push_back("info");
      if (legacy) {
        PutLE(d, 3, checksum, 2);
        PutLE(d, 5, blockSize, 2);
        PutLE(d, 7, imageLength, 2);
        PutLE(d, 9, start, 2);
        PutLE(d, 11, eraseMs, 2);
        PutLE(d, 13, pauseMs, 2);
      } else {
        PutLE(d, 5, blockSize, addressSize);
        PutLE(d, 5 + addressSize, imageLength, addressSize);
        PutLE(d, 5 + 2 * addressSize, start, addressSize);
      }
      return 0;
    }
    if (op == Op::Write && cmd == 0x23) {
      log.push_back("erase");
      return 0;
    }
    if (op == Op::Write && cmd == 0x24) {
      pendingAddress = d[3] | d[4] << 8;
      return 0;
    }
    if (op == Op::Write && type == 1 && cmd == 0x25) {
      if (blocks == failBlockWrite) {
        log.push_back("block failed");
        return 1;
      }
      ++blocks;
      addresses.push_back(pendingAddress);
      const size_t n = std::min<size_t>(blockSize, imageLength - image.size());
      image.insert(image.end(), d.begin() + 3, d.begin() + 3 + n);
      return 0;
    }
    if (op == Op::Read) {
      if (failedAckReads > 0) {
        --failedAckReads;
        return 1;
      }
      return 0;
    }
    if (op == Op::Write && cmd == 0x01) {
      log.push_back("run");
      if (failRun) return 1;
      hid.Remove(kBoot);
      hid.Add(kApp, devicelib::kMakerVendorId, appPid, 1, kPage, 33);
      return 0;
    }
    return 0;
  }
};

std::mutex progressMutex;
std::vector<uint32_t> progressSeen;
std::vector<std::pair<uint32_t, uint32_t>> statuses;
void OnFirmware(DeviceInfo*, void* data) {
  auto* s = static_cast<DeviceLibFirmwareStatus*>(data);
  std::lock_guard lock(progressMutex);
  statuses.emplace_back(s->status, s->value);
}

class KVEFlashOwnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicelib::SetClockForTesting(&clock_);
    frame_.InitializeWith(&hid_);
    lib_ = std::make_unique<devicelib::KVECmdLib>(frame_);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &OnFirmware);
    std::lock_guard lock(progressMutex);
    progressSeen.clear();
    statuses.clear();
  }
  void TearDown() override {
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    lib_.reset();
    devicelib::SetClockForTesting(nullptr);
  }
  std::string File(const std::vector<uint8_t>& bytes) {
    const std::string path = devicelib::testing::TempPath("image.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x30 + i);
    return v;
  }
  // A KVFWUpdateInfo (or the with-mode record when mode is set).
  static std::vector<uint8_t> Info(uint32_t appPid, uint32_t bootPid, const std::string& path, int mode = -1) {
    std::vector<uint8_t> p(8 + (mode >= 0 ? 1 : 0) + devicelib::kKVEFirmwarePathBytes, 0);
    devicelib::StoreU32(p.data(), appPid);
    devicelib::StoreU32(p.data() + 4, bootPid);
    size_t at = 8;
    if (mode >= 0) p[at++] = static_cast<uint8_t>(mode);
    std::copy(path.begin(), path.end(), p.begin() + at);
    return p;
  }
  uint32_t Send(uint32_t handle, uint32_t id, std::vector<uint8_t> payload) {
    std::vector<uint8_t> packet(8 + payload.size());
    devicelib::StoreU32(packet.data(), id);
    devicelib::StoreU32(packet.data() + 4, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), packet.begin() + 8);
    return frame_.SendCommand(handle, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size()));
  }
  std::vector<uint32_t> Progress() {
    std::lock_guard lock(progressMutex);
    std::vector<uint32_t> out;
    for (auto [s, v] : statuses)
      if (s == FW_PROGRESS) out.push_back(v);
    return out;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Ends() {
    std::lock_guard lock(progressMutex);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (auto p : statuses)
      if (p.first != FW_PROGRESS) out.push_back(p);
    return out;
  }
  std::vector<int64_t> SleepsOf(int64_t ms) {
    std::vector<int64_t> out;
    for (int64_t s : clock_.SleepsMs())
      if (s == ms) out.push_back(s);
    return out;
  }

  devicelib::testing::FakeClock clock_;
  FakeHid hid_;
  devicelib::DeviceLib frame_;
  std::unique_ptr<devicelib::KVECmdLib> lib_;
};

TEST_F(KVEFlashOwnTest, AddressSizeFlashWritesExactlyTheImageAndComesBack) {
  Bootloader bl{hid_, 0x1240, 0x1241};
  bl.Install();
  const auto image = Image(10);
  EXPECT_EQ(Send(kApp, 3, Info(0x1240, 0x1241, File(image))), 0u);
  EXPECT_EQ(bl.enter, (std::vector<uint8_t>{0, 0x02, 0xAA, 0x10}));  // 0x1240 gets 0xAA
  EXPECT_EQ(bl.image, image);
  EXPECT_EQ(bl.addresses, (std::vector<uint32_t>{0x1000, 0x1004, 0x1008}));
  EXPECT_EQ(bl.log, (std::vector<std::string>{"app status", "enter", "status", "info", "erase", "run"}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{40, 80, 100}));
  EXPECT_EQ(Ends(), (std::vector<std::pair<uint32_t, uint32_t>>{{FW_STARTED, 0}, {FW_FINISHED, 0}}));
  EXPECT_EQ(SleepsOf(5000).size(), 1u);  // once the bootloader has appeared
  // Back in the application: the device list holds the application interface again.
  EXPECT_TRUE(hid_.FindDeviceHandle(devicelib::kMakerVendorId, 0x1240, 1, kPage).has_value());
  EXPECT_FALSE(hid_.FindDeviceHandle(devicelib::kMakerVendorId, 0x1241, 1, kPage).has_value());
}

TEST_F(KVEFlashOwnTest, HugeFirmwareAddressesAreSentAsTheirLowBits) {
  Bootloader bl{hid_, 0x2000, 0x2001};
  bl.addressSize = 4;
  bl.start = 0x1FFFC;
  bl.imageLength = 8;
  bl.Install();
  EXPECT_EQ(Send(kApp, 20, Info(0x2000, 0x2001, File(Image(8)))), 0u);
  EXPECT_EQ(bl.enter[2], 0x00);
  EXPECT_EQ(bl.addresses, (std::vector<uint32_t>{0xFFFC, 0x0000}));
  EXPECT_EQ(bl.image, Image(8));
}

TEST_F(KVEFlashOwnTest, GeometryAndFileChecksComeBeforeAnythingIsErased) {
  struct Case {
    const char* name;
    uint32_t blockSize;
    uint32_t imageLength;
    size_t fileBytes;
    bool missingFile;
    uint32_t procedure;
    uint32_t answer;
  };
  const std::vector<Case> cases = {
      {"block size 0", 0, 10, 10, false, 0x0BADDA7A, DLEC_FWFLASHFAILED},
      {"image length differs", 4, 12, 10, false, 0x0BADDA7A, DLEC_FWFLASHFAILED},
      {"block size above 512", 513, 10, 10, false, 0x0BADDA7A, DLEC_FWFLASHFAILED},
      {"missing file", 4, 10, 10, true, 0x09E9FA11, DLEC_BADFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid_.Remove(kApp);
    hid_.Remove(kBoot);
    {
      std::lock_guard lock(progressMutex);
      statuses.clear();
    }
    Bootloader bl{hid_, 0x3000, 0x3001};
    bl.blockSize = c.blockSize;
    bl.imageLength = c.imageLength;
    bl.Install();
    const std::string path = c.missingFile ? "/nonexistent/image.bin" : File(Image(c.fileBytes));
    EXPECT_EQ(Send(kApp, 3, Info(0x3000, 0x3001, path)), c.answer);
    EXPECT_EQ(std::count(bl.log.begin(), bl.log.end(), "erase"), 0);
    EXPECT_EQ(bl.log.back(), "run");  // the old image is intact and running
    EXPECT_TRUE(bl.image.empty());
    EXPECT_EQ(Ends().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, c.procedure}));
  }
}

TEST_F(KVEFlashOwnTest, HelperChecksAddressSizeAndReportLengthFirst) {
  Bootloader bl{hid_, 0x3000, 0x3001};
  bl.startInBootloader = true;
  bl.addressSize = 3;
  bl.imageLength = 6;
  bl.Install();
  const std::string path = File(Image(6));
  EXPECT_EQ(lib_->FlashFirmwareWithAddressSizeHelper(kBoot, path, 0), 0x09E9FA11u);
  EXPECT_EQ(lib_->FlashFirmwareWithAddressSizeHelper(kBoot, path, 5), 0x09E9FA11u);
  EXPECT_TRUE(bl.log.empty());
  EXPECT_EQ(lib_->FlashFirmwareWithAddressSizeHelper(kBoot, path, 3), 0u);
  EXPECT_EQ(bl.image, Image(6));

  hid_.Remove(kApp);
  Bootloader wide{hid_, 0x3000, 0x3001};
  wide.startInBootloader = true;
  wide.bootOutputSize = 129;
  wide.Install();
  EXPECT_EQ(lib_->FlashFirmwareWithAddressSizeHelper(kBoot, path, 2), 0xDEADBEEFu);
  EXPECT_TRUE(wide.log.empty());
}

TEST_F(KVEFlashOwnTest, ADeviceInItsBootloaderGetsNoEnterReport) {
  Bootloader bl{hid_, 0x3000, 0x3001};
  bl.startInBootloader = true;
  bl.Install();
  EXPECT_EQ(Send(kBoot, 3, Info(0x3000, 0x3001, File(Image(10)))), 0u);
  EXPECT_TRUE(bl.enter.empty());
  EXPECT_EQ(bl.log.front(), "status");
  EXPECT_TRUE(SleepsOf(5000).empty());
}

TEST_F(KVEFlashOwnTest, FailuresAfterEraseStillRunTheApplication) {
  Bootloader bl{hid_, 0x3000, 0x3001};
  bl.failBlockWrite = 1;
  bl.failedAckReads = 3;
  bl.Install();
  EXPECT_EQ(Send(kApp, 3, Info(0x3000, 0x3001, File(Image(10)))), DLEC_FWFLASHFAILED);
  EXPECT_EQ(bl.log.back(), "run");
  EXPECT_EQ(bl.image, (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33}));
  EXPECT_EQ(Ends().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_FWFLASHFAILED}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{40}));
}

TEST_F(KVEFlashOwnTest, AnEntryThatNeverFindsTheBootloaderFails) {
  hid_.Add(kApp, devicelib::kMakerVendorId, 0x3000, 1, kPage);  // ignores the enter report
  EXPECT_EQ(Send(kApp, 3, Info(0x3000, 0x3001, File(Image(10)))), DLEC_FWFLASHFAILED);
  EXPECT_EQ(Ends().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0xDEADBEEF}));
  // 300 s of look-ups every 100 ms.
  EXPECT_GE(SleepsOf(100).size(), 3000u);
}

TEST_F(KVEFlashOwnTest, WithModeTakesTheModeByteAndTheDevicesReportLength) {
  Bootloader bl{hid_, 0x3000, 0x3001};
  bl.Install();
  hid_.Remove(kApp);
  hid_.Add(kApp, devicelib::kMakerVendorId, 0x3000, 1, kPage, 65);
  EXPECT_EQ(Send(kApp, 30, Info(0x3000, 0x3001, File(Image(10)), 0x42)), 0u);
  EXPECT_EQ(bl.enter, (std::vector<uint8_t>{0, 0x02, 0x00, 0x42}));
  EXPECT_EQ(bl.image, Image(10));

  hid_.Remove(kApp);
  hid_.Add(kApp, devicelib::kMakerVendorId, 0x3000, 1, kPage, 128);  // over 127
  EXPECT_EQ(Send(kApp, 30, Info(0x3000, 0x3001, File(Image(10)), 0x42)), DLEC_FWFLASHFAILED);
}

TEST_F(KVEFlashOwnTest, LegacyFamily) {
  struct Case {
    const char* name;
    uint32_t appPid;
    uint32_t command;
    bool trailer;
    uint16_t trailerValue;
    uint16_t eraseMs;
    uint16_t pauseMs;
    bool failRun;
    uint32_t answer;
    int64_t eraseWait;
    int64_t blockWait;
    uint8_t enterByte;
  };
  const std::vector<Case> cases = {
      {"plain", 0x3000, 13, false, 0, 100, 0, false, 0, 700, 200, 0x00},
      {"long pauses", 0x3000, 13, false, 0, 900, 250, false, 0, 900, 250, 0x00},
      {"matching trailer", 0x3000, 13, true, 0xBEEF, 0, 0, false, 0, 700, 200, 0x00},
      {"mismatching trailer", 0x3000, 13, true, 0xBEEE, 0, 0, false, DLEC_FWFLASHFAILED, -1, -1, 0x00},
      {"0x1240 run failure ignored", 0x1240, 13, false, 0, 0, 0, true, 0, 700, 200, 0xAA},
      {"run failure", 0x3000, 13, false, 0, 0, 0, true, DLEC_FWFLASHFAILED, 700, 200, 0x00},
      {"y4 gives 0x1290 0xAA", 0x1290, 29, false, 0, 0, 0, false, 0, 700, 200, 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hid_.Remove(kApp);
    hid_.Remove(kBoot);
    clock_.Clear();
    Bootloader bl{hid_, c.appPid, 0x3001};
    bl.legacy = true;
    bl.checksum = 0xBEEF;
    bl.eraseMs = c.eraseMs;
    bl.pauseMs = c.pauseMs;
    bl.failRun = c.failRun;
    bl.Install();
    auto bytes = Image(10);
    if (c.trailer) {
      bytes.push_back(static_cast<uint8_t>(c.trailerValue >> 8));
      bytes.push_back(static_cast<uint8_t>(c.trailerValue));
    }
    EXPECT_EQ(Send(kApp, c.command, Info(c.appPid, 0x3001, File(bytes))), c.answer);
    EXPECT_EQ(bl.enter[2], c.enterByte);
    if (c.eraseWait < 0) {
      EXPECT_EQ(std::count(bl.log.begin(), bl.log.end(), "erase"), 0);
      EXPECT_TRUE(bl.image.empty());
      continue;
    }
    EXPECT_EQ(bl.image, Image(10));  // never the trailer
    EXPECT_EQ(SleepsOf(c.eraseWait).size(), 1u);
    EXPECT_EQ(SleepsOf(c.blockWait).size(), 3u);  // one pause per block
  }
}

TEST_F(KVEFlashOwnTest, ExtendedChecksItsLimitsAndAnswers) {
  // Application 0x4000 (vendor 0x1111, usage 2, page 0xFF00); bootloader 0x4001 on the maker's ids.
  auto payload = [](uint32_t reportLength, const std::string& path) {
    std::vector<uint8_t> p(56 + devicelib::kKVEFirmwarePathBytes, 0);
    devicelib::StoreU32(p.data(), 0x4000);
    devicelib::StoreU32(p.data() + 4, 0x1111);
    devicelib::StoreU32(p.data() + 8, 2);
    devicelib::StoreU32(p.data() + 12, 0xFF00);
    devicelib::StoreU32(p.data() + 28, 0x4001);
    devicelib::StoreU32(p.data() + 32, devicelib::kMakerVendorId);
    devicelib::StoreU32(p.data() + 36, 1);
    devicelib::StoreU32(p.data() + 40, kPage);
    devicelib::StoreU32(p.data() + 48, reportLength);
    std::copy(path.begin(), path.end(), p.begin() + 56);
    return p;
  };
  hid_.Add(kApp, 0x1111, 0x4000, 2, 0xFF00, 64);
  std::vector<std::vector<uint8_t>> blocks;
  int badAnswerAt = -1;
  hid_.SetResponder([&](Op op, uint32_t handle, uint32_t, std::span<uint8_t> d) -> uint32_t {
    if (handle == kApp && op == Op::Write && d[1] == 0x02) {
      hid_.Remove(kApp);
      hid_.Add(kBoot, devicelib::kMakerVendorId, 0x4001, 1, kPage, 64);
      return 0;
    }
    if (handle == kBoot && op == Op::Write && d[1] == 0x25) {
      blocks.emplace_back(d.begin(), d.end());
      return 0;
    }
    if (handle == kBoot && op == Op::Read) {
      const bool good = static_cast<int>(blocks.size()) - 1 != badAnswerAt;
      d[1] = 0xAA, d[2] = 0x55, d[3] = 0x25, d[4] = good ? 0xDA : 0x00;
      return 0;
    }
    if (handle == kBoot && op == Op::Write && d[1] == 0x02 && d[3] == 0x01) {
      hid_.Remove(kBoot);
      hid_.Add(kApp, 0x1111, 0x4000, 2, 0xFF00, 64);
    }
    return 0;
  });
  const auto image = Image(40);
  EXPECT_EQ(Send(kApp, 15, payload(64, File(image))), 0u);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[1][3], 0);
  EXPECT_EQ(blocks[1][4], 32);  // the file offset, high byte first
  EXPECT_TRUE(std::equal(image.begin() + 32, image.end(), blocks[1].begin() + 5));
  EXPECT_EQ(blocks[0].size(), 64u);
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{80, 100}));

  blocks.clear();
  badAnswerAt = 0;
  EXPECT_EQ(Send(kApp, 15, payload(64, File(image))), DLEC_FWFLASHFAILED);
  EXPECT_EQ(blocks.size(), 1u);
  EXPECT_EQ(Send(kApp, 15, payload(1026, File(image))), DLEC_FWFLASHFAILED);
  EXPECT_EQ(Ends().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, 0xDEADBEEF}));
}

// The same road over the real HID layer and simulated devices: the mouse re-enumerates as its
// bootloader twin on the enter report and back on run-application, all by its script.
using devicelib::testing::IdleClock;

class KVEFlashOwnSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicelib::SetClockForTesting(&clock_);
    trace_ = devicelib::testing::TempPath("trace.log");
    std::filesystem::remove(trace_);
    const std::string vid = std::to_string(devicelib::kMakerVendorId);
    const std::string doc = R"({"devices": [
      {"id": "app", "vendorId": )" + vid + R"(, "productId": "0x3000", "usages": [["0xFFC0", 1]],
       "inputReportSize": 33, "outputReportSize": 33, "featureReportSize": 515,
       "script": [{"on": "output", "match": "00 22", "reply": "00 00 00"},
                  {"on": "output", "match": "00 02", "unplug": ["app"], "plug": ["boot"]}]},
      {"id": "boot", "vendorId": )" + vid + R"(, "productId": "0x3001", "usages": [["0xFFC0", 1]],
       "inputReportSize": 33, "outputReportSize": 33, "featureReportSize": 515, "connected": false,
       "script": [{"on": "output", "match": "00 22", "reply": "00 10 01"},
                  {"on": "output", "match": "00 21", "reply": "00 21 00 00 00 04 00 0a 00 00 10"},
                  {"on": "output", "match": "00 23", "reply": "00 aa 55 23 dc"},
                  {"on": "output", "match": "00 24", "reply": "00 aa"},
                  {"on": "output", "match": "00 01", "unplug": ["boot"], "plug": ["app"]}]}]})";
    platform::hid::SimOptions o;
    o.tracePath = trace_;
    o.pollMs = 0;
    auto b = platform::hid::SimBackend::FromJson(nlohmann::json::parse(doc), o);
    ASSERT_TRUE(b) << b.error().Text();
    sim_ = *b;
    hid_ = std::make_unique<devicelib::HIDLib>(
        [s = sim_]() -> base::Result<std::shared_ptr<platform::hid::Backend>> { return s; });
    clock_.hid = hid_.get();
    frame_.InitializeWith(hid_.get());
    hid_->WaitIdle();
    lib_ = std::make_unique<devicelib::KVECmdLib>(frame_);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, lib_.get());
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, &OnFirmware);
    std::lock_guard lock(progressMutex);
    statuses.clear();
  }
  void TearDown() override {
    frame_.SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    frame_.SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    lib_.reset();
    clock_.hid = nullptr;
    hid_.reset();
    devicelib::SetClockForTesting(nullptr);
  }
  std::optional<uint32_t> HandleOf(uint32_t pid) {
    return hid_->FindDeviceHandle(devicelib::kMakerVendorId, pid, 1, kPage);
  }

  IdleClock clock_;
  std::string trace_;
  std::shared_ptr<platform::hid::SimBackend> sim_;
  std::unique_ptr<devicelib::HIDLib> hid_;
  devicelib::DeviceLib frame_;
  std::unique_ptr<devicelib::KVECmdLib> lib_;
};

TEST_F(KVEFlashOwnSimTest, TheMouseGoesToItsBootloaderTakesTheImageAndComesBack) {
  const auto app = HandleOf(0x3000);
  ASSERT_TRUE(app.has_value());
  ASSERT_FALSE(HandleOf(0x3001).has_value());
  std::vector<uint8_t> image(10);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0xA0 + i);
  const std::string path = devicelib::testing::TempPath("image.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  std::vector<uint8_t> info(8 + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(info.data(), 0x3000);
  devicelib::StoreU32(info.data() + 4, 0x3001);
  std::copy(path.begin(), path.end(), info.begin() + 8);
  std::vector<uint8_t> packet(8 + info.size());
  devicelib::StoreU32(packet.data(), 3);
  devicelib::StoreU32(packet.data() + 4, static_cast<uint32_t>(info.size()));
  std::copy(info.begin(), info.end(), packet.begin() + 8);
  EXPECT_EQ(frame_.SendCommand(*app, DEVICELIB_TYPE_KVE, packet.data(), static_cast<uint32_t>(packet.size())), 0u);
  hid_->WaitIdle();

  // The data reports hold exactly the image, block by block; the addresses step by the block size.
  std::string written;
  std::vector<std::string> addresses;
  size_t left = image.size();
  for (const auto& line : devicelib::testing::ReadTrace(trace_)) {
    if (line.device != "boot") continue;
    if (line.type == "feature" && line.hex.rfind("002500", 0) == 0) {
      const size_t n = std::min<size_t>(4, left);
      written += line.hex.substr(6, 2 * n);
      left -= n;
    }
    if (line.type == "output" && line.hex.rfind("0024", 0) == 0) addresses.push_back(line.hex.substr(4, 6));
  }
  EXPECT_EQ(written, platform::hid::ToHex(image));
  EXPECT_EQ(addresses, (std::vector<std::string>{"000010", "000410", "000810"}));
  // Back: the application is listed again, the bootloader is gone.
  EXPECT_TRUE(HandleOf(0x3000).has_value());
  EXPECT_FALSE(HandleOf(0x3001).has_value());
  std::lock_guard lock(progressMutex);
  EXPECT_EQ(statuses, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {FW_STARTED, 0}, {FW_PROGRESS, 40}, {FW_PROGRESS, 80}, {FW_PROGRESS, 100}, {FW_FINISHED, 0}}));
}

}  // namespace kve_flash_own_test
