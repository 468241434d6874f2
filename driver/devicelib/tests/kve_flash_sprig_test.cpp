// The Sprig family over a bootloader model on a fake HID layer and a fake clock: the enter
// reports, blocks and offsets, report kinds, retries, resets, progress, answers and the lines on
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "driver/devicelib/tests/flash_fixture.h"

namespace kve_flash_sprig_test {

using devicelib::testing::FakeHid;
using devicelib::testing::FlashTestBase;
using Op = FakeHid::Op;

constexpr uint32_t kApp = 0x10;
constexpr uint32_t kBoot = 0x20;
constexpr uint32_t kPage = 0xFFC0;

// One report the bootloader took.
struct Taken {
  Op op;
  uint32_t handle;
  uint32_t type;
  std::vector<uint8_t> bytes;
  uint8_t command() const { return bytes.size() > 1 ? bytes[1] : 0; }
  uint32_t offset() const { return devicelib::LoadU32(bytes.data() + 6); }
};

// A Sprig bootloader. The low four bits of the command byte select the command (1 reset, 2 start
// or erase, 3 data, 4 checksum); the high bits are a command mask. Byte 2 of every answer is a
// status; the checksum answer carries the computed and the stored value.
struct SprigModel {
  SprigModel(FakeHid& h, uint32_t app, uint32_t boot) : hid(h), appPid(app), bootPid(boot) {}
  FakeHid& hid;
  uint32_t appPid, bootPid;
  uint32_t outputSize = 65;
  uint32_t featureSize = 1025;
  bool startInBootloader = false;
  uint8_t startStatus = 0;
  int failedErases = 0;    // erase answers with status 1 first
  int timedOutBlocks = 0;  // data queries that time out first
  std::array<uint8_t, 4> computed{1, 2, 3, 4}, stored{1, 2, 3, 4};
  std::vector<Taken> taken;

