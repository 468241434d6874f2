// The firmware-update frame shared by the flash commands of every family.
#include "driver/devicelib/firmware_frame.h"

#include <mutex>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/sequencer.h"

namespace devicelib {

namespace {
constexpr uint32_t kFirmwareOpenFailed = 0x09E9FA11;  // HLER_OPENFAILED of the procedures

// One update at a time, whichever family runs it.
std::mutex& FirmwareUpdateLock() {
  static std::mutex m;
  return m;
}
}  // namespace

uint32_t MapKVEFirmwareResult(uint32_t code) {
  if (code == 0) return DLEC_OK;
  return code == kFirmwareOpenFailed ? DLEC_BADFILE : DLEC_FWFLASHFAILED;
}

uint32_t RunFirmwareFrame(DeviceLib& frame, uint32_t handle, const FirmwareProcedure& procedure,
                          FirmwareResultMap map) {
  DeviceInfo* device = frame.FindDeviceByHandle(handle);
  if (!device) return DLEC_DEVICENOTFOUND;
  std::lock_guard update(FirmwareUpdateLock());
  Sequencer::Instance().StopDevice(handle);
  // The slot gets its own copy: progress reports read it under the frame's lock, while the start
  // and end reports here use ours.
  frame.SetCurrentFirmwareDevice(CloneDeviceInfo(*device));
  frame.ReportFirmwareStatus(device, FW_STARTED, 0);
  const uint32_t code = procedure([&frame](uint32_t percent) { frame.FirmwareCallback(percent); });
  uint32_t answer = DLEC_OK;
  if (code == 0) {
    frame.ReportFirmwareStatus(device, FW_FINISHED, 0);
  } else {
    frame.ReportFirmwareStatus(device, FW_FAILED, code);
    answer = map ? map(code) : code;
  }
  frame.SetCurrentFirmwareDevice(nullptr);
  FreeDeviceInfoList(device);
  return answer;
}

}  // namespace devicelib
