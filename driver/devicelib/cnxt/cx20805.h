// The CX20805 chip class: a chip whose firmware takes CAPE commands, 60-byte records carried in
// 62-byte reports of id 1 and answered by 60-byte replies that the library polls for. Through them
// it reads and writes chip memory words, drives an I2C master (and through it a CX2070x behind the
// chip, reached over this object's register interface), reads, writes, erases and protects the SPI
// flash that holds the firmware, and flashes or verifies an SFS image (sfs.h) by its upgrade plan.
// The SFS file table over the flash is in sfs.cpp.
//
// Ownership, threads: as CxAudioHidDevice. The constructor talks to the device (it probes the I2C
// master and the flash and sizes the flash); the secondary CX2070x is searched for on demand and
// kept until the object goes. Commands of one object are strict write-then-poll exchanges and must
// not interleave: the owner calls one object from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "driver/devicelib/cnxt/cx2070x.h"
#include "driver/devicelib/cnxt/sfs.h"

namespace devicelib {

// Application ids of CAPE commands.
inline constexpr uint32_t kCapeControlApp = 0xB32D2300;
inline constexpr uint32_t kCapeStreamerApp = 0xB72D3300;
inline constexpr uint32_t kCapePriorityApp = 0x033BF300;

// Chip statuses the class looks at.
inline constexpr int16_t kCapeBadArguments = -1058;  // the command exists: its arguments are wrong
inline constexpr int16_t kCapeWindowTooBig = -1049;
inline constexpr int16_t kCapeEraseFailed = -62;

enum CXCAPE_MEMORY_TYPE : uint32_t { CXCAPE_MEMORY_0 = 0, CXCAPE_MEMORY_1 = 1 };

// A CAPE record as the 60 little-endian bytes of a report, and back.
void CapeToBytes(const CAPE_FW_FULL_COMMAND& c, uint8_t* out);
void CapeFromBytes(const uint8_t* in, CAPE_FW_FULL_COMMAND& c);

// The size of the SPI flash with this id, 0xFFFFFFFF when the id is not known.
uint32_t CxSpiFlashSize(uint32_t id);

class CxAudioHidDev20805 final : public CxAudioHidDevice,
                                 public ICxAudioHidDevIO,
                                 public ICxAudioHidDevI2C,
                                 public ICxAudioHidDevSendCmd,
                                 public ICxAudioHidDevSpimem,
                                 public ICxAudioHidDevSfs,
                                 public ICxDevRegIO {
 public:
  CxAudioHidDev20805(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags, const _HID_DEV_INFO* info);
  ~CxAudioHidDev20805() override;

  // "ICxAudioHidDev", "ICxAudioHidDevIO", "ICxAudioHidDevSendCmd" always; "ICxAudioHidDevI2C"
  // while the I2C master is available; "ICxAudioHidDevSpimem", "ICxAudioHidDevSfs" while the flash
  // is.
  void* QueryInterface(const char* name) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // ---- what the class replaces of the base ----
  uint32_t EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                      _MEMOP_FEEDBACK* feedback) override;
  uint32_t EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                       _MEMOP_FEEDBACK* feedback) override;
  uint32_t EepromGetSize() override;
  uint32_t EepromPrepareForPatch() override;
  uint32_t EepromWriteSerialNumber(const wchar_t* text, uint32_t sizeBytes, const __S37_FILE* summary) override;
  // Flashes (mode bit 0) or verifies (bit 1) an SFS image; `feedback` is a _MEMOP_FEEDBACK or null.
  uint32_t EepromPatch(uint32_t mode, const wchar_t* file, void* feedback) override;
  // Patches the CX2070x behind the chip from an S37 file through its register window.
  uint32_t Cx2070xEepromPatch(uint32_t mode, const wchar_t* file, void* feedback) override;
  uint32_t DeviceReset() override;
  uint32_t IsSoftwareResetSupported() override;
  uint32_t IsSecondaryCx2070xDeviceConnected() override;
  uint32_t IsMemoryWritable(uint32_t memoryType) override;
  uint32_t DeviceGetFirmwareVersion(_HID_DEV_VERSION* out) override;
  uint32_t DeviceGetFirmwareVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetRomVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetPatchVersion(_HID_DEV_VERSION* out) override;
  uint32_t DeviceGetPatchVersionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetChipVersion(uint8_t* out) override;
  uint32_t DeviceGetChipCode(uint32_t* out) override;
  uint32_t DeviceGetChipCodeString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetDescriptionString(char* buffer, uint32_t size) override;
  uint32_t DeviceGetProductString(wchar_t* buffer, uint32_t size) override;

  // ---- raw reports ----
  uint32_t Write(uint8_t* data, uint32_t length) override;
  uint32_t Read(uint8_t* data, uint32_t length) override;

  // ---- I2C master ----
  uint32_t I2CTunnelConfigure(int a, int b) override;
  // Bus 0 serves reads, bus 1 writes; the answer is 0 whatever the checks or the chip said.
  uint32_t I2CTunnelConfigure(uint32_t bus, uint32_t s1, uint32_t maxLength, uint32_t s3, uint32_t deviceAddress,
                              uint32_t s5, uint32_t registerWidth, uint32_t speed);
  uint32_t I2CTunnelWrite(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
  uint32_t I2CTunnelRead(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) override;
  uint32_t I2CTunnelRegisterReadByte(uint8_t deviceAddress, uint32_t reg, uint8_t* out) override;
  uint32_t I2CTunnelRegisterWriteByte(uint8_t deviceAddress, uint32_t reg, uint8_t value) override;
  // One byte over the configured bus of the operation (0 read, 1 write).
  uint32_t I2CTunnelOperation(uint32_t operation, uint8_t deviceAddress, uint32_t reg, uint8_t* data, uint32_t length);

  // ---- CAPE commands ----
  // 12 without a request; 25/24 for a failed report, 24 for a reply that never became ready, 48
  // with the chip's negative status. The reply (when asked for) gets what was last read.
  uint32_t SendCommand(const CAPE_FW_FULL_COMMAND* request, CAPE_FW_FULL_COMMAND* reply,
                       ModuleReturnCodeTag* status) override;
  uint32_t MemoryReadDword(uint32_t memory, uint32_t address, uint32_t* out);
  uint32_t MemoryWriteDword(uint32_t memory, uint32_t address, uint32_t value, uint32_t mask);

  // ---- SPI flash (11 while the flash is not available, unless said) ----
  // The wanted window (64 without a pointer) shrinks by `step` (window/4 for 0) while the chip
  // refuses it as too big. 0, or 48 for every failure; the window reached is given back (0 on
  // failure).
  uint32_t SpimemOpen(uint32_t* window, uint32_t step) override;
  uint32_t SpimemClose() override;
  // Whole 32-bit words only: the last 1-3 bytes of a length that is no multiple of 4 stay untouched.
  uint32_t SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                      _MEMOP_FEEDBACK* feedback) override;
  uint32_t SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                       _MEMOP_FEEDBACK* feedback) override;
  uint32_t SpimemOperation(uint32_t operation, uint32_t address, uint32_t length, uint8_t* buffer,
                           uint32_t bufferLength);
  uint32_t SpimemReadBlock(uint32_t block, uint8_t* buffer, uint32_t length, _MEMOP_FEEDBACK* feedback);
  uint32_t SpimemWriteBlock(uint32_t block, uint8_t* data, uint32_t length, _MEMOP_FEEDBACK* feedback) override;
  // A block the chip would not erase but that reads back all 0xFF counts as erased.
  uint32_t SpimemEraseBlock(uint32_t block) override;
  uint32_t SpimemProtect(int on) override;
  // The size by the flash id; 0xFFFFFFFF unknown.
  uint32_t SpimemSize() override;
  // The flash description, derived from the flash's header once and cached.
  uint32_t SpimemInfo(sfs_flash_info_s* out) override;
  uint32_t SpimemMemorySize() { return eepromSize_; }

  // ---- SFS file table (sfs.cpp) ----
  uint32_t SfsFileCreate(uint32_t flags, uint32_t fileId, uint32_t blocks, uint32_t* index) override;
  uint32_t SfsFileOpen(uint32_t flags, uint32_t fileId, uint32_t* index) override;
  // Writes at the file's write offset, inside its own region only; `written` gets the bytes stored.
  uint32_t SfsFileWrite(uint32_t index, uint8_t* data, uint32_t length, uint32_t* written) override;
  uint32_t SfsFileRead(uint32_t index, uint8_t* buffer, uint32_t length, uint32_t* read) override;
  uint32_t SfsFileSeek(uint32_t index, uint32_t offset) override;
  uint32_t SfsFileClose(uint32_t index) override;
  uint32_t SfsFileDelete(uint32_t flags, uint32_t fileId) override;
  uint32_t SfsInfo(uint32_t what) override;

  // ---- register interface of the secondary CX2070x ----
  uint32_t ReadRegister(uint32_t address, uint8_t* out) override;
  uint32_t WriteRegister(uint32_t address, uint8_t value) override;
  uint32_t ReadRegisters(uint32_t address, uint32_t count, uint8_t* out) override;
  uint32_t WriteRegisters(uint32_t address, uint32_t count, uint8_t* values) override;

  // ---- chip helpers ----
  uint32_t EnumerateSecondaryCx2070xDevice();
  uint32_t FirmwareSetAppPriority(uint32_t a, uint32_t b);
  uint32_t FirmwareMCUSoftReset();
  uint32_t FirmwareSoftwareReset();
  uint32_t FirmwareStreamerAppReset();
  uint32_t FirmwareProtectHardware();
  uint32_t FirmwareUnprotectHardware();
  void WaitUs(uint32_t microseconds);

  bool I2CAvailable() const { return i2cAvailable_; }
  bool FlashAvailable() const { return flashAvailable_; }
  uint32_t SecondaryAddress() const { return secondaryAddress_; }

 private:
  struct I2CBus {
    uint32_t bus, s1, maxLength, s3, deviceAddress, s5, registerWidth, speed;
    bool valid;
  };

  uint32_t AutoConfigure20805();
  // One command to `app`: code, data words; the reply and status when asked for.
  uint32_t Command(uint32_t code, std::initializer_list<uint32_t> data, CAPE_FW_FULL_COMMAND* reply = nullptr,
                   ModuleReturnCodeTag* status = nullptr, uint32_t app = kCapeControlApp, int countField = -1);
  // A probe answered at all (or refused for its arguments only) shows the part is there.
  bool Probe(uint32_t code);
  uint32_t EnsureOpen();
  uint32_t OwnFirmwareVersion(_HID_DEV_VERSION* out);
  uint32_t SecondaryRegister(uint32_t address, uint8_t* out);
  // Hands a register access of the secondary to the I/O-progress callback: 1 when it stops.
  uint32_t RegisterProgress(uint32_t result, uint32_t address, uint8_t value);
  // The patch's steps (EepromPatch step 5).
  uint32_t RunPlanStep(uint32_t step, const sfs_upgrade_info_s& plan, std::FILE* file, uint32_t mode,
                       uint8_t tagByte, uint8_t* block, uint8_t* readBack, uint32_t& done, uint32_t& mismatches,
                       _MEMOP_FEEDBACK* feedback);
  uint32_t CheckedHeaderWrite(uint32_t block, std::FILE* file, bool replaceTag, uint8_t tagByte, uint8_t* buffer,
                              uint32_t failure);
  // SFS file table helpers (sfs.cpp).
  uint32_t SfsBankStart(uint32_t flags, bool create, uint32_t* start, uint32_t* limit);
  uint32_t SfsWriteMarker(uint32_t block, const char* tag, uint32_t length, uint32_t fileId);

  I2CBus buses_[2]{};
  uint32_t window_ = 0;
  bool open_ = false;
  sfs_flash_info_s flashInfo_{};
  bool flashInfoValid_ = false;
  std::unique_ptr<CxAudioHidDev2070x, void (*)(CxAudioHidDev2070x*)> secondary_{nullptr, nullptr};
  uint32_t secondaryAddress_ = 0;
  bool i2cAvailable_ = false;
  bool flashAvailable_ = false;
};

}  // namespace devicelib
