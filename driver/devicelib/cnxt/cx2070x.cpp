// The CX2070x family: construction and auto-configuration per variant, chip versions and codes,
// the I2C tunnel, the register window and the EEPROM patch.
#include "driver/devicelib/cnxt/cx2070x.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/fw_files/s37.h"

namespace devicelib {

namespace {

// Registers of the CX2070x.
constexpr uint32_t kCx2070xRevision = 0x4B8;
constexpr uint32_t kCx2070xChipCode = 0x1005;
constexpr uint32_t kCx2070xControl = 0x1000;  // bit 7: the EEPROM is being patched
constexpr uint32_t kCxWindowAddress = 0x2FC;  // 0x2FC-0x2FE: address bits 0-23
constexpr uint32_t kCxWindowCount = 0x2FF;    // bytes - 1
constexpr uint32_t kCxWindowData = 0x300;
constexpr uint32_t kCxWindowCommand = 0x400;  // bit 7 set while busy; also the reset register
constexpr uint32_t kCxWindowChunk = 256;
constexpr uint32_t kCxWindowPolls = 100;

constexpr uint8_t kCxTunnelOutId = 6;
constexpr uint8_t kCxTunnelInId = 7;
constexpr size_t kCxTunnelReport = 62;

bool CxSerialTag(uint8_t tag) { return tag == 's' || tag == 'S'; }

// Compared without regard to case over the text's length plus one, at most `limit` characters.
int CxCompareVersion(const char* text, const char* than, size_t limit) {
  return ::strncasecmp(text, than, std::min(std::strlen(text) + 1, limit));
}

}  // namespace

// ---- CX2070x ----

CxAudioHidDev2070x::CxAudioHidDev2070x(HIDLibBase* hid) : CxAudioHidDevice(hid) {}

CxAudioHidDev2070x::CxAudioHidDev2070x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags,
                                       const _HID_DEV_INFO* info)
    : CxAudioHidDevice(hid) {
  handle_ = handle;
  if (Initialize(chipType, flags, info) != kCxOk) return;
  if (flags & kCxFlag20562Mode) {
    // The chip speaks the CX20562 protocol: its lengths, flags and report layout, its own ids.
    const CxDeviceInfo& old = DeviceInfos[CXHID_DEVTYPE_CX20562];
    deviceInfo_.nominalIn = old.nominalIn;
    deviceInfo_.nominalOut = old.nominalOut;
    deviceInfo_.flags = old.flags | kCxFlag20562Mode;
    for (uint32_t i = 0; i < kCxMemoryTypes; ++i) {
      const CxMemoryInfo& m = CX20562MemoryInfo[i];
      memory_[i].highestAddress = m.highestAddress;
      memory_[i].unit = m.unit;
      memory_[i].bytesPerReport = m.bytesPerReport;
      memory_[i].outDataAt = m.outDataAt;
      memory_[i].inDataAt = m.inDataAt;
    }
    memory_[CXHID_MEMTYPE_EEPROM].access |= kCxMemRead | kCxMemWrite;
  }
  (void)AutoConfigure2070x();
}

void* CxAudioHidDev2070x::QueryInterface(const char* name) {
  if (!name) return nullptr;
  void* found = nullptr;
  if (::strcasecmp(name, "ICxAudioHidDev") == 0) found = static_cast<ICxAudioHidDev*>(this);
  else if (::strcasecmp(name, "ICxAudioHidDevI2C") == 0) found = static_cast<ICxAudioHidDevI2C*>(this);
  if (found) AddRef();
  return found;
}

uint32_t CxAudioHidDev2070x::AddRef() { return CxAudioHidDevice::AddRef(); }

uint32_t CxAudioHidDev2070x::Release() { return CxAudioHidDevice::Release(); }

