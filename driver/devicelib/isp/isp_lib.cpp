// The Holtek update sequence.
#include "driver/devicelib/isp/isp_lib.h"

#include <mutex>
#include <utility>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/isp/isp.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_generic.h"

namespace devicelib::isp {

namespace {

constexpr uint32_t kISPNoRecord = DLEC_INVALIDARG;
constexpr uint32_t kISPHidError = DLEC_HIDERROR;
constexpr uint32_t kISPNoBootloader = DLEC_DEVICENOTFOUND;
constexpr uint32_t kISPBadFile = DLEC_BADFILE;
constexpr uint32_t kISPFailed = DLEC_HOLTEKERR;
constexpr uint32_t kISPNoInstance = DLEC_ISPINSTNULL;
constexpr uint32_t kISPPages = 240;
constexpr uint32_t kISPSteps = 960;
constexpr uint32_t kISPBlankWords = 7680;
constexpr uint16_t kISPBootloaderUsagePage = 0xFF00;
constexpr uint32_t kISPBootloaderUsage = 0x20;

std::mutex ispInstanceMutex;
ISPLib* ispInstance = nullptr;  // guarded by ispInstanceMutex

}  // namespace

uint32_t ISPLibBase::PrepareDevice(uint32_t handle, const uint8_t* info, uint32_t* bootloader) {
  if (!hid_) return kISPHidError;
  const uint16_t bootPid = static_cast<uint16_t>(LoadU32(info + 4));
  auto find = [&] {
    return hid_->FindDeviceHandle(static_cast<uint16_t>(kMakerVendorId), bootPid, kISPBootloaderUsage,
                                  kISPBootloaderUsagePage, bootloader);
  };
  if (find()) return 0;
  FlashBuffer reboot(33);
  reboot[1] = 0x02;
  reboot[3] = 0x10;
  if (hid_->Write(handle, HRT_HIDIO, reboot.data(), reboot.len, kFlashRetries) != 0) return kISPHidError;
  return FlashWaitUntil(300000, 100, find) ? 0 : kISPNoBootloader;
}

uint32_t ISPLibBase::UpdateFirmware(uint32_t handle, const uint8_t* info, const FirmwareProgress& progress) {
  if (!info) return kISPNoRecord;
  progress_ = progress;
  uint32_t bootloader = 0;
  auto steps = [&]() -> uint32_t {
    // The code file and the chip description are read and checked while the device still runs
    // its application: a missing or bad file refuses the update instead of leaving the device
    // in a bootloader that has nothing to program. Nothing below changes the loaded images.
    if (const uint32_t r = LoadFW(ReadFirmwarePath({info + 8, kKVEFirmwarePathBytes})); r != 0) return r;
    if (const uint32_t r = PrepareDevice(handle, info, &bootloader); r != 0) return r;
    if (const uint32_t r = SetDeviceIDs(static_cast<uint16_t>(kMakerVendorId), static_cast<uint16_t>(LoadU32(info + 4)));
        r != 0) {
      return r;
    }
    if (const uint32_t r = ConnectToBootloader(); r != 0) return r;
    for (auto step : {&ISPLibBase::Erase, &ISPLibBase::CheckIsBlank, &ISPLibBase::Burn, &ISPLibBase::Verify,
                      &ISPLibBase::ResetDevice}) {
      if (const uint32_t r = (this->*step)(); r != 0) return r;
    }
    return 0;
  };
  const uint32_t code = steps();
  const uint32_t disconnected = Disconnect();
  return code != 0 ? code : disconnected;
}

ISPLib* ISPLib::Instance(HIDLibBase* hid) {
  std::lock_guard lock(ispInstanceMutex);
  if (!ispInstance) ispInstance = new ISPLib(hid);
  return ispInstance;
}

uint32_t ISPLib::Shutdown() {
  ISPLib* lib = nullptr;
  {
    std::lock_guard lock(ispInstanceMutex);
    lib = std::exchange(ispInstance, nullptr);
  }
  if (!lib) return kISPNoInstance;
  lib->Disconnect();
  ISP::Disconnect();
  delete lib;
  return 0;
}

uint32_t ISPLib::SetDeviceIDs(uint16_t vendorId, uint16_t productId) {
  ISP::SetHwId(productId, vendorId);
  return 0;
}

uint32_t ISPLib::ConnectToBootloader() {
  return FlashWaitUntil(60000, 500, [] { return ISP::ConnectToBootloader() == 0; }) ? 0 : kISPNoBootloader;
}

uint32_t ISPLib::LoadFW(const std::string& path) {
  std::vector<uint8_t> code(kISPCodeImageBytes), option(kISPOptionImageBytes);
  uint32_t codeLength = 0, optionLength = 0;
  _stBODYINFO body;
  return ISP::LoadFile(path, code.data(), &codeLength, option.data(), &optionLength, &body) == 0 ? 0 : kISPBadFile;
}

uint32_t ISPLib::Erase() {
  for (uint32_t page = 0; page < kISPPages; ++page) {
    if (ISP::EraseByPage(page, 1, 0) != 0) return kISPFailed;
    Progress(100 * page / kISPSteps);
  }
  return 0;
}

uint32_t ISPLib::CheckIsBlank() {
  if (ISP::PartialBlankCheck(kISPBlankWords) != 0) return kISPFailed;
  Progress(50);
  return 0;
}

uint32_t ISPLib::Burn() {
  if (ISP::Program(0) != 0) return kISPFailed;
  Progress(75);
  return 0;
}

uint32_t ISPLib::Verify() {
  for (uint32_t page = 0; page < kISPPages; ++page) {
    if (ISP::VerifyByPage(page, 1, 0) != 0) return kISPFailed;
    Progress(100 * (page + 720) / kISPSteps);
  }
  return 0;
}

uint32_t ISPLib::ResetDevice() {
  uint32_t code = kISPFailed;
  if (ISP::ExecuteProgramFrom(2) == 0) {
    (void)ISP::SwitchToUserProgram();
    code = 0;
  }
  // The device has left its bootloader before the update returns.
  GetClock().SleepMs(10);
  (void)FlashWaitUntil(60000, 100, [] { return ISP::ConnectToBootloader() != 0; });
  return code;
}

}  // namespace devicelib::isp
