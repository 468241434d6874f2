// The TM2 controller library through the frame (library type 1) over two CX20805 models: its
// sleeps, CAPE commands and their object, firmware flashes and verifications with their status
// reports, the interface search of command 5, and removals.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/devicelib/cnxt/cx20805.h"
#include "driver/devicelib/tests/cnxt_chips.h"
#include "driver/devicelib/tm2_lib.h"

namespace tm2_lib_test {

namespace dl = devicelib;
namespace dt = devicelib::testing;

// The handles the firmware callback's reports named.
std::mutex reportedMutex;
std::vector<uint32_t> reportedHandles;
void RecordStatusAndHandle(DeviceInfo* device, void* data) {
  dt::RecordFlashStatus(device, data);
  std::lock_guard lock(reportedMutex);
  reportedHandles.push_back(device ? device->handle : 0);
}

class TM2 : public dt::CxCapeTest {
 protected:
  void SetUp() override {
    dt::CxCapeTest::SetUp();
    frame_ = std::make_unique<dl::DeviceLib>();
    frame_->InitializeWith(hid_.get());
    lib_ = std::make_unique<dl::TM2Lib>(*frame_);
    frame_->SetLibraryHandler(DEVICELIB_TYPE_CNXT, lib_.get());
    frame_->SetCallback(DEVICELIB_CB_FIRMWARE, &RecordStatusAndHandle);
    std::lock_guard lock(dt::flashStatusMutex);
    dt::flashStatuses.clear();
    std::lock_guard lock2(reportedMutex);
    reportedHandles.clear();
  }
  void TearDown() override {
    if (frame_) {
      frame_->SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
      frame_->SetLibraryHandler(DEVICELIB_TYPE_CNXT, nullptr);
    }
    lib_.reset();
    frame_.reset();
    dt::CxCapeTest::TearDown();
  }
  static std::vector<uint8_t> Packet(uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p(8 + payload.size());
    dl::StoreU32(p.data(), id);
    dl::StoreU32(p.data() + 4, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), p.begin() + 8);
    return p;
  }
  uint32_t Send(uint32_t handle, uint32_t id, const std::vector<uint8_t>& payload) {
    auto p = Packet(id, payload);
    return frame_->SendCommand(handle, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size()));
  }
  static std::vector<uint8_t> Path(const std::string& path) { return {path.begin(), path.end()}; }
  static std::vector<std::pair<uint32_t, uint32_t>> Statuses() {
    std::lock_guard lock(dt::flashStatusMutex);
    return dt::flashStatuses;
  }
  static std::vector<uint32_t> Progress() {
    std::vector<uint32_t> out;
    for (auto [s, v] : Statuses())
      if (s == FW_PROGRESS) out.push_back(v);
    return out;
  }
  // A payload of command 0: two unused bytes, then the CAPE record.
  static std::vector<uint8_t> Cape(uint32_t code, uint32_t count) {
    std::vector<uint8_t> p(62, 0);
    dl::StoreU32(p.data() + 2, code << 16 | count);
    dl::StoreU32(p.data() + 6, dl::kCapeControlApp);
    return p;
  }
  // The flash of `chip` holds two headers of a small image.
  static void SmallFlash(dt::CxCapeChip& chip) {
    chip.Header(0, 128, 0x20000);
    chip.Header(1, 128, 0x20000);
  }
  static std::vector<uint8_t> Block(const std::vector<uint8_t>& bytes, uint32_t block) {
    return {bytes.begin() + block * 4096, bytes.begin() + (block + 1) * 4096};
  }

  std::unique_ptr<dl::DeviceLib> frame_;
  std::unique_ptr<dl::TM2Lib> lib_;
};

