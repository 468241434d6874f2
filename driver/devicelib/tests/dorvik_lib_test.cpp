// Dorvik chips over simulated devices whose scripts acknowledge each step: the bootloader entry
// (the USB controller re-enumerates as its bootloader), the erase, the block writers of the three
// kinds of part, the failure report, the reboot, progress and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "driver/devicelib/dorvik_lib.h"
#include "driver/devicelib/tests/test_support.h"

namespace dorvik_lib_test {

namespace dt = devicelib::testing;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kVid = 0x7788;
constexpr uint32_t kPid = 0x1001;
constexpr uint32_t kBootPid = 0x1002;

// Script rules: `dataAck` answers data blocks; `extra` rules come first.
std::string Devices(const std::string& dataAck, const std::string& extra = "") {
  const std::string common = R"("reportIds": true, "inputReportSize": 64, "outputReportSize": 64, "featureReportSize": 521)";
  const std::string rules = R"({"on": "output", "match": "06", "send": "06 00 5a"},
                                       {"on": "feature", "match": "06 a4", "send": ")" + dataAck + R"("})";
  return R"({"devices": [
    {"id": "dorvik", "vendorId": )" + std::to_string(kVid) + R"(, "productId": )" + std::to_string(kPid) +
         R"(, "usages": [["0xFF00", 1]], )" + common + R"(,
     "script": [)" + extra + R"({"on": "output", "match": "06 02 00", "unplug": ["dorvik"], "plug": ["boot"]}, )" + rules + R"(]},
    {"id": "boot", "vendorId": )" + std::to_string(kVid) + R"(, "productId": )" + std::to_string(kBootPid) +
         R"(, "usages": [["0xFFC0", 1]], "connected": false, )" + common + R"(,
     "script": [)" + extra + R"({"on": "output", "match": "06 a8", "unplug": ["boot"], "plug": ["dorvik"]}, )" + rules + R"(]}]})";
}

struct FlashRun {
  uint32_t answer = 0;
  std::vector<std::pair<uint32_t, uint32_t>> ends;  // start, finish or failure
  std::vector<uint32_t> progress;
  std::vector<dt::TraceLine> trace;
};

class DorvikLibTest : public ::testing::Test {
 protected:
  void Start(const std::string& doc) {
    Stop();
    trace_ = dt::TempPath("trace.log");
    std::filesystem::remove(trace_);
    road_.Start(doc, trace_);
    hid_ = road_.hid.get();
    frame_ = std::make_unique<devicelib::DeviceLib>();
    frame_->InitializeWith(hid_);
    hid_->WaitIdle();
    lib_ = std::make_unique<devicelib::DorvikLib>(*frame_);
    frame_->SetLibraryHandler(DEVICELIB_TYPE_DORVIK, lib_.get());
    frame_->SetCallback(DEVICELIB_CB_FIRMWARE, &dt::FirmwareStatusLog::Callback);
    dt::FirmwareStatusLog::Get().Clear();
  }
  void Stop() {
    if (frame_) {
      frame_->SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
      frame_->SetLibraryHandler(DEVICELIB_TYPE_DORVIK, nullptr);
    }
    lib_.reset();
    frame_.reset();
    hid_ = nullptr;
    road_.Stop();
  }
  void TearDown() override { Stop(); }