  void Install() {
    if (startInBootloader) {
      hid.Add(kBoot, devicelib::kMakerVendorId, bootPid, 1, kPage, outputSize, featureSize);
    } else {
      hid.Add(kApp, devicelib::kMakerVendorId, appPid, 1, kPage, outputSize, featureSize);
    }
    hid.SetResponder([this](Op op, uint32_t handle, uint32_t type, std::span<uint8_t> d) {
      return Answer(op, handle, type, d);
    });
  }
  uint32_t Answer(Op op, uint32_t handle, uint32_t type, std::span<uint8_t> d) {
    taken.push_back({op, handle, type, {d.begin(), d.end()}});
    if (handle == kApp && appPid != bootPid) {
      // Anything written to the application is the enter report.
      hid.Remove(kApp);
      hid.Add(kBoot, devicelib::kMakerVendorId, bootPid, 1, kPage, outputSize, featureSize);
      return 0;
    }
    switch (d[1] & 0x0F) {
      case 2:
        if (d[1] == 0x02 && startStatus != 0) return d[2] = startStatus, 0;
        d[2] = failedErases-- > 0 ? 1 : 0;
        return 0;
      case 3:
        if (op == Op::Query && timedOutBlocks > 0) {
          --timedOutBlocks;
          return 0xFEAD7007;
        }
        d[2] = 0;
        return 0;
      case 4:
        d[2] = 0;
        std::copy(computed.begin(), computed.end(), d.begin() + 3);
        std::copy(stored.begin(), stored.end(), d.begin() + 7);
        return 0;
      default:
        return 0;
    }
  }
  std::vector<Taken> Of(uint8_t low) const {
    std::vector<Taken> out;
    for (const Taken& t : taken)
      if (t.handle != kApp || appPid == bootPid)
        if ((t.command() & 0x0F) == low) out.push_back(t);
    return out;
  }
  std::vector<Taken> EnterReports() const {
    std::vector<Taken> out;
    for (const Taken& t : taken)
      if (t.handle == kApp && appPid != bootPid) out.push_back(t);
    return out;
  }
};

std::vector<uint8_t> SprigInfo(uint32_t appPid, uint32_t bootPid, uint8_t a, uint8_t b, const std::string& path) {
  std::vector<uint8_t> p(10 + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(p.data(), appPid);
  p[4] = static_cast<uint8_t>(bootPid), p[5] = static_cast<uint8_t>(bootPid >> 8);
  p[8] = a, p[9] = b;
  std::copy(path.begin(), path.end(), p.begin() + 10);
  return p;
}

std::vector<uint8_t> WithModeInfo(uint32_t appPid, uint32_t bootPid, uint32_t block, uint8_t mode,
                                  const std::string& path) {
  std::vector<uint8_t> p(15 + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(p.data(), appPid);
  devicelib::StoreU32(p.data() + 4, bootPid);
  devicelib::StoreU32(p.data() + 8, block);
  p[12] = mode, p[13] = 0xA0, p[14] = 0xB0;
  std::copy(path.begin(), path.end(), p.begin() + 15);
  return p;
}

// The feature form (pathAt 17) and the Halvern Veltra Quorl form (pathAt 19) share the head.
std::vector<uint8_t> FeatureInfo(uint32_t appPid, uint32_t bootPid, uint32_t block, uint8_t reportId, uint8_t byte15,
                                 uint8_t byte16, size_t pathAt, const std::string& path) {
  std::vector<uint8_t> p(pathAt + devicelib::kKVEFirmwarePathBytes, 0);
  devicelib::StoreU32(p.data(), appPid);
  devicelib::StoreU32(p.data() + 4, bootPid);
  devicelib::StoreU32(p.data() + 8, block);
  p[12] = 0x05, p[13] = 0x06, p[14] = reportId, p[15] = byte15, p[16] = byte16;
  std::copy(path.begin(), path.end(), p.begin() + static_cast<std::ptrdiff_t>(pathAt));
  return p;
}

struct BatchFile {
  uint8_t fsId, fileId, mask;
  bool present;
  std::string path;
};
std::vector<uint8_t> BatchInfo(uint32_t pid, uint16_t erasePause, const std::vector<BatchFile>& files) {
  std::vector<uint8_t> p(574, 0);
  devicelib::StoreU32(p.data(), pid);
  p[8] = static_cast<uint8_t>(erasePause), p[9] = static_cast<uint8_t>(erasePause >> 8);
  for (size_t i = 0; i < files.size(); ++i) {
    uint8_t* r = p.data() + 42 + 132 * i;
    r[0] = files[i].fsId, r[1] = files[i].fileId, r[2] = files[i].mask, r[3] = files[i].present;
    std::copy(files[i].path.begin(), files[i].path.end(), r + 4);
  }
  p[570] = 0x03, p[571] = 0x02, p[572] = 0x01, p[573] = 0x04;  // write, erase, reset, checksum
  return p;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

class KVEFlashSprigTest : public FlashTestBase {
 protected:
  void SetUp() override { Bind(&fake_); }
  uint32_t SendCapturing(uint32_t handle, uint32_t id, const std::vector<uint8_t>& payload) {
    ::testing::internal::CaptureStdout();
    const uint32_t r = Send(handle, id, payload);
    lines_ = Lines(::testing::internal::GetCapturedStdout());
    return r;
  }
  void Restart() {
    TearDown();
    fake_.Remove(kApp);
    fake_.Remove(kBoot);
    clock_.Clear();
    Bind(&fake_);
  }
  std::vector<std::string> lines_;
};

TEST_F(KVEFlashSprigTest, FirstFormEnterReportAndSettlingByProduct) {
  struct Case {
    uint32_t appPid;
    uint8_t byte1, byte2;
    size_t settles;
  };
  for (const Case& c : {Case{0x2234, 2, 0, 1}, Case{0x2235, 1, 1, 0}}) {
    SCOPED_TRACE(c.appPid);
    Restart();
    SprigModel bl{fake_, c.appPid, 0x3001};
    bl.Install();
    EXPECT_EQ(SendCapturing(kApp, 31, SprigInfo(c.appPid, 0x3001, 0xA1, 0xB1, File(Image(1000)))), 0u);
    const auto enter = bl.EnterReports();
    ASSERT_EQ(enter.size(), 1u);
    EXPECT_EQ(enter[0].bytes[1], c.byte1);
    EXPECT_EQ(enter[0].bytes[2], c.byte2);
    EXPECT_EQ(SleepsOf(5000).size(), c.settles);
    EXPECT_EQ(lines_, (std::vector<std::string>{"DeviceLib: PrepareDeviceSprig()"}));
    // A 1000-byte file goes as 19 blocks of 52 bytes and one of 12.
    const auto blocks = bl.Of(3);
    ASSERT_EQ(blocks.size(), 20u);
    std::vector<uint8_t> written;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].offset(), 52 * i);
      EXPECT_EQ(blocks[i].bytes[2], 0xA1);
      EXPECT_EQ(blocks[i].bytes[3], 0xB1);
      EXPECT_EQ(blocks[i].bytes[4], i < 19 ? 52 : 12);
      written.insert(written.end(), blocks[i].bytes.begin() + 10, blocks[i].bytes.begin() + 10 + blocks[i].bytes[4]);
    }
    EXPECT_EQ(written, Image(1000));
    EXPECT_EQ(bl.Of(2).size(), 1u);
    EXPECT_EQ(bl.Of(1).size(), 1u);
    EXPECT_EQ(Progress().back(), 100u);
  }
}

TEST_F(KVEFlashSprigTest, FirstFormAnswers) {
  struct Case {
    const char* name;
    bool inBootloader;
    uint8_t startStatus;
    std::array<uint8_t, 4> stored;
    bool file;
    uint32_t raw;
    size_t enters, resets;
  };
  const Case cases[] = {
      {"already in the bootloader: no enter report", true, 0, {1, 2, 3, 4}, true, 0, 0, 1},
      {"only byte 3 is compared with byte 7", false, 0, {1, 9, 9, 9}, true, 0, 1, 1},
      {"a different first byte fails, after the reset", false, 0, {7, 2, 3, 4}, true, DLEC_FWFLASHFAILED, 1, 1},
      {"a start status other than 0: no reset", false, 1, {1, 2, 3, 4}, true, 0xDEADBEEF, 1, 0},
      {"no file: reset and the open failure", false, 0, {1, 2, 3, 4}, false, 0x09E9FA11, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SprigModel bl{fake_, 0x2235, 0x3001};
    bl.startInBootloader = c.inBootloader;
    bl.startStatus = c.startStatus;
    bl.stored = c.stored;
    bl.Install();
    const std::string path = c.file ? File(Image(10)) : devicelib::testing::TempPath("missing.bin");
    (void)SendCapturing(c.inBootloader ? kBoot : kApp, 31, SprigInfo(0x2235, 0x3001, 1, 2, path));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(bl.EnterReports().size(), c.enters);
    EXPECT_EQ(bl.Of(1).size(), c.resets);
  }
}

TEST_F(KVEFlashSprigTest, WithModeTakesItsBlockSizeAndMode) {
  SprigModel bl{fake_, 0x4000, 0x4001};
  bl.Install();
  EXPECT_EQ(SendCapturing(kApp, 37, WithModeInfo(0x4000, 0x4001, 40, 0x07, File(Image(100)))), 0u);
  const auto enter = bl.EnterReports();
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].bytes[1], 0x02);
  EXPECT_EQ(enter[0].bytes[2], 0x07);
  std::vector<uint32_t> offsets, lengths;
  for (const Taken& t : bl.Of(3)) offsets.push_back(t.offset()), lengths.push_back(t.bytes[4]);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 40, 80}));
  EXPECT_EQ(lengths, (std::vector<uint32_t>{40, 40, 20}));
  EXPECT_TRUE(SleepsOf(10).empty());  // no pause between blocks
  EXPECT_EQ(lines_, (std::vector<std::string>{"DeviceLib: PrepareDeviceSprigWithMode()"}));

  Restart();
  SprigModel again{fake_, 0x4000, 0x4001};
  again.Install();
  EXPECT_EQ(Send(kApp, 37, WithModeInfo(0x4000, 0x4001, 0, 0x07, File(Image(100)))), DLEC_FWFLASHFAILED);
  EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_BADSIZE}));
  EXPECT_TRUE(again.taken.empty());
}