TEST_F(TM2, SleepsAreLimitedAndOtherCommandsTouchNothing) {
  std::vector<uint8_t> v(4);
  dl::StoreU32(v.data(), 59999);
  clock_.Clear();
  EXPECT_EQ(Send(handle_, 4, v), 0u);
  EXPECT_EQ(clock_.SleepsOfMs(59999), 1u);
  dl::StoreU32(v.data(), 60000);
  EXPECT_EQ(Send(handle_, 4, v), DLEC_INVALIDARG);
  dl::StoreU32(v.data(), 0);
  clock_.Clear();
  EXPECT_EQ(Send(handle_, 4, v), 0u);
  EXPECT_TRUE(clock_.SleepsMs().empty());
  EXPECT_EQ(Send(handle_, 4, {1, 0}), DLEC_INVALIDARG);

  EXPECT_EQ(Send(handle_, 9, {1, 2, 3}), 0u);
  EXPECT_TRUE(chip_.sent.empty());
  EXPECT_EQ(lib_->ObjectCount(), 0u);
  EXPECT_EQ(Send(0x7777, 9, {}), DLEC_DEVICENOTFOUND);
}

TEST_F(TM2, ACapeCommandMakesTheObjectAndKeepsIt) {
  auto p = Packet(0, Cape(0x0103, 4));
  ASSERT_EQ(frame_->SendCommand(handle_, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size())), 0u);
  // The reply stands over the request: ready, four words, the firmware version.
  EXPECT_EQ(dl::LoadU32(p.data() + 10), 0x80000000u | 0x0103u << 16 | 4);
  EXPECT_EQ(dl::LoadU32(p.data() + 18), 2u);
  EXPECT_EQ(lib_->ObjectCount(), 1u);
  EXPECT_EQ(chip_.Count(0x0008), 1u);  // one auto-configuration
  EXPECT_EQ(Send(handle_, 0, Cape(0x0103, 4)), 0u);
  EXPECT_EQ(chip_.Count(0x0008), 1u);
  EXPECT_EQ(chip_.Count(0x0103), 2u);

  chip_.statusFor[0x0103] = -3;
  EXPECT_EQ(Send(handle_, 0, Cape(0x0103, 4)), dl::kTM2CommandFailed);
  const size_t sent = chip_.sent.size();
  EXPECT_EQ(Send(handle_, 0, std::vector<uint8_t>(61, 0)), DLEC_INVALIDARG);
  EXPECT_EQ(chip_.sent.size(), sent);
}

TEST_F(TM2, AFlashWritesTheImageAndReportsItsProgress) {
  SmallFlash(chip_);
  const dt::CxSfsImage image = dt::CxSfsImage::Small();
  const std::string path = image.Write("tm2.sfs");
  ASSERT_EQ(Send(handle_, 1, Path(path)), 0u);
  const auto statuses = Statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), (std::pair<uint32_t, uint32_t>{FW_STARTED, 0}));
  EXPECT_EQ(statuses.back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
  EXPECT_EQ(Progress(), (std::vector<uint32_t>{16, 33, 50, 66, 83, 100}));
  std::vector<uint8_t> header1 = Block(image.bytes, 1);
  header1[3] = 'A';
  EXPECT_EQ(Block(chip_.flash, 0), Block(image.bytes, 0));
  EXPECT_EQ(Block(chip_.flash, 1), header1);
  for (uint32_t b = 2; b < 6; ++b) EXPECT_EQ(Block(chip_.flash, b), Block(image.bytes, b)) << b;
  EXPECT_EQ(lib_->ObjectCount(), 1u);
}

TEST_F(TM2, ReadingTheCommandVerifiesInstead) {
  const dt::CxSfsImage image = dt::CxSfsImage::Small();
  std::copy(image.bytes.begin(), image.bytes.end(), chip_.flash.begin());
  const std::string path = image.Write("verify.sfs");
  auto p = Packet(1, Path(path));
  ASSERT_EQ(frame_->Read(handle_, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size())), 0u);
  EXPECT_EQ(chip_.Count(0x000E) + chip_.Count(0x000F), 0u);  // nothing written
  EXPECT_GT(chip_.Count(0x010E), 0u);
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
}