  uint32_t Handle(uint32_t pid = kPid) {
    return hid_->FindDeviceHandle(kVid, pid, 1, pid == kPid ? 0xFF00 : 0xFFC0).value_or(0);
  }
  std::string File(const Bytes& bytes) {
    const std::string path = dt::TempPath("dorvik.bin");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  static Bytes Info(uint8_t mode, const std::string& path, uint32_t bootPid = kBootPid) {
    Bytes p(devicelib::kDorvikFWUpdateInfoBytes, 0);
    devicelib::StoreU32(p.data() + 4, bootPid);
    p[8] = mode;
    p[9] = 0xEE;  // the failure report's command byte
    std::copy(path.begin(), path.end(), p.begin() + 10);
    return p;
  }
  FlashRun Flash(uint32_t handle, const Bytes& payload, uint32_t id = 0) {
    auto packet = dt::Packet({{id, payload}});
    FlashRun r;
    r.answer = frame_->SendCommand(handle, DEVICELIB_TYPE_DORVIK, packet.data(), static_cast<uint32_t>(packet.size()));
    hid_->WaitIdle();
    r.progress = dt::FirmwareStatusLog::Get().Progress();
    r.ends = dt::FirmwareStatusLog::Get().Ends();
    dt::FirmwareStatusLog::Get().Clear();
    r.trace = dt::ReadTrace(trace_);
    return r;
  }
  // The sets of a run as "device type hex-prefix" (data reports cut after their header).
  static std::vector<std::string> Sets(const FlashRun& r) {
    std::vector<std::string> out;
    for (const auto& l : r.trace) {
      if (l.type != "output" && l.type != "feature") continue;
      const size_t keep = l.type == "feature" ? 18 : 8;
      out.push_back(l.device + " " + l.type + " " + l.hex.substr(0, keep));
    }
    return out;
  }

  dt::SimRoad road_;
  std::string trace_;
  devicelib::HIDLib* hid_ = nullptr;
  std::unique_ptr<devicelib::DeviceLib> frame_;
  std::unique_ptr<devicelib::DorvikLib> lib_;
};

Bytes Image(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 3 + i / 512);
  return v;
}