TEST_F(KVEFlashSprigTest, FeatureFormSendsFeatureBlocksUnderItsReportIdAndLogsItsSteps) {
  SprigModel bl{fake_, 0x5000, 0x5001};
  bl.featureSize = 300;
  bl.stored = {1, 2, 3, 9};
  bl.Install();
  EXPECT_EQ(SendCapturing(kApp, 39, FeatureInfo(0x5000, 0x5001, 256, 0x07, 1, 1, 17, File(Image(300)))),
            DLEC_FWFLASHFAILED);
  EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_FWFLASHFAILED}));
  for (const Taken& t : bl.taken) EXPECT_EQ(t.bytes[0], 0x07);  // every report under the payload's id
  const auto enter = bl.EnterReports();
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(enter[0].bytes.begin(), enter[0].bytes.begin() + 4),
            (std::vector<uint8_t>{0x07, 0x01, 0x01, 0x05}));
  const auto blocks = bl.Of(3);
  ASSERT_EQ(blocks.size(), 2u);
  for (const Taken& t : blocks) {
    EXPECT_EQ(t.type, devicelib::HRT_HIDFEATURE_OUT_INPUT_IN);
    EXPECT_EQ(t.bytes.size(), 300u);
  }
  EXPECT_EQ(devicelib::LoadU32(blocks[1].bytes.data() + 4) & 0xFFFF, 44u);  // u16 length
  EXPECT_EQ(blocks[1].offset(), 256u);
  EXPECT_TRUE(SleepsOf(10).empty());  // the no-pause flag
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "FWUpdate - Erasing",
                        "FWUpdate - FlashFirmwareSprigFeature start for device: 0x5000",
                        "FWUpdate - Writing 2 blocks of 256 bytes",
                        "FWUpdate - CRC check",
                        "FWUpdate - Failed to CRC check fsId: 5, fileId: 6",
                        "FWUpdate - Calculated CRC: 01 02 03 04",
                        "FWUpdate - Stored CRC: 01 02 03 09",
                        "FWUpdate - Resetting devices",
                    }));
  ASSERT_EQ(bl.Of(1).size(), 1u);
  EXPECT_EQ(bl.Of(1)[0].bytes[3], 0x05);  // the reset names the file system
}