TEST_F(TM2, FailuresReportTheirCodeAndAnswerTheFamilysOwn) {
  EXPECT_EQ(lib_->FlashFirmware(handle_, "x", nullptr, 4), dl::kTM2BadFirmwareType);
  EXPECT_EQ(lib_->VerifyFirmware(handle_, "x", nullptr, 0), dl::kTM2BadFirmwareType);
  EXPECT_EQ(lib_->ObjectCount(), 0u);
  EXPECT_EQ(Send(handle_, 4, {}), DLEC_INVALIDARG);

  // The image does not fit the flash (five blocks by its header, the plan writes six).
  chip_.flashId = 0x123456;
  chip_.Header(0, 5, 0x20000);
  chip_.Header(1, 5, 0x20000);
  const std::string path = dt::CxSfsImage::Small().Write("nofit.sfs");
  EXPECT_EQ(Send(handle_, 1, Path(path)), DLEC_FWFLASHFAILED);
  EXPECT_EQ(Statuses().back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_FWFLASHFAILED}));
  EXPECT_EQ(lib_->ObjectCount(), 1u);  // a failed operation keeps its object
  EXPECT_EQ(chip_.Count(0x000E), 0u);

  EXPECT_EQ(Send(handle_, 1, Path("/nonexistent/image.sfs")), DLEC_FWFLASHFAILED);
}

TEST_F(TM2, EachFirmwareOperationReplacesTheHandlesObject) {
  SmallFlash(chip_);
  const std::string path = dt::CxSfsImage::Small().Write("twice.sfs");
  ASSERT_EQ(Send(handle_, 1, Path(path)), 0u);
  dl::ICxAudioHidDev* first = lib_->ObjectFor(handle_);
  ASSERT_NE(first, nullptr);
  first->AddRef();  // keeps the first one alive, so that the second cannot take its address
  SmallFlash(chip_);
  ASSERT_EQ(Send(handle_, 1, Path(path)), 0u);
  EXPECT_EQ(lib_->ObjectCount(), 1u);
  EXPECT_NE(lib_->ObjectFor(handle_), first);
  EXPECT_EQ(first->Release(), 0u);  // the library had let it go
  EXPECT_EQ(chip_.Count(0x0008), 2u);

  // A CAPE command reuses the object a flash left.
  dl::ICxAudioHidDev* second = lib_->ObjectFor(handle_);
  ASSERT_EQ(Send(handle_, 0, Cape(0x0103, 4)), 0u);
  EXPECT_EQ(lib_->ObjectFor(handle_), second);
  EXPECT_EQ(chip_.Count(0x0008), 2u);
}

TEST_F(TM2, RemovalsOfTheMakersDevicesDropTheirObjects) {
  ASSERT_EQ(Send(handle_, 0, Cape(0x0103, 4)), 0u);
  ASSERT_EQ(Send(foreignHandle_, 0, Cape(0x0103, 4)), 0u);
  ASSERT_EQ(lib_->ObjectCount(), 2u);
  ASSERT_TRUE(sim_->Unplug("foreign"));
  hid_->WaitIdle();
  EXPECT_NE(lib_->ObjectFor(foreignHandle_), nullptr);
  ASSERT_TRUE(sim_->Unplug("cape"));
  hid_->WaitIdle();
  EXPECT_EQ(lib_->ObjectFor(handle_), nullptr);
  EXPECT_EQ(lib_->ObjectCount(), 1u);
}

TEST_F(TM2, CommandFiveFlashesTheInterfaceItFinds) {
  SmallFlash(foreign_);
  const dt::CxSfsImage image = dt::CxSfsImage::Small();
  const std::string path = image.Write("five.sfs");
  auto payload = [&](uint32_t pid) {
    std::vector<uint8_t> p(dl::kTM2InterfacePayloadBytes, 0);
    dl::StoreU32(p.data(), kForeignVid);
    dl::StoreU32(p.data() + 4, pid);
    dl::StoreU32(p.data() + 8, 1);
    dl::StoreU32(p.data() + 12, 0x000C);
    std::copy(path.begin(), path.end(), p.begin() + 16);
    return p;
  };
  EXPECT_EQ(Send(handle_, 5, payload(0x9999)), DLEC_DEVICENOTFOUND);
  EXPECT_TRUE(Statuses().empty());
  EXPECT_EQ(Send(handle_, 5, std::vector<uint8_t>(271, 0)), DLEC_INVALIDARG);

  ASSERT_EQ(Send(handle_, 5, payload(kForeignPid)), 0u);
  EXPECT_EQ(Block(foreign_.flash, 3), Block(image.bytes, 3));
  EXPECT_TRUE(chip_.sent.empty());
  EXPECT_NE(lib_->ObjectFor(foreignHandle_), nullptr);
  std::lock_guard lock(reportedMutex);
  ASSERT_FALSE(reportedHandles.empty());
  for (uint32_t h : reportedHandles) EXPECT_EQ(h, handle_);
}