TEST_F(DorvikLibTest, EachKindOfPartIsWrittenByItsOwnBlockRule) {
  Bytes dsp = Image(1536);
  std::fill(dsp.begin() + 512, dsp.begin() + 1024, 0xFF);
  struct Case {
    const char* name;
    uint8_t mode;
    Bytes image;
    std::vector<std::string> sets;
    std::vector<uint32_t> progress;
  };
  const std::vector<Case> cases = {
      {"USB controller", 0, Image(1024),
       {"dorvik output 06020000", "boot output 06a20000", "boot feature 06a400040200000000", "boot feature 06a400040200020000",
        "boot output 06a80000"},
       {25, 50, 50, 63, 100}},
      {"DSP", 1, dsp,
       {"dorvik output 06020100", "dorvik output 06a20100", "dorvik feature 06a401040200000000",
        "dorvik feature 06a401040200040000", "dorvik output 06a80100"},
       {25, 50, 50, 67, 100}},
      {"microcontroller", 3, Image(1000),
       {"dorvik output 06020300", "dorvik output 06a20300", "dorvik feature 06a403040200000000",
        "dorvik feature 06a403ec0100020000", "dorvik output 06a80300"},
       {25, 50, 50, 63, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Devices("06 a4 5a"));
    const uint32_t h = Handle();
    const FlashRun r = Flash(h, Info(c.mode, File(c.image)));
    EXPECT_EQ(r.answer, 0u);
    EXPECT_EQ(Sets(r), c.sets);
    EXPECT_EQ(r.progress, c.progress);
    EXPECT_EQ(r.ends, (std::vector<std::pair<uint32_t, uint32_t>>{{FW_STARTED, 0}, {FW_FINISHED, 0}}));
    // The data reports carry the image's bytes after their header, zero-filled to 521 bytes.
    for (const auto& l : r.trace) {
      if (l.type != "feature") continue;
      EXPECT_EQ(l.hex.size(), 2u * 521);
      const size_t offset = std::stoul(l.hex.substr(12, 2), nullptr, 16) << 8 | std::stoul(l.hex.substr(10, 2), nullptr, 16);
      const size_t n = std::min<size_t>(512, c.image.size() - offset);
      Bytes block(c.image.begin() + offset, c.image.begin() + offset + n);
      block.resize(512, 0);
      EXPECT_EQ(l.hex.substr(18, 1024), platform::hid::ToHex(block));
    }
    EXPECT_NE(Handle(), 0u);  // back as the normal interface
    EXPECT_EQ(Handle(kBootPid), 0u);
  }
}

TEST_F(DorvikLibTest, RefusalsAnswerTheirCodesAndFailuresAfterTheEntryAreReported) {
  struct Case {
    const char* name;
    std::string dataAck, extra;
    uint8_t mode;
    size_t size;
    bool fileExists;
    uint32_t raw, answer;
    std::vector<std::string> sets;
  };
  const std::vector<Case> cases = {
      {"mode above 5", "06 a4 5a", "", 6, 512, false, 0xDEADBEEF, DLEC_FWFLASHFAILED, {}},
      {"no file", "06 a4 5a", "", 3, 512, false, 0x09E9FA11, DLEC_BADFILE, {}},
      {"USB image of a partial block", "06 a4 5a", "", 0, 1000, true, 0x09E9FA11, DLEC_BADFILE, {}},
      {"block refused by its acknowledgement", "06 a4 5b", "", 4, 1024, true, 0xF1A5FA11, DLEC_FWFLASHFAILED,
       {"dorvik output 06020400", "dorvik output 06a20400", "dorvik feature 06a404040200000000", "dorvik output 06ee0400"}},
      {"USB bootloader never appears", "06 a4 5a", R"({"on": "output", "match": "06 02 00"}, )", 0, 1024, true, 0xDEADBEEF,
       DLEC_FWFLASHFAILED, {"dorvik output 06020000"}},
      {"erase refused", "06 a4 5a", R"({"on": "output", "match": "06 a2", "fail": true}, )", 2, 1024, true, 0xDEADBEEF,
       DLEC_FWFLASHFAILED,
       // the refused erase is tried six times (five retries)
       {"dorvik output 06020200", "dorvik output 06a20200", "dorvik output 06a20200", "dorvik output 06a20200",
        "dorvik output 06a20200", "dorvik output 06a20200", "dorvik output 06a20200", "dorvik output 06ee0200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Devices(c.dataAck, c.extra));
    std::string path = File(Image(c.size));
    if (!c.fileExists) {
      std::filesystem::remove(path);
      path += ".missing";
    }
    const FlashRun r = Flash(Handle(), Info(c.mode, path));
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_EQ(r.ends, (std::vector<std::pair<uint32_t, uint32_t>>{{FW_STARTED, 0}, {FW_FAILED, c.raw}}));
    EXPECT_EQ(Sets(r), c.sets);
  }
}

TEST_F(DorvikLibTest, APartAlreadyInItsBootloaderIsNotSentTheEntry) {
  Start(Devices("06 a4 5a"));
  // The payload names the interface's own product id as the bootloader's.
  const FlashRun r = Flash(Handle(), Info(3, File(Image(512)), kPid));
  EXPECT_EQ(r.answer, 0u);
  const auto sets = Sets(r);
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front(), "dorvik output 06a20300");
  EXPECT_EQ(r.progress, (std::vector<uint32_t>{25, 50, 50, 100}));
}

TEST_F(DorvikLibTest, TheSwitchChecksIdPayloadAndHandleFirst) {
  Start(Devices("06 a4 5a"));
  const uint32_t h = Handle();
  const std::string path = File(Image(512));
  EXPECT_EQ(Flash(h, Info(3, path), 1).answer, DLEC_INVALIDARG);
  Bytes shortPayload = Info(3, path);
  shortPayload.resize(devicelib::kDorvikFWUpdateInfoBytes - 1);
  EXPECT_EQ(Flash(h, shortPayload).answer, DLEC_INVALIDARG);
  const FlashRun unknown = Flash(h + 50, Info(3, path));
  EXPECT_EQ(unknown.answer, DLEC_DEVICENOTFOUND);
  EXPECT_TRUE(unknown.ends.empty());
  EXPECT_TRUE(Sets(unknown).empty());
  // Bit 31 set: still the flash command.
  EXPECT_EQ(Flash(h, Info(3, path), 0x80000000).answer, 0u);
}

}  // namespace dorvik_lib_test
