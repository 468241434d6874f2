// CxAudioHidDevice: the generic behaviour of a Conexant audio chip over its vendor HID interface.
// Register, EEPROM and memory access by HID output and input reports, versions and properties per
// chip type, EEPROM strings and the serial number, auto-configuration, and the memory patcher
// (cx_memory_patch.cpp). The chip variants derive from it (cx2070x.h).
//
// Ownership: reference-counted; the constructor leaves a count of 1 and the last Release deletes
// the object. The HID layer is the frame's; it outlives every object.
//
// Threads: no locks of its own (MutexAcquire and MutexRelease do nothing): the HID layer
// serialises the reports of one device and the object's owner calls it from one thread at a
// time. Progress callbacks run on the calling thread, between reports.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/devicelib/cnxt/cx_audio_hid.h"
#include "driver/devicelib/hid_lib.h"

namespace devicelib {

// The memory patcher's process-wide state, as the last check or reset left it: a byte of the
// EEPROM shadow (0 past its 8192 bytes) and the ignore ranges as {first, last} addresses.
uint8_t CxEepromShadowByte(uint32_t address);
std::vector<std::pair<uint32_t, uint32_t>> CxIgnoreRanges();

class CxAudioHidDevice : public ICxAudioHidDev {
 public:
  // The empty state over the HID interface `handle` (0: none yet; the variants set theirs); the
  // HID layer's Initialize is called (a second one does nothing).
  explicit CxAudioHidDevice(HIDLibBase* hid, uint32_t handle = 0);
  ~CxAudioHidDevice() override;
  CxAudioHidDevice(const CxAudioHidDevice&) = delete;
  CxAudioHidDevice& operator=(const CxAudioHidDevice&) = delete;