uint32_t CxAudioHidDev2070x::AutoConfigure2070x() {
  uint8_t revision = 0;
  const uint32_t r = RegisterReadByte(kCx2070xRevision, &revision);
  if (r != kCxOk) return r;
  if (revision <= 2) {
    properties_[PropEarlyRevision] = 1;
    properties_[PropLateEepromAddress] = kCxUnknown;
    properties_[PropEepromSizeCodeRegister] = kCxUnknown;
    properties_[PropPatchVersionRegister] = kCxUnknown;
  }
  if (uint32_t a = AutoConfigure()) return a;
  softwareReset_ = CustomFormat() > 1 ? 1 : 0;
  if (eepromSize_ == 65536) {
    if (properties_[PropEarlyRevision] == 1) {
      eepromSize_ = 131072;
    } else {
      // A 128 KiB part does not wrap at 64 KiB: its upper half differs from its lower one.
      uint8_t high[32], low[32];
      if (uint32_t e = EepromRead(0x10000, 32, high, 32, nullptr)) return e;
      if (std::any_of(high, high + 32, [](uint8_t b) { return b != 0xFF; })) {
        if (uint32_t e = EepromRead(0, 32, low, 32, nullptr)) return e;
        if (std::memcmp(high, low, 32) != 0) eepromSize_ = 131072;
      }
    }
  }
  return kCxOk;
}

void CxAudioHidDev2070x::TakeReportLengths(uint32_t handle) {
  _HID_DEV_INFO& record = infos_[0];
  record = {};
  paths_[0].clear();
  if (!hid_) return;
  DeviceInfo* list = hid_->GetDevices();
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->handle != handle) continue;
    record.inputReportLength = static_cast<uint16_t>(std::min<uint32_t>(d->inputReportSize, 0xFFFF));
    record.outputReportLength = static_cast<uint16_t>(std::min<uint32_t>(d->outputReportSize, 0xFFFF));
    break;
  }
  hid_->FreeDevices(list);
}

uint32_t CxAudioHidDev2070x::DeviceReset() {
  if (!softwareReset_) return kCxNotSupported;
  (void)RegisterWriteByte(kCxWindowCommand, properties_[PropEarlyRevision] == 1 ? 0x42 : 0x40);
  return kCxOk;
}

uint32_t CxAudioHidDev2070x::EepromPrepareForPatch() {
  const uint32_t r = RegisterSetBit(kCx2070xControl, 7);
  GetClock().SleepMs(10);
  return r;
}

uint32_t CxAudioHidDev2070x::DeviceGetChipVersion(uint8_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, 1, 1)) return r;
  uint8_t v = 0;
  if (uint32_t r = RegisterReadByte(kCx2070xRevision, &v)) return r;
  if (v == 1) *out = 0xA0;
  else if (v == 2) *out = 0xA1;
  else if (v >= 3 && v <= 9) *out = static_cast<uint8_t>(v + 0xAD);
  else *out = v;
  return kCxOk;
}

uint32_t CxAudioHidDev2070x::DeviceGetChipVersionString(char* buffer, uint32_t size) {
  return CxAudioHidDevice::DeviceGetChipVersionString(buffer, size);
}

uint32_t CxAudioHidDev2070x::DeviceGetChipCode(uint32_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  *out = 20700;
  uint8_t v = 0;
  if (RegisterReadByte(kCx2070xChipCode, &v) == kCxOk && v >= 1 && v <= 9) *out = 20700u + v;
  return kCxOk;
}

uint32_t CxAudioHidDev2070x::DeviceGetChipCodeString(char* buffer, uint32_t size) {
  const bool suffix = properties_[PropEarlyRevision] != 1;
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, suffix ? 7 + 3 : 7)) return r;
  uint32_t code = 0;
  if (uint32_t r = DeviceGetChipCode(&code)) return r;
  return ConvertChipCodeToString(buffer, size, code, suffix ? "21Z" : nullptr);
}

// ---- the I2C tunnel ----

uint32_t CxAudioHidDev2070x::I2CTunnelConfigure(int a, int b) {
  i2cA_ = a;
  i2cB_ = b;
  return kCxOk;
}

