// Holtek in-system programming: the code file and chip description reader, the HID library's
// next-device look-up, and whole updates through command 21 over a bootloader model on a
// simulated device (device information with "iap-", an address field that follows the data,
// status bits, boot control).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/devicelib/isp/hid_function.h"
#include "driver/devicelib/isp/isp.h"
#include "driver/devicelib/isp/isp_lib.h"
#include "driver/devicelib/tests/flash_fixture.h"
#include "platform/distnotify/distnotify.h"

namespace isp_test {

namespace isp = ::devicelib::isp;
using devicelib::testing::FlashTestBase;

constexpr uint16_t kHoltekVid = 0x04D9;
constexpr uint16_t kChip = 0x0185;
constexpr uint32_t kAppPid = 0x3500, kBootPid = 0x3501;

const char* const kEFormat =
    "[Body]\n"
    "count=4\n"
    "HT66F0185=HT66F0185,1,04D9,0185,0,2000,8000,0,0,0,0,0,1F00,3\n"
    "HT67F0200=HT67F0200,1,04D9,0200,0,4000,8000,0,0,0,0,0,3F00,3\n"
    "HT68F0300=HT68F0300,1,04D9,0300,0,8000,30000,0,0,0,0,0,7F00,3\n"
    "HT66F0400=HT66F0400,1,04D9,0400,0,2000,8000,0,0,0,0,0,0005,C000\n"
    "[PARTIALLOCK]\n"
    "HT67F0200 lock=0x4.6{z}\n"
    "HT66F0185 lock=0x1.3{x},0x2.15{y}\n"
    "[CheckRom]\n"
    "ROM=0x11,0x22,0x33\n";

// Code file records.
std::vector<uint8_t> ChipRecord(uint16_t vendorId, uint16_t chip) {
  std::vector<uint8_t> r(25, 0);
  r[0] = 0xC0, r[1] = 22;
  r[3] = static_cast<uint8_t>(vendorId), r[4] = static_cast<uint8_t>(vendorId >> 8);
  r[21] = static_cast<uint8_t>(chip), r[22] = static_cast<uint8_t>(chip >> 8);
  return r;
}
std::vector<uint8_t> Kind18(uint8_t size) { return {0x88, 5, 0, 0, 18, size, 0, 0}; }
std::vector<uint8_t> Kind20(uint16_t words) {
  return {0x88, 5, 0, 0, 20, 0, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)};
}
std::vector<uint8_t> DataRecord(uint32_t address, const std::vector<uint8_t>& data) {
  const size_t length = data.size() + 5;
  std::vector<uint8_t> r = {0x65, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
  r.insert(r.end(), data.begin(), data.end());
  r.push_back(0);  // the record's last byte
  return r;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out = {0x01, 0x02};  // bytes that start no record are skipped
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class HoltekTest : public FlashTestBase {
 protected:
  void SetUp() override {
    const std::string ini = devicelib::testing::TempPath("EFORMAT.ini");
    std::ofstream(ini) << kEFormat;
    ::setenv("KVE_HOLTEK_EFORMAT", ini.c_str(), 1);
    ::platform::distnotify::SetCenterForTesting(&notices_);
  }
  void TearDown() override {
    (void)isp::ISPLib::Shutdown();
    isp::ISP::Disconnect();  // the protocol layer's state is the process's
    isp::SetHidApi(nullptr);
    FlashTestBase::TearDown();
    ::platform::distnotify::SetCenterForTesting(nullptr);
    ::unsetenv("KVE_HOLTEK_EFORMAT");
  }
  // Loads a code file; the code image and the chip description.
  int Load(const std::vector<uint8_t>& file, std::vector<uint8_t>* code, isp::_stBODYINFO* body,
           uint32_t* codeLength = nullptr) {
    code->assign(isp::kISPCodeImageBytes, 0xEE);
    std::vector<uint8_t> option(isp::kISPOptionImageBytes);
    uint32_t length = 0, optionLength = 0;
    const int r = isp::ISP::LoadFile(File(file, "code.bin"), code->data(), &length, option.data(), &optionLength, body);
    if (codeLength) *codeLength = length;
    return r;
  }
  ::platform::distnotify::RecordingCenter notices_;
};

TEST_F(HoltekTest, TheLoaderPlacesTheCodeAfterTheBootloaderAndDescribesTheChip) {
  std::vector<uint8_t> data(1100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* name;
    std::vector<uint8_t> bootloader;
    size_t dropped;
    uint32_t bootWords;
  };
  const Case cases[] = {
      {"a 512-word kind-18 record drops 1024 bytes", Kind18(0x66), 1024, 512},
      {"a 1024-word kind-18 record drops 2048 bytes", Kind18(0x71), 2048, 1024},
      {"a kind-20 record keeps the image whole", Kind20(700), 0, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> big(3000, 0x5A);
    big.insert(big.end(), data.begin(), data.end());
    std::vector<uint8_t> code;
    isp::_stBODYINFO body;
    uint32_t length = 0;
    ASSERT_EQ(Load(Cat({ChipRecord(kHoltekVid, kChip), c.bootloader, DataRecord(0, big)}), &code, &body, &length), 0);
    EXPECT_EQ(length, big.size() - c.dropped);
    EXPECT_TRUE(std::equal(big.begin() + static_cast<std::ptrdiff_t>(c.dropped), big.end(), code.begin()));
    EXPECT_EQ(body.bootloaderSize, c.bootWords);
  }
  std::vector<uint8_t> code;
  isp::_stBODYINFO body;
  ASSERT_EQ(Load(Cat({ChipRecord(kHoltekVid, kChip), Kind18(0x65), DataRecord(0, data)}), &code, &body), 0);
  EXPECT_EQ(body.name, "HT66F0185");
  EXPECT_EQ(body.codeSize, 0x2000u);
  EXPECT_EQ(body.optionAddress, 0x8000u);
  EXPECT_EQ(body.lockProtectAddress, 0x1F00u);
  EXPECT_EQ(body.pageSize, 32);  // 8192 words or fewer
  ASSERT_EQ(body.partialLock.count, 2u);
  EXPECT_EQ(body.partialLock.first[1], 2u);
  EXPECT_EQ(body.partialLock.second[1], 15u);  // read as decimal
  EXPECT_EQ(isp::ISP::GetCheckRomInfo().count, 3u);
  EXPECT_EQ(isp::ISP::GetCheckRomInfo().values[2], 0x33u);
  ASSERT_EQ(Load(Cat({ChipRecord(kHoltekVid, 0x0200), Kind18(0x65), DataRecord(0, data)}), &code, &body), 0);
  EXPECT_EQ(body.pageSize, 64);
}

TEST_F(HoltekTest, TheLoaderRefusesWhatItCannotPlace) {
  const std::vector<uint8_t> data(16, 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* ini;  // null: the fixture's file
  };
  const Case cases[] = {
      {"ids missing from the chip descriptions", Cat({ChipRecord(kHoltekVid, 0x0999), Kind18(0x65), DataRecord(0, data)}),
       nullptr},
      {"no bootloader record", Cat({ChipRecord(kHoltekVid, kChip), DataRecord(0, data)}), nullptr},
      {"code data beyond the 128 KiB image",
       Cat({ChipRecord(kHoltekVid, 0x0300), Kind18(0x65), DataRecord(0x1FFF8, data)}),
       nullptr},
      {"option data beyond the 2048-byte image",
       Cat({ChipRecord(kHoltekVid, kChip), Kind18(0x65), DataRecord(0x8000, std::vector<uint8_t>(2049, 1))}), nullptr},
      {"an unreadable chip description file", Cat({ChipRecord(kHoltekVid, kChip), Kind18(0x65), DataRecord(0, data)}),
       "/nonexistent/EFORMAT.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ini) ::setenv("KVE_HOLTEK_EFORMAT", c.ini, 1);
    std::vector<uint8_t> code;
    isp::_stBODYINFO body;
    EXPECT_EQ(Load(c.file, &code, &body), 254);
    if (c.ini) SetUp();
  }
}

TEST_F(HoltekTest, PartialLockAndCheckRomTablesAreBounded) {
  std::string items;
  for (int i = 0; i < 130; ++i) items += (i ? "," : "") + std::string("0x") + std::to_string(i) + "." + std::to_string(i + 1) + "{a}";
  std::string roms;
  for (int i = 0; i < 20; ++i) roms += (i ? "," : "") + std::to_string(i + 1);
  const std::string ini = "[Body]\ncount=1\nX=X,1,1,1,0,2000,8000,0,0,0,0,0,0,0\n[PARTIALLOCK]\nX lock=" + items +
                          "\n[CheckRom]\nR=" + roms + "\n";
  const auto lock = isp::MemRecord::LookUpPartialLock(ini, "X");
  ASSERT_EQ(lock.count, 100u);
  EXPECT_EQ(lock.first[99], 99u);
  EXPECT_EQ(lock.second[99], 100u);
  const auto rom = isp::MemRecord::LookUpCheckRom(ini);
  ASSERT_EQ(rom.count, 16u);
  EXPECT_EQ(rom.values[15], 0x16u);
  // A chip without a line of its own: the search ends with the file and the table stays empty.
  EXPECT_EQ(isp::MemRecord::LookUpPartialLock(ini, "Y").count, 0u);
  EXPECT_EQ(isp::MemRecord::LookUpPartialLock("[Body]\ncount=3\nX=x\n[PARTIALLOCK]\nX lock=0x1.2{\n", "Y").count, 0u);
}

// The bootloader: device information {version, status, "iap-", address}, commands as feature
// reports, data as output reports written into (or compared with) its flash.
struct HoltekModel {
  bool iap = true;
  uint8_t status = 0x50;
  uint16_t address = 0;
  std::vector<uint8_t> flash = std::vector<uint8_t>(15360, 0);  // the code area of 7680 words
  std::vector<uint8_t> option = std::vector<uint8_t>(64, 0);
  enum class Mode { None, Write, WriteOption, Verify } mode = Mode::None;
  uint32_t start = 0, received = 0;
  std::vector<uint8_t> commands;
  std::vector<uint8_t> bootControl;
  int erased = 0;

  platform::hid::SimAnswer Answer(const platform::hid::SimRequest& q) {
    using Kind = platform::hid::SimRequest::Kind;
    platform::hid::SimAnswer a;
    a.handled = true;
    if (q.kind == Kind::GetFeature) {
      const char* tag = iap ? "iap-" : "none";
      a.reply = {0, 1, status, uint8_t(tag[0]), uint8_t(tag[1]), uint8_t(tag[2]), uint8_t(tag[3]),
                 static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
      return a;
    }
    const auto& r = q.report;
    if (q.kind == Kind::Feature) {
      commands.push_back(r[0]);
      const uint32_t at = r[1] | r[2] << 8;
      switch (r[0]) {
        case 1:
          std::fill_n(flash.begin() + std::min<size_t>(2 * at, flash.size()),
                      std::min<size_t>(64, flash.size() - std::min<size_t>(2 * at, flash.size())), 0);
          ++erased;
          break;
        case 2: mode = Mode::Verify, start = at, received = 0, status &= 0x7F; break;
        case 3: mode = r[5] == 1 ? Mode::WriteOption : Mode::Write, start = at, received = 0; break;
        case 6: status = r[1], bootControl.push_back(r[1]); break;
        case 8:
          a.unplug = {"boot"};
          a.plug = {"app"};
          break;
      }
      return a;
    }
    // Data after the report id; the address field follows what arrived.
    for (size_t i = 1; i < r.size(); ++i, ++received) {
      const size_t at = 2 * start + received;
      if (mode == Mode::WriteOption) {
        if (at < option.size()) option[at] = r[i];
        continue;
      }
      if (at >= flash.size()) continue;
      if (mode == Mode::Write) flash[at] = r[i];
      if (mode == Mode::Verify && flash[at] != r[i]) status |= 0x80;
    }
    address = static_cast<uint16_t>(start + received / 2 + 512);
    return a;
  }
};

std::string HoltekDevices(bool startInBootloader) {
  const std::string vid = std::to_string(devicelib::kMakerVendorId);
  return R"({"devices": [
    {"id": "app", "vendorId": )" + vid + R"(, "productId": )" + std::to_string(kAppPid) + R"(,
     "usages": [["0xFFC0", 1]], "outputReportSize": 33, "connected": )" + (startInBootloader ? "false" : "true") + R"(,
     "script": [{"on": "output", "match": "00 02 00 10", "unplug": ["app"], "plug": ["boot"]}]},
    {"id": "boot", "vendorId": )" + vid + R"(, "productId": )" + std::to_string(kBootPid) + R"(,
     "usages": [["0xFF00", "0x20"]], "outputReportSize": 129, "featureReportSize": 9,
     "connected": )" + (startInBootloader ? "true" : "false") + "}]}";
}

std::vector<uint8_t> HoltekInfo(const std::string& path) {
  std::vector<uint8_t> p(8 + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(p.data(), kAppPid);
  devicelib::StoreU32(p.data() + 4, kBootPid);
  std::copy(path.begin(), path.end(), p.begin() + 8);
  return p;
}

class HoltekUpdateTest : public HoltekTest {
 protected:
  void Start(bool startInBootloader) {
    StartSim(HoltekDevices(startInBootloader));
    isp::SetHidApi(isp::NewHIDLayerApi(*hid_));
    sim_->SetResponder("boot", [this](const platform::hid::SimRequest& q) { return model_.Answer(q); });
  }
  std::vector<uint8_t> Application(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x80 + i * 3);
    return v;
  }
  // A code file: 1024 bytes of bootloader, then the application.
  std::string CodeFile(const std::vector<uint8_t>& application, uint16_t chip = kChip) {
    std::vector<uint8_t> data(1024, 0xB0);
    data.insert(data.end(), application.begin(), application.end());
    return File(Cat({ChipRecord(kHoltekVid, chip), Kind18(0x65), DataRecord(0, data)}), "code.bin");
  }
  HoltekModel model_;
};

TEST_F(HoltekUpdateTest, AFullUpdateWritesTheApplicationAndReportsItsSteps) {
  Start(false);
  const auto application = Application(300);
  EXPECT_EQ(Send(*HandleOf(kAppPid), 21, HoltekInfo(CodeFile(application))), 0u);
  EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
  // The reboot request went to the application; the code area holds the application after the
  // bootloader's 1024 bytes, the rest blank.
  EXPECT_EQ(TraceOf("app").size(), 1u);
  std::vector<uint8_t> expected(model_.flash.size(), 0);
  std::copy(application.begin(), application.end(), expected.begin());
  EXPECT_EQ(model_.flash, expected);
  EXPECT_EQ(model_.erased, 240);
  EXPECT_EQ(model_.commands.front(), 7);  // download mode first
  EXPECT_EQ(model_.commands.back(), 8);   // the user program last
  // Boot control: bits 0 and 1 cleared before writing, then boot select 6 (a 512-word bootloader)
  // under the unchanged upper bits.
  ASSERT_FALSE(model_.bootControl.empty());
  EXPECT_EQ(model_.bootControl.front(), 0x50);
  EXPECT_EQ(model_.bootControl.back(), 0x56);
  // Progress: 0 to 24 while erasing, 50, 75, then 75 to 99 while verifying.
  const auto progress = Progress();
  ASSERT_EQ(progress.size(), 240u + 1 + 1 + 240);
  EXPECT_EQ(progress[0], 0u);
  EXPECT_EQ(progress[239], 24u);
  EXPECT_EQ(progress[240], 50u);
  EXPECT_EQ(progress[241], 75u);
  EXPECT_EQ(progress[242], 75u);
  EXPECT_EQ(progress.back(), 99u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // Back in the application.
  EXPECT_TRUE(HandleOf(kAppPid).has_value());
  // Position notices: each erase page, the blank check and the write, ending at 100.
  const auto notices = notices_.Notices();
  ASSERT_FALSE(notices.empty());
  for (const auto& n : notices) {
    EXPECT_EQ(n.name, "Z3000APP");
    EXPECT_EQ(n.object, "PositionChange");
    ASSERT_EQ(n.userInfo.count("PositionNumber"), 1u);
    EXPECT_LE(n.userInfo.at("PositionNumber"), 100);
  }
  EXPECT_EQ(notices.back().userInfo.at("PositionNumber"), 100);
}

TEST_F(HoltekUpdateTest, ADeviceInItsBootloaderGetsNoRebootAndOneWithoutIapIsNotPutIntoDownloadMode) {
  model_.iap = false;
  Start(true);
  const auto boot = Hid().FindDeviceHandle(devicelib::kMakerVendorId, kBootPid, 0x20, 0xFF00);
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(Send(*boot, 21, HoltekInfo(CodeFile(Application(64)))), 0u);
  EXPECT_TRUE(TraceOf("app").empty());
  EXPECT_EQ(std::count(model_.commands.begin(), model_.commands.end(), 7), 0);
  EXPECT_EQ(model_.erased, 240);
}

// The file is read and checked before the reboot: a refused file leaves the device in its
// application, with no reboot request sent.
TEST_F(HoltekUpdateTest, AFileThatCannotBeLoadedIsRefusedWithTheDeviceStillInItsApplication) {
  struct Case {
    const char* name;
    uint16_t chip;
    bool removeChipDescription;
    bool removeCodeFile;
  } cases[] = {
      {"a chip EFORMAT.ini does not describe", 0x0777, false, false},
      {"no EFORMAT.ini", kChip, true, false},
      {"no code file", kChip, false, true},
  };
  Start(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = CodeFile(Application(64), c.chip);
    if (c.removeCodeFile) std::remove(code.c_str());
    if (c.removeChipDescription) std::remove(std::getenv("KVE_HOLTEK_EFORMAT"));
    EXPECT_EQ(Send(*HandleOf(kAppPid), 21, HoltekInfo(code)), DLEC_FWFLASHFAILED);
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_BADFILE}));
    EXPECT_TRUE(TraceOf("app").empty());
    EXPECT_TRUE(HandleOf(kAppPid).has_value());
    EXPECT_FALSE(Hid().FindDeviceHandle(devicelib::kMakerVendorId, kBootPid, 0x20, 0xFF00).has_value());
    EXPECT_EQ(model_.erased, 0);
  }
  EXPECT_EQ(Send(*HandleOf(kAppPid), 21, {1, 2, 3}), DLEC_INVALIDARG);  // a record cut short
}

