// The Holtek programming library: the fixed update sequence of command 21 (load and check the
// code file, put the device into its bootloader, connect, erase, blank-check, program, verify,
// reset) over
// the ISP protocol layer, with the firmware frame's progress route.
//
// Threads: an update runs on the caller's thread under the firmware frame's lock; the singleton
// is made by the first Instance call (DeviceLib::Initialize) and ended by Shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "driver/devicelib/firmware_frame.h"

namespace devicelib {
class HIDLibBase;
}

namespace devicelib::isp {

class ISPLibBase {
 public:
  // `hid` is the device library's HID layer; it outlives the library.
  explicit ISPLibBase(HIDLibBase* hid) : hid_(hid) {}
  // Runs the sequence for the device with `handle` and the KVFWUpdateInfo record `info`; 0, or
  // the first failure's code.
  virtual uint32_t UpdateFirmware(uint32_t handle, const uint8_t* info, const FirmwareProgress& progress);
  virtual ~ISPLibBase() = default;
  virtual uint32_t SetDeviceIDs(uint16_t vendorId, uint16_t productId) = 0;
  virtual uint32_t ConnectToBootloader() = 0;
  virtual uint32_t LoadFW(const std::string& path) = 0;
  virtual uint32_t Erase() = 0;
  virtual uint32_t CheckIsBlank() = 0;
  virtual uint32_t Burn() = 0;
  virtual uint32_t Verify() = 0;
  virtual uint32_t ResetDevice() = 0;
  virtual uint32_t Disconnect() = 0;
  // Finds the bootloader interface or reboots the device into it.
  virtual uint32_t PrepareDevice(uint32_t handle, const uint8_t* info, uint32_t* bootloader);

 protected:
  void Progress(uint32_t percent) const {
    if (progress_) progress_(percent);
  }
  HIDLibBase* hid_;
  FirmwareProgress progress_;  // the running update's
};

class ISPLib final : public ISPLibBase {
 public:
  // The process's library, made on first use over `hid` (later calls keep the first one's).
  static ISPLib* Instance(HIDLibBase* hid);
  // Disconnects and ends the process's library: 0, or 0x15900000 when there is none.
  static uint32_t Shutdown();

  explicit ISPLib(HIDLibBase* hid) : ISPLibBase(hid) {}
  uint32_t SetDeviceIDs(uint16_t vendorId, uint16_t productId) override;
  uint32_t ConnectToBootloader() override;
  uint32_t LoadFW(const std::string& path) override;
  uint32_t Erase() override;
  uint32_t CheckIsBlank() override;
  uint32_t Burn() override;
  uint32_t Verify() override;
  uint32_t ResetDevice() override;
  uint32_t Disconnect() override { return 0; }
};

}  // namespace devicelib::isp