uint32_t CxAudioHidDev2070x::I2CTunnelOperation(uint32_t operation, uint8_t deviceAddress, uint32_t reg,
                                                uint8_t* buffer, uint32_t length) {
  if (operation > CXHID_OP_WRITE) return kCxBadArgument;
  if (!buffer) return kCxNoBuffer;
  if (length < 1 || length > 32) return kCxZeroLength;
  const bool read = operation == CXHID_OP_READ;
  const uint16_t outLength = infos_[0].outputReportLength;
  std::vector<uint8_t> out(std::max<size_t>(kCxTunnelReport, outLength), 0);
  out[0] = kCxTunnelOutId;
  out[1] = static_cast<uint8_t>(length | (i2cA_ ? 0x80 : 0) | (i2cB_ ? 0x40 : 0));
  out[2] = static_cast<uint8_t>(deviceAddress << 1 | (read ? 1 : 0));
  out[3] = static_cast<uint8_t>(reg >> 8);
  out[4] = static_cast<uint8_t>(reg);
  if (!read) std::memcpy(&out[5], buffer, length);
  uint32_t written = 0;
  if (uint32_t r = WriteOutputReport(out.data(), outLength, &written)) return r;
  if (written != outLength) return kCxSendFailed;
  if (!read) return kCxOk;
  // The chip may answer with several reports; the last one received holds the data.
  uint8_t in[kCxTunnelReport];
  uint32_t received = 0, r = kCxOk;
  for (uint32_t i = 0; i < defaultConfiguration_[0] + 1; ++i) {
    std::memset(in, 0, sizeof in);
    uint32_t got = 0;
    r = ReadInputReport(0, kCxTunnelInId, in, sizeof in, &got);
    if (r != kCxOk) break;
    std::memcpy(buffer, in + 1, std::min<uint32_t>({length, got, sizeof in - 1}));
    ++received;
  }
  return received ? kCxOk : r;
}

uint32_t CxAudioHidDev2070x::I2CTunnelWrite(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) {
  return I2CTunnelOperation(CXHID_OP_WRITE, deviceAddress, reg, buffer, length);
}

uint32_t CxAudioHidDev2070x::I2CTunnelRead(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) {
  return I2CTunnelOperation(CXHID_OP_READ, deviceAddress, reg, buffer, length);
}

uint32_t CxAudioHidDev2070x::I2CTunnelRegisterReadByte(uint8_t deviceAddress, uint32_t reg, uint8_t* out) {
  return I2CTunnelOperation(CXHID_OP_READ, deviceAddress, reg, out, 1);
}

uint32_t CxAudioHidDev2070x::I2CTunnelRegisterWriteByte(uint8_t deviceAddress, uint32_t reg, uint8_t value) {
  return I2CTunnelOperation(CXHID_OP_WRITE, deviceAddress, reg, &value, 1);
}

// ---- the register window ----

uint32_t CxAudioHidDev2070x::MemoryOperationThruRegisters(ICxDevRegIO* io, uint32_t operation, uint32_t memoryType,
                                                          uint32_t, uint32_t address, uint32_t length,
                                                          uint8_t* buffer, uint32_t bufferLength) {
  if (!io) return kCxNoRegisterInterface;
  if (operation > CXHID_OP_WRITE) return kCxBadArgument;
  if (memoryType != CXHID_MEMTYPE_EEPROM && memoryType != CXHID_MEMTYPE_REGISTERS && memoryType != CXHID_MEMTYPE_3) {
    return kCxBadMemoryType;
  }
  if (length == 0) return kCxBadAddress;
  if (!buffer) return kCxNoBuffer;
  if (bufferLength == 0) return kCxZeroLength;
  const bool write = operation == CXHID_OP_WRITE;
  const uint32_t total = std::min(length, bufferLength);
  uint8_t command = memoryType == CXHID_MEMTYPE_EEPROM ? 0x82 : memoryType == CXHID_MEMTYPE_REGISTERS ? 0x80 : 0x84;
  if (write) command |= 0x01;
  for (uint32_t done = 0; done < total;) {
    const uint32_t chunk = std::min(total - done, kCxWindowChunk);
    const uint32_t at = address + done;
    if (memoryType == CXHID_MEMTYPE_3 && done > 0) {
      command |= 0x08;  // continue at the next address
    } else {
      // A failed address write ends the transfer: its data would land at another address.
      for (uint32_t i = 0; i < 3; ++i) {
        if (uint32_t r = io->WriteRegister(kCxWindowAddress + i, static_cast<uint8_t>(at >> (8 * i)))) return r;
      }
    }
    if (uint32_t r = io->WriteRegister(kCxWindowCount, static_cast<uint8_t>(chunk - 1))) return r;
    if (write) {
      if (uint32_t r = io->WriteRegisters(kCxWindowData, chunk, buffer + done)) return r;
    }
    if (uint32_t r = io->WriteRegister(kCxWindowCommand, command)) return r;
    bool busy = true;
    for (uint32_t poll = 0; poll < kCxWindowPolls && busy; ++poll) {
      if (poll > 0) GetClock().SleepMs(1);
      uint8_t state = 0;
      if (uint32_t r = io->ReadRegister(kCxWindowCommand, &state)) return r;
      busy = (state & 0x80) != 0;
    }
    if (busy) return kCxWindowTimeout;
    if (!write) {
      if (uint32_t r = io->ReadRegisters(kCxWindowData, chunk, buffer + done)) return r;
    }
    done += chunk;
    if (PatchProgress(chunk, nullptr)) return kCxStopped;
  }
  return kCxOk;
}