TEST_F(HoltekUpdateTest, TheWholeCodeAreaIsLockedThroughTheLockWordOfTheOptionImage) {
  Start(true);
  isp::ISP::SetHwId(kBootPid, static_cast<uint16_t>(devicelib::kMakerVendorId));
  ASSERT_EQ(isp::ISP::ConnectToBootloader(), 0);
  std::vector<uint8_t> code;
  isp::_stBODYINFO body;
  // Option words 0 to 5 in the file; the lock word 5 keeps its own bits.
  const std::vector<uint8_t> option = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0, 0, 0, 0, 0x0F, 0x00};
  ASSERT_EQ(Load(Cat({ChipRecord(kHoltekVid, 0x0400), Kind20(512), DataRecord(0, Application(64)),
                      DataRecord(0x8000, option)}),
                 &code, &body),
            0);
  const uint32_t pages = (body.codeSize - body.bootloaderSize) / body.pageSize;
  const uint32_t words = body.codeSize - body.bootloaderSize;
  // Parts of the code area are refused and write nothing.
  for (auto [page, count] : {std::pair<uint32_t, uint32_t>{0, pages - 1}, {1, pages}, {0, 0}}) {
    EXPECT_EQ(isp::ISP::LockByPage(page, count), -1) << page << " " << count;
  }
  EXPECT_EQ(isp::ISP::LockByAddr(0, words - 1), -1);
  EXPECT_EQ(isp::ISP::LockByAddr(32, words), -1);
  EXPECT_EQ(model_.option, std::vector<uint8_t>(64, 0));

  // The image as the option program writes it (the check-ROM values 0x11, 0x22, 0x33 in the high
  // bytes of words 0 to 2), with the mask 0xC000 in word 5.
  const std::vector<uint8_t> locked = {0x01, 0x11, 0x02, 0x22, 0x03, 0x33, 0, 0, 0, 0, 0x0F, 0xC0};
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form == 0 ? "by page" : "by address");
    model_.option.assign(64, 0);
    EXPECT_EQ(form == 0 ? isp::ISP::LockByPage(0, pages) : isp::ISP::LockByAddr(0, words), 0);
    EXPECT_EQ(std::vector<uint8_t>(model_.option.begin(), model_.option.begin() + 12), locked);
  }
}