TEST_F(KVEFlashSprigTest, HalvernVeltraQuorlReportKindFollowsTheBlockSize) {
  struct Case {
    uint32_t block;
    uint32_t type;
    size_t length;
  };
  for (const Case& c : {Case{64, devicelib::HRT_HIDIO, 80}, Case{65, devicelib::HRT_HIDFEATURE_OUT_INPUT_IN, 1025}}) {
    SCOPED_TRACE(c.block);
    Restart();
    SprigModel bl{fake_, 0x6000, 0x6001};
    bl.outputSize = 80;
    bl.Install();
    const auto image = Image(200);
    EXPECT_EQ(SendCapturing(kApp, 40, FeatureInfo(0x6000, 0x6001, c.block, 0, 0x09, 0, 19, File(image))), 0u);
    const auto blocks = bl.Of(3);
    ASSERT_FALSE(blocks.empty());
    std::vector<uint8_t> written;
    for (const Taken& t : blocks) {
      EXPECT_EQ(t.op, Op::Write);  // acknowledged-writes flag clear
      EXPECT_EQ(t.type, c.type);
      EXPECT_EQ(t.bytes.size(), c.length);
      EXPECT_EQ(t.offset(), written.size());
      const size_t n = t.bytes[4] | t.bytes[5] << 8;
      written.insert(written.end(), t.bytes.begin() + 10, t.bytes.begin() + 10 + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(written, image);
    EXPECT_EQ(blocks.size(), (200 + c.block - 1) / c.block);
    EXPECT_EQ(bl.EnterReports()[0].bytes[2], 0x09);  // the enter byte
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    for (size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 99u);
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "DeviceLib: FlashFirmwareHalvernVeltraQuorl()",
                          "DeviceLib: PrepareDeviceHalvernVeltraQuorl()",
                          "DeviceLib: Device is NOT in blpid, send Enter Bootloader command to device",
                          "DeviceLib: Device Success Enter bootloader mode",
                          "DeviceLib: Now send Erase Command",
                          "DeviceLib: ACK Received for Erase command.",
                          "DeviceLib: Device Success to Erase",
                          "DeviceLib: Now start to write binary data",
                          "DeviceLib: Complete Write to device, now CRC check",
                          "DeviceLib: CRC check Passed, take device out from bootloader mode",
                      }));
  }
}