uint32_t CxAudioHidDev2070x::ReadMemoryThruRegisters(ICxDevRegIO* io, uint32_t address, uint8_t* buffer,
                                                     uint32_t size) {
  if (!buffer) return kCxNoBuffer;
  if (size == 0) return kCxZeroLength;
  std::vector<uint8_t> temporary(size);
  const uint32_t r =
      MemoryOperationThruRegisters(io, CXHID_OP_READ, CXHID_MEMTYPE_EEPROM, 0, address, size, temporary.data(), size);
  if (r == kCxOk) std::memcpy(buffer, temporary.data(), size);
  return r;
}

uint32_t CxAudioHidDev2070x::MemoryPatchThruRegisters(ICxDevRegIO* io, uint32_t memoryType, uint32_t options,
                                                      const wchar_t* file, const char* const* lines,
                                                      uint32_t lineCount, _MEMOP_FEEDBACK* feedback) {
  if (!io) return kCxNoRegisterInterface;
  if (memoryType != CXHID_MEMTYPE_EEPROM && memoryType != CXHID_MEMTYPE_REGISTERS && memoryType != CXHID_MEMTYPE_3) {
    return kCxBadMemoryType;
  }
  if (!(options & 0x3)) return kCxBadArgument;
  if ((!file && !lines) || (lines && lineCount == 0) || (!lines && lineCount != 0)) return kCxBadRecord;
  if (feedback) feedback->verified = 1;
  S37Image image{};
  if (uint32_t r = HandleS37Records(kS37Gather, file, lines, lineCount, &image, sizeof image)) return r;
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(image.buffer, &std::free);
  const bool programming = options & 0x1;
  uint32_t r = kCxOk;
  bool differs = false;
  const std::vector<S37Block> blocks = S37ImageBlocks(image);
  for (const S37Block& block : blocks) {
    const auto n = static_cast<uint32_t>(block.data.size());
    if (n == 0) continue;
    std::vector<uint8_t> data(block.data.begin(), block.data.end());
    if (programming) {
      r = MemoryOperationThruRegisters(io, CXHID_OP_WRITE, memoryType, 0, block.address, n, data.data(), n);
      if (r != kCxOk) break;
    }
    if (options & 0x2) {
      std::vector<uint8_t> back(n);
      r = MemoryOperationThruRegisters(io, CXHID_OP_READ, memoryType, 0, block.address, n, back.data(), n);
      if (r != kCxOk) break;
      if (back != data) {
        if (programming) {
          r = kCxVerifyMismatch;
          break;
        }
        differs = true;  // recorded; the other blocks are still compared
      }
    }
  }
  if (r != kCxOk || programming) return r;
  // Only verifying: every block must match, and a file without data verifies nothing.
  return blocks.empty() || differs ? kCxVerifyMismatch : kCxOk;
}

// ---- the EEPROM patch ----