TEST_F(HoltekUpdateTest, TheKitsOtherOperationsWorkOnTheConnectedBootloader) {
  Start(true);
  const auto application = Application(200);
  isp::ISP::SetHwId(kBootPid, static_cast<uint16_t>(devicelib::kMakerVendorId));
  ASSERT_EQ(isp::ISP::ConnectToBootloader(), 0);
  std::vector<uint8_t> code;
  isp::_stBODYINFO body;
  std::vector<uint8_t> data(1024, 0xB0);
  data.insert(data.end(), application.begin(), application.end());
  ASSERT_EQ(Load(Cat({ChipRecord(kHoltekVid, kChip), Kind18(0x65), DataRecord(0, data)}), &code, &body), 0);

  // A blank code area passes; a written byte in it is reported from its page (44).
  EXPECT_EQ(isp::ISP::BlankCheck(0), 0);
  model_.flash[5000] = 1;
  EXPECT_EQ(isp::ISP::BlankCheck(0), 44);
  model_.flash[5000] = 0;
  EXPECT_EQ(isp::ISP::BlankCheck(0), 0);  // a new verify clears the comparison bit

  // Words 40 to 49 lie in the second 32-word page: only it is erased and written.
  EXPECT_EQ(isp::ISP::PartialProgram(40, 10), 0);
  EXPECT_EQ(model_.erased, 1);
  std::vector<uint8_t> expected(model_.flash.size(), 0);
  std::copy(application.begin() + 64, application.begin() + 128, expected.begin() + 64);
  EXPECT_EQ(model_.flash, expected);
  EXPECT_EQ(isp::ISP::PartialProgram(8000, 1), -1);  // beyond the code area

  // The first partial-lock item of the chip (0x1.3) sets bit 3 of option word 1.
  std::vector<uint8_t> option(4, 0);
  isp::ISP::SetLockPageZero(option);
  EXPECT_EQ(option, (std::vector<uint8_t>{0, 0, 0x08, 0}));
  // The image rebuilt from the file read last is the one the load gave: page 1 verifies against
  // what was written, page 2 (never written) does not.
  EXPECT_EQ(isp::ISP::MakeCodeBuffer(), 0);
  EXPECT_EQ(isp::ISP::VerifyByPage(1, 1, 0), 0);
  EXPECT_EQ(isp::ISP::VerifyByPage(2, 1, 0), 1);
}