// A CX2077x behind library type 1: firmware type 2 patches its EEPROM from an S37 file, with
// progress as a share of the file's data bytes.
class TM2Cx2077x : public dt::CxChipTest {
 protected:
  void TearDown() override {
    if (frame_) frame_->SetCallback(DEVICELIB_CB_FIRMWARE, nullptr);
    lib_.reset();
    frame_.reset();
    dt::CxChipTest::TearDown();
  }
  void Start() {
    StartChip(33, 37);
    chip_.Format(9);
    chip_.regs[0x123B] = 9;
    chip_.SetFirmware(0x00, 0x15);
    frame_ = std::make_unique<dl::DeviceLib>();
    frame_->InitializeWith(hid_.get());
    lib_ = std::make_unique<dl::TM2Lib>(*frame_);
    frame_->SetLibraryHandler(DEVICELIB_TYPE_CNXT, lib_.get());
    frame_->SetCallback(DEVICELIB_CB_FIRMWARE, &dt::RecordFlashStatus);
    std::lock_guard lock(dt::flashStatusMutex);
    dt::flashStatuses.clear();
  }
  uint32_t Flash(const std::string& path) {
    std::vector<uint8_t> p(8 + path.size());
    dl::StoreU32(p.data(), 2);
    dl::StoreU32(p.data() + 4, static_cast<uint32_t>(path.size()));
    std::copy(path.begin(), path.end(), p.begin() + 8);
    return frame_->SendCommand(handle_, DEVICELIB_TYPE_CNXT, p.data(), static_cast<uint32_t>(p.size()));
  }
  std::unique_ptr<dl::DeviceLib> frame_;
  std::unique_ptr<dl::TM2Lib> lib_;
};

TEST_F(TM2Cx2077x, AnS37PatchReportsItsShareOfTheFilesBytes) {
  Start();
  std::vector<uint8_t> image(64);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x40 + i);
  const std::string file = dt::CxS37File("tm2.s37", {{0x400, image}, {0x600, {'C', 'X', '3', 0}}});
  ASSERT_EQ(Flash(file), 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), chip_.eeprom.begin() + 0x400));
  std::vector<std::pair<uint32_t, uint32_t>> statuses;
  {
    std::lock_guard lock(dt::flashStatusMutex);
    statuses = dt::flashStatuses;
  }
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), (std::pair<uint32_t, uint32_t>{FW_STARTED, 0}));
  EXPECT_EQ(statuses.back(), (std::pair<uint32_t, uint32_t>{FW_FINISHED, 0}));
  std::vector<uint32_t> progress;
  for (auto [s, v] : statuses)
    if (s == FW_PROGRESS) progress.push_back(v);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100u);

  // More than the EEPROM holds: the patch fails and the library answers its own failure.
  const std::string huge = dt::CxS37File("tm2-huge.s37", {{0x20000, {1}}, {0x20010, {'C', 'X', '3'}}});
  EXPECT_EQ(Flash(huge), DLEC_FWFLASHFAILED);
  std::lock_guard lock(dt::flashStatusMutex);
  EXPECT_EQ(dt::flashStatuses.back(), (std::pair<uint32_t, uint32_t>{FW_FAILED, DLEC_FWFLASHFAILED}));
}

}  // namespace tm2_lib_test