uint32_t CxAudioHidDev2070x::EepromPatch(uint32_t mode, const wchar_t* file, void* feedback) {
  __S37_FILE summary{};
  summary.size = sizeof summary;
  uint32_t r = MemoryPatchCheckFile(file, &summary);
  if (mode == 0) {
    if (feedback) {
      uint32_t room = 0;
      std::memcpy(&room, feedback, sizeof room);
      std::memcpy(feedback, &summary, std::min<uint32_t>(room, sizeof summary));
    }
    return r != kCxOk ? r : RegisterClearBit(kCx2070xControl, 7);
  }
  if (r != kCxOk) return r;

  const bool early = properties_[PropEarlyRevision] == 1;
  bool suits = false;
  switch (chipType_) {
    case CXHID_DEVTYPE_CX2070X: suits = summary.deviceKind == 2 || (early && summary.deviceKind == 1); break;
    case CXHID_DEVTYPE_CX2077X: suits = summary.deviceKind == 3; break;
    case CXHID_DEVTYPE_SHERMAN: suits = summary.deviceKind == 5; break;
    case CXHID_DEVTYPE_CX2089X: suits = summary.deviceKind == 6; break;
    case CXHID_DEVTYPE_FREEMAN: suits = summary.deviceKind == 7; break;
    default: break;
  }
  if (!suits) return kCxWrongChip;
  if (eepromSize_ == kCxUnknown || eepromSize_ <= summary.highestAddress ||
      memory_[CXHID_MEMTYPE_EEPROM].highestAddress <= summary.highestAddress) {
    return kCxImageTooBig;
  }
  if (uint32_t e = ReadCustomBlock()) return e;
  if (early && summary.deviceKind == 2) {
    if (CustomTag() != 'S' || CustomFormat() < 2) return kCxNotPrepared;
    uint16_t bound = 0;
    if (EepromReadPointer(15, &bound) != kCxOk || summary.highestAddress >= bound) return kCxImageTooBig;
  }
  const bool deviceHasSerial = CustomTag() == 'S' && CustomFormat() != 0 && SerialPointer() != 0;
  const bool keepSerial = deviceHasSerial && CxSerialTag(summary.customTag) && summary.customFormat != 0 &&
                          infos_[0].identity == summary.customWord;
  const bool programming = mode & 0x1;
  const bool clearTag = programming && summary.deviceKind == 1 && CustomTag() == 'S' && CustomFormat() != 0 &&
                        summary.customFormat == 0;
  const uint32_t options = mode | (keepSerial ? 0x20 : 0);
  if (programming) {
    if (uint32_t e = EepromPrepareForPatch()) return e;
    if (clearTag) {
      uint8_t zero = 0;
      (void)EepromWrite(41, 1, &zero, 1, nullptr);
      r = EepromWrite(42, 1, &zero, 1, nullptr);
    }
    if (r == kCxOk) r = MemoryPatch(CXHID_MEMTYPE_EEPROM, options, file, nullptr, 0, feedback);
    if (r == kCxOk && summary.deviceKind == 1) {
      // The first-generation patch marker goes once the new image is in.
      uint8_t marker[3] = {};
      r = EepromRead(20, 3, marker, 3, nullptr);
      if (r == kCxOk && marker[0] == 'P') {
        uint8_t zeros[3] = {};
        r = EepromWrite(20, 3, zeros, 3, nullptr);
      }
    }
  } else {
    r = MemoryPatch(CXHID_MEMTYPE_EEPROM, options, file, nullptr, 0, feedback);
  }
  if (r != kCxOk) return r;
  return RegisterClearBit(kCx2070xControl, 7);
}

// ---- CX2077x ----

CxAudioHidDev2077x::CxAudioHidDev2077x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags,
                                       const _HID_DEV_INFO* info)
    : CxAudioHidDev2070x(hid) {
  if (Initialize(chipType, flags, info) != kCxOk) return;
  TakeReportLengths(handle);
  handle_ = handle;
  (void)AutoConfigure2077x();
}