TEST_F(HoltekTest, TheNextDeviceIsTheOneListedAfterTheOpenOne) {
  const std::string vid = std::to_string(devicelib::kMakerVendorId);
  StartSim(R"({"devices": [
    {"id": "one", "vendorId": )" + vid + R"(, "productId": 100, "usages": [["0xFF00", "0x20"]]},
    {"id": "two", "vendorId": )" + vid + R"(, "productId": 100, "usages": [["0xFF00", "0x20"]]},
    {"id": "other", "vendorId": )" + vid + R"(, "productId": 101, "usages": [["0xFF00", "0x20"]]}]})");
  isp::SetHidApi(isp::NewHIDLayerApi(*hid_));
  EXPECT_EQ(isp::hid_enumerateDevice(static_cast<uint16_t>(devicelib::kMakerVendorId), 100), 1);
  EXPECT_EQ(isp::hid_enumerateDevice(static_cast<uint16_t>(devicelib::kMakerVendorId), 0), 1);
  EXPECT_EQ(isp::hid_enumerateDevice(static_cast<uint16_t>(devicelib::kMakerVendorId), 102), 0);
  const uint16_t maker = static_cast<uint16_t>(devicelib::kMakerVendorId);
  EXPECT_NE(isp::hid_open_next_device(maker, 100, "sim:one"), nullptr);
  EXPECT_EQ(isp::hid_open_next_device(maker, 100, "sim:two"), nullptr);  // the last of its ids
  EXPECT_EQ(isp::hid_open_next_device(maker, 100, "sim:nobody"), nullptr);
  EXPECT_EQ(isp::hid_open_next_device(maker, 100, ""), nullptr);
  ASSERT_EQ(isp::HIDFunction::HT_FindHidFirstDevice(maker, 100, nullptr), 1);
  EXPECT_EQ(isp::HIDFunction::HT_FindHidNextDevice(maker, 100, nullptr), 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(isp::HIDFunction::HT_FindHidNextDevice(maker, 100, nullptr), 0);  // "two" has no next
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "unable to open device\n");
  isp::HIDFunction::HT_CloseDevice();
}

TEST_F(HoltekTest, ShutdownWithoutALibraryAnswersItsCode) {
  (void)isp::ISPLib::Shutdown();
  EXPECT_EQ(isp::ISPLib::Shutdown(), DLEC_ISPINSTNULL);
  isp::ISPLib::Instance(nullptr);
  EXPECT_EQ(isp::ISPLib::Shutdown(), 0u);
}

}  // namespace isp_test