TEST_F(KVEFlashSprigTest, HalvernVeltraQuorlErasesUpToSixTimesAndHoldsProgressOnAMismatch) {
  struct Case {
    const char* name;
    int failedErases;
    std::array<uint8_t, 4> stored;
    uint32_t raw;
    size_t erases, retryLines;
    bool reset;
  };
  const Case cases[] = {
      {"the sixth erase is answered", 5, {1, 2, 3, 4}, 0, 6, 5, true},
      {"six unanswered erases", 6, {1, 2, 3, 4}, 0xDEADBEEF, 6, 5, false},
      {"a checksum mismatch keeps progress below 100", 0, {1, 2, 3, 5}, DLEC_FWFLASHFAILED, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SprigModel bl{fake_, 0x6000, 0x6001};
    bl.failedErases = c.failedErases;
    bl.stored = c.stored;
    bl.Install();
    (void)SendCapturing(kApp, 40, FeatureInfo(0x6000, 0x6001, 32, 0, 0x09, 1, 19, File(Image(100))));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    EXPECT_EQ(bl.Of(2).size(), c.erases);
    EXPECT_EQ(std::count(lines_.begin(), lines_.end(),
                         "DeviceLib: No ACK Received for Erase command, retry to send the erase command"),
              static_cast<std::ptrdiff_t>(c.retryLines));
    EXPECT_EQ(SleepsOf(15).size(), c.retryLines);
    EXPECT_EQ(bl.Of(1).size(), c.reset ? 1u : 0u);
    const auto progress = Progress();
    for (size_t i = 0; i < progress.size(); ++i) {
      // 100 comes once, last, and only when the checksum passed.
      EXPECT_EQ(progress[i] == 100, c.raw == 0 && i + 1 == progress.size()) << progress[i];
    }
    if (c.raw == DLEC_FWFLASHFAILED) {
      EXPECT_EQ(Progress().back(), 99u);
      EXPECT_NE(std::find(lines_.begin(), lines_.end(), "DeviceLib: CRC check Failed, values not matched"), lines_.end());
    }
  }
}

TEST_F(KVEFlashSprigTest, BatchResetsEachCommandMaskOnce) {
  struct Case {
    uint8_t first, second;
    std::vector<uint8_t> resets;
  };
  for (const Case& c : {Case{0x10, 0x10, {0x11}}, Case{0x10, 0x20, {0x11, 0x21}}}) {
    SCOPED_TRACE(int(c.second));
    Restart();
    SprigModel bl{fake_, 0x7000, 0x7000};
    bl.Install();
    const std::string a = File(Image(60), "a.bin"), b = File(Image(40), "b.bin");
    EXPECT_EQ(SendCapturing(kApp, 42, BatchInfo(0x7000, 20, {{1, 2, c.first, true, a}, {3, 4, c.second, true, b},
                                                             {5, 6, 0x40, false, a}})),
              0u);
    std::vector<uint8_t> resets;
    for (const Taken& t : bl.Of(1)) resets.push_back(t.command());
    EXPECT_EQ(resets, c.resets);
    std::vector<uint8_t> erases;
    for (const Taken& t : bl.Of(2)) erases.push_back(t.command());
    EXPECT_EQ(erases, (std::vector<uint8_t>{static_cast<uint8_t>(c.first | 2), static_cast<uint8_t>(c.second | 2)}));
    EXPECT_EQ(SleepsOf(20).size(), 2u);  // the erase pause
    EXPECT_EQ(Progress(), (std::vector<uint32_t>{52, 60, 100}));
    EXPECT_EQ(lines_, (std::vector<std::string>{
                          "FWUpdate - FlashFirmwareBatchSprig start for device: 0x7000",
                          "FWUpdate - Total number of files: 2",
                          "FWUpdate - Updating file: " + a,
                          "FWUpdate - Erasing",
                          "FWUpdate - Writing 2 blocks of 52 bytes",
                          "FWUpdate - CRC check",
                          "FWUpdate - Updating file: " + b,
                          "FWUpdate - Erasing",
                          "FWUpdate - Writing 1 blocks of 52 bytes",
                          "FWUpdate - CRC check",
                          "FWUpdate - Resetting devices",
                          "FWUpdate - FlashFirmwareBatchSprig Success",
                      }));
  }
}

TEST_F(KVEFlashSprigTest, BatchRetriesABlockWhoseAnswerTimesOut) {
  // The HID layer retries a query five times itself; a try of the procedure is those six.
  struct Case {
    const char* name;
    int timedOut;
    uint32_t raw;
    size_t timeoutLines;
  };
  const Case cases[] = {
      {"two timed-out tries, then the answer", 12, 0, 2},
      {"three timed-out tries fail the update", 18, DLEC_FWFLASHFAILED, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    SprigModel bl{fake_, 0x7000, 0x7000};
    bl.timedOutBlocks = c.timedOut;
    bl.Install();
    const auto image = Image(60);
    (void)SendCapturing(kApp, 42, BatchInfo(0x7000, 0, {{1, 2, 0x10, true, File(image)}}));
    EXPECT_EQ(End(), (std::pair<uint32_t, uint32_t>{c.raw ? FW_FAILED : FW_FINISHED, c.raw}));
    size_t timeouts = 0;
    for (const auto& line : lines_) timeouts += line.rfind("FWUpdate - Timeout ", 0) == 0;
    EXPECT_EQ(timeouts, c.timeoutLines);
    const auto blocks = bl.Of(3);
    // Every try sends the first block again from its start.
    for (size_t i = 0; i < std::min<size_t>(blocks.size(), static_cast<size_t>(c.timedOut)); ++i) {
      EXPECT_EQ(blocks[i].bytes, blocks[0].bytes);
    }
    EXPECT_EQ(blocks[0].offset(), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 52, blocks[0].bytes.begin() + 10));
    if (c.raw == 0) {
      ASSERT_GT(lines_.size(), 6u);
      EXPECT_EQ(lines_[5], "FWUpdate - Timeout 1 to write at block no: 0, address: 0");
      EXPECT_EQ(lines_[6], "FWUpdate - Timeout 2 to write at block no: 0, address: 0");
      EXPECT_EQ(blocks.size(), 12u + 1 + 1);  // the first block three times in all, then the second
      EXPECT_EQ(blocks.back().offset(), 52u);
    } else {
      EXPECT_EQ(lines_.back(), "FWUpdate - FlashFirmwareBatchSprig Failed");
      EXPECT_EQ(bl.Of(1).size(), 1u);  // the attempted file's mask is reset all the same
    }
  }
}

}  // namespace kve_flash_sprig_test