uint32_t CxAudioHidDev2077x::AutoConfigure2077x() {
  char version[28];
  if (uint32_t r = DeviceGetFirmwareVersionString(version, sizeof version)) return r;
  if (CxCompareVersion(version, "00.15.00.00", 12) >= 0) {
    generationB_ = true;
  } else if (CxCompareVersion(version, "00.07.00.00", 12) >= 0) {
    generationA_ = true;
    properties_[PropPatchVersionRegister] = 0x153A;
  }
  if (uint32_t r = AutoConfigure()) return r;
  if (generationB_) {
    if (properties_[PropEepromSizeCodeMatches] == 1) memory_[CXHID_MEMTYPE_EEPROM].bytesPerReport = 32;
  } else if (generationA_) {
    char patch[9];
    if (uint32_t r = DeviceGetPatchVersionString(patch, sizeof patch)) return r;
    uint8_t marker[3] = {};
    if (CxCompareVersion(patch, "00-00-00", 9) > 0 && EepromRead(20, 3, marker, 3, nullptr) == kCxOk &&
        marker[0] == 'P' && (marker[1] | marker[2]) != 0) {
      memory_[CXHID_MEMTYPE_EEPROM].bytesPerReport = 32;
    }
  }
  return kCxOk;
}

uint32_t CxAudioHidDev2077x::DeviceGetChipVersion(uint8_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, 1, 1)) return r;
  *out = generationB_ ? 0xB0 : generationA_ ? 0xA1 : 0;
  return kCxOk;
}

uint32_t CxAudioHidDev2077x::DeviceGetChipCode(uint32_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  *out = 20770;
  uint8_t v = 0;
  if (RegisterReadByte(kCx2070xChipCode, &v) != kCxOk) return kCxOk;
  if (v == 0) *out = 31021;
  else if (v <= 6) *out = 20770u + v;
  else if (v == 7) *out = 31022;
  else if (v == 8) *out = 20778;
  return kCxOk;
}

uint32_t CxAudioHidDev2077x::DeviceGetChipCodeString(char* buffer, uint32_t size) {
  return CxAudioHidDevice::DeviceGetChipCodeString(buffer, size);
}

// ---- CX2085x ----

CxAudioHidDev2085x::CxAudioHidDev2085x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags,
                                       const _HID_DEV_INFO* info)
    : CxAudioHidDev2077x(hid) {
  handle_ = handle;
  if (Initialize(chipType, flags, info) != kCxOk) return;
  (void)AutoConfigure2085x();
}

uint32_t CxAudioHidDev2085x::AutoConfigure2085x() {
  if (uint32_t r = AutoConfigure()) return r;
  memory_[CXHID_MEMTYPE_EEPROM].bytesPerReport = 32;
  return kCxOk;
}

uint32_t CxAudioHidDev2085x::DeviceGetChipCode(uint32_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  *out = 20850;
  uint8_t v = 0;
  if (RegisterReadByte(kCx2070xChipCode, &v) == kCxOk) *out = 20850u + v;
  return kCxOk;
}

// ---- CX2089x ----

CxAudioHidDev2089x::CxAudioHidDev2089x(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags,
                                       const _HID_DEV_INFO* info)
    : CxAudioHidDev2085x(hid) {
  if (Initialize(chipType, flags, info) != kCxOk) return;
  TakeReportLengths(handle);
  handle_ = handle;
  (void)AutoConfigure2085x();
  softwareReset_ = 1;
}

uint32_t CxAudioHidDev2089x::DeviceReset() {
  if (!softwareReset_) return kCxNotSupported;
  (void)RegisterWriteByte(kCxWindowCommand, 0x40);
  return kCxOk;
}

uint32_t CxAudioHidDev2089x::DeviceGetChipCode(uint32_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  *out = 20000;
  uint8_t v = 0;
  if (RegisterReadByte(kCx2070xChipCode, &v) != kCxOk) return kCxOk;
  if (v >= 18 && v <= 24) *out = 20594u + v;
  else if (v >= 146 && v <= 153) *out = 20746u + v;
  else *out = 20000u + v;
  return kCxOk;
}

}  // namespace devicelib
