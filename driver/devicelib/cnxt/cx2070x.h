// The CX2070x chip class and its descendants (CX2077x, CX2085x, CX2089x): their construction and
// auto-configuration, chip versions and codes, the I2C tunnel to a device behind the chip, memory
// access and patching through the register window (0x2FC-0x400) of a CX2070x reached through
// another chip's register interface, and the EEPROM patch from an S37 file that keeps the
// device's serial number.
//
// Ownership, threads: as CxAudioHidDevice. The constructors talk to the device (their
// auto-configuration); a failure leaves the object usable with what was learnt.
#pragma once

#include <cstdint>

#include "driver/devicelib/cnxt/cx_audio_hid_device.h"

namespace devicelib {

class CxAudioHidDev2070x : public CxAudioHidDevice, public ICxAudioHidDevI2C {
 public:
  // An unconfigured object: a base of the variants, and the carrier of register-window transfers
  // to a CX2070x behind another chip.
  explicit CxAudioHidDev2070x(HIDLibBase* hid);
  // A CX2070x on the HID interface `handle`; flags bit 6 selects CX20562 mode.
  CxAudioHidDev2070x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);

  void* QueryInterface(const char* name) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  uint32_t I2CTunnelConfigure(int a, int b) override;
  uint32_t I2CTunnelWrite(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
  uint32_t I2CTunnelRead(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
  uint32_t I2CTunnelRegisterReadByte(uint8_t deviceAddress, uint32_t reg, uint8_t* out) override;
  uint32_t I2CTunnelRegisterWriteByte(uint8_t deviceAddress, uint32_t reg, uint8_t value) override;
  uint32_t I2CTunnelOperation(uint32_t operation, uint8_t deviceAddress, uint32_t reg, uint8_t* buffer,
                              uint32_t length);

  uint32_t DeviceReset() override;
  uint32_t EepromPrepareForPatch() override;
  // Mode bit 0 programs, bit 1 verifies, 0 only checks (`feedback` is then a __S37_FILE).
  uint32_t EepromPatch(uint32_t mode, const wchar_t* file, void* feedback) override;
  uint32_t DeviceGetChipVersion(uint8_t* out) override;
  uint32_t DeviceGetChipVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetChipCode(uint32_t* out) override;
  uint32_t DeviceGetChipCodeString(char* buffer, uint32_t size) override;

  // Register-window transfers over `io`, 256 bytes per command (memory types 0, 1 and 3).
  uint32_t MemoryOperationThruRegisters(ICxDevRegIO* io, uint32_t operation, uint32_t memoryType, uint32_t unused,
                                        uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength);
  uint32_t ReadMemoryThruRegisters(ICxDevRegIO* io, uint32_t address, uint8_t* buffer, uint32_t size);
  // Options bit 0 writes, bit 1 verifies; any block that differs fails (35).
  uint32_t MemoryPatchThruRegisters(ICxDevRegIO* io, uint32_t memoryType, uint32_t options, const wchar_t* file,
                                    const char* const* lines, uint32_t lineCount, _MEMOP_FEEDBACK* feedback);

 protected:
  uint32_t AutoConfigure2070x();
  // Record 0 becomes all zero but for the transport's report lengths of the handle.
  void TakeReportLengths(uint32_t handle);
};

class CxAudioHidDev2077x : public CxAudioHidDev2070x {
 public:
  CxAudioHidDev2077x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);

  uint32_t DeviceGetChipVersion(uint8_t* out) override;
  uint32_t DeviceGetChipCode(uint32_t* out) override;
  uint32_t DeviceGetChipCodeString(char* buffer, uint32_t size) override;

 protected:
  explicit CxAudioHidDev2077x(HIDLibBase* hid) : CxAudioHidDev2070x(hid) {}
  uint32_t AutoConfigure2077x();
};

class CxAudioHidDev2085x : public CxAudioHidDev2077x {
 public:
  CxAudioHidDev2085x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);

  uint32_t DeviceGetChipCode(uint32_t* out) override;

 protected:
  explicit CxAudioHidDev2085x(HIDLibBase* hid) : CxAudioHidDev2077x(hid) {}
  uint32_t AutoConfigure2085x();
};

class CxAudioHidDev2089x : public CxAudioHidDev2085x {
 public:
  CxAudioHidDev2089x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);

  uint32_t DeviceReset() override;
  uint32_t DeviceGetChipCode(uint32_t* out) override;
};

}  // namespace devicelib