  void* QueryInterface(const char* name) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  uint32_t DeviceGetInfo(int index, _HID_DEV_INFO* out) override;
  uint32_t DeviceGetInfo(_HID_DEV_INFO* out) override;
  uint32_t DeviceAddInfo(const _HID_DEV_INFO* info) override;
  uint32_t DeviceGetEepromCustomInfo(__CXHID_EEPROM_CUSTOM_INFO* out) override;
  const char* DeviceGetDevicePath() override;
  uint32_t DeviceReset() override;
  uint32_t SetPatchCallbackRoutine(void* context, CxProgressCallback callback) override;
  uint32_t SetIOCallbackRoutine(void* context, CxProgressCallback callback) override;
  uint32_t EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                      _MEMOP_FEEDBACK* feedback) override;
  uint32_t EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                       _MEMOP_FEEDBACK* feedback) override;
  uint32_t EepromGetSize() override;
  uint32_t EepromPrepareForPatch() override;
  uint32_t EepromReadPointer(uint32_t address, uint16_t* out) override;
  uint32_t EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t sizeBytes) override;
  uint32_t EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size) override;
  uint32_t EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer, uint32_t sizeBytes) override;
  uint32_t EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint16_t stringAddress,
                                              const wchar_t* text) override;
  uint32_t EepromReadSerialNumber(wchar_t* buffer, uint32_t sizeBytes) override;
  uint32_t EepromWriteSerialNumber(const wchar_t* text, uint32_t sizeBytes, const __S37_FILE* summary) override;
  uint32_t RegistersRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                         _MEMOP_FEEDBACK* feedback) override;
  uint32_t RegistersWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                          _MEMOP_FEEDBACK* feedback) override;
  uint32_t RegisterReadByte(uint32_t address, uint8_t* out) override;
  uint32_t RegisterWriteByte(uint32_t address, uint8_t value) override;
  uint32_t RegisterReadWord(uint32_t address, uint16_t* out) override;
  uint32_t RegisterWriteWord(uint32_t address, uint16_t value) override;
  uint32_t RegisterBitFieldOperation(uint32_t operation, uint32_t address, uint32_t size, uint32_t low, uint32_t high,
                                     uint32_t* value) override;
  uint32_t RegisterReadBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t* out) override;
  uint32_t RegisterWriteBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t value) override;
  uint32_t RegisterReadBit(uint32_t address, uint32_t bit, uint8_t* out) override;
  uint32_t RegisterWriteBit(uint32_t address, uint32_t bit, uint8_t value) override;
  uint32_t RegisterSetBit(uint32_t address, uint32_t bit) override;
  uint32_t RegisterClearBit(uint32_t address, uint32_t bit) override;
  uint32_t MemoryRead(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer,
                      uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) override;
  uint32_t MemoryWrite(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length, uint8_t* buffer,
                       uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) override;
  uint32_t MemoryFill(uint32_t memoryType, uint32_t address, uint32_t length, uint8_t value) override;
  uint32_t MemoryOperation(uint32_t operation, uint32_t memoryType, uint32_t options, uint32_t address,
                           uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                           _MEMOP_FEEDBACK* feedback) override;
  uint32_t MemoryPatch(uint32_t memoryType, uint32_t options, const wchar_t* file, const char* const* lines,
                       uint32_t lineCount, void* feedback) override;
  uint32_t EepromPatch(uint32_t mode, const wchar_t* file, void* feedback) override;
  uint32_t Cx2070xEepromPatch(uint32_t mode, const wchar_t* file, void* feedback) override;
  uint32_t MemoryPatchCheckFile(const wchar_t* file, __S37_FILE* summary) override;
  uint32_t DeviceGetManufacturerString(wchar_t* buffer, uint32_t size) override;
  uint32_t DeviceGetProductString(wchar_t* buffer, uint32_t size) override;
  uint32_t DeviceGetSerialNumberString(wchar_t* buffer, uint32_t size) override;
  uint32_t DeviceGetIndexedString(uint32_t index, wchar_t* buffer, uint32_t size) override;
  uint32_t DeviceGetRomVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetFirmwareVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetPatchVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetChipVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetChipCodeString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetDescriptionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetFirmwareVersion(_HID_DEV_VERSION* out) override;
  uint32_t DeviceGetPatchVersion(_HID_DEV_VERSION* out) override;
  uint32_t DeviceGetChipVersion(uint8_t* out) override;
  uint32_t DeviceGetChipCode(uint32_t* out) override;
  uint32_t DeviceGetConfigurationVersion(uint8_t* out) override;
  uint32_t IsMemoryWritable(uint32_t memoryType) override;
  uint32_t IsSecondaryCx2070xDeviceConnected() override;
  uint32_t IsSoftwareResetSupported() override;
  uint32_t PropertyGet(uint32_t property) override;
  uint32_t WriteOutputReport(uint8_t* report, uint16_t length, uint32_t* written) override;
  uint32_t ReadInputReport(uint8_t reportId, uint8_t* buffer, uint16_t length, uint32_t* read) override;
  uint32_t ReadInputReport(int unused, uint8_t reportId, uint8_t* buffer, uint16_t length, uint32_t* read) override;
  uint32_t GetInputReport(void* unused, uint8_t* buffer, uint16_t length) override;

  // Stores the record, the chip type and copies of its memory records, DeviceInfos row and
  // property row. The flags are not used here.
  uint32_t Initialize(uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);
  uint32_t AutoConfigure();
  // The previous value; 0xFFFFFFFF and no change above 35.
  uint32_t PropertySet(uint32_t property, uint32_t value);
  uint32_t MutexAcquire() { return 0; }
  uint32_t MutexRelease() { return 0; }

  // The patch-progress callback and the shared context, as handed on to another object and back.
  CxProgressCallback PatchCallback() const { return patchCallback_; }
  void* CallbackContext() const { return callbackContext_; }
  void RestorePatchCallback(void* context, CxProgressCallback callback) {
    patchCallback_ = callback;
    callbackContext_ = context;
  }
  uint32_t ChipType() const { return chipType_; }
  uint32_t Handle() const { return handle_; }
  const CxMemoryInfo& MemoryRecord(uint32_t memoryType) const { return memory_[memoryType]; }

 protected:
  // EEPROM bytes 32-57.
  static constexpr uint32_t kCustomBlockAt = 32;
  static constexpr uint32_t kCustomBlockBytes = 26;
  uint8_t CustomTag() const { return custom_[41 - kCustomBlockAt]; }
  uint8_t CustomFormat() const { return custom_[42 - kCustomBlockAt]; }
  uint16_t SerialPointer() const {
    return static_cast<uint16_t>(custom_[56 - kCustomBlockAt] | custom_[57 - kCustomBlockAt] << 8);
  }
  uint32_t ReadCustomBlock();
  // Calls the patch-progress callback; true when it asks to stop.
  bool PatchProgress(uint32_t done, _MEMOP_FEEDBACK* feedback);

  std::atomic<uint32_t> refs_{1};
  uint32_t eepromSize_ = kCxUnknown;
  uint32_t softwareReset_ = 0;
  std::array<_HID_DEV_INFO, 4> infos_{};
  std::array<std::string, 4> paths_;  // the records' own copies of their paths
  uint32_t infoCount_ = 0;
  std::array<CxMemoryInfo, kCxMemoryTypes> memory_{};
  CxDeviceInfo deviceInfo_{};
  std::array<uint8_t, kCustomBlockBytes> custom_{};
  std::array<uint8_t, 2> header_{};  // EEPROM bytes 0 and 1: signature, size code
  std::array<uint32_t, 5> defaultConfiguration_{1000, 100, 100, 5, 1};  // [0]: the I2C tunnel's read limit
  CxProgressCallback patchCallback_ = nullptr;
  CxProgressCallback ioCallback_ = nullptr;
  void* callbackContext_ = nullptr;
  uint32_t handle_ = 0;
  HIDLibBase* hid_ = nullptr;
  std::array<uint32_t, kCxProperties> properties_{};
  uint32_t chipType_ = kCxUnknown;
  // The I2C tunnel's two settings and the 2077x generation flags, 0 at construction.
  int i2cA_ = 0, i2cB_ = 0;
  bool generationA_ = false, generationB_ = false;

 private:
  // Walks the memory operation's reports; the checks have passed.
  uint32_t MemoryTransfer(uint32_t operation, uint32_t memoryType, uint32_t options, uint32_t address,
                          uint32_t count, const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                          _MEMOP_FEEDBACK& feedback);
  uint16_t InputLength() const { return infos_[0].inputReportLength; }
  uint16_t OutputLength() const { return infos_[0].outputReportLength; }
};

}  // namespace devicelib
