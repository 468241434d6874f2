// CxAudioHidDevice: reference counting, device records, the report exchange, the memory
// operation and its register, bit and EEPROM forms, auto-configuration, versions, properties and
// the EEPROM strings and serial number.
#include "driver/devicelib/cnxt/cx_audio_hid_device.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "driver/devicelib/clock.h"

namespace devicelib {

namespace {

constexpr uint32_t kCxReportTries = 5;
constexpr uint32_t kCxRetryPauseMs = 250;
// Reports are built in a buffer of at least this size, whatever the device's lengths.
constexpr size_t kCxReportBuffer = 62;

bool CxIsSerialTag(uint8_t tag) { return tag == 's' || tag == 'S'; }

}  // namespace

CxAudioHidDevice::CxAudioHidDevice(HIDLibBase* hid, uint32_t handle) : handle_(handle), hid_(hid) {
  properties_.fill(0);
  if (hid_) (void)hid_->Initialize();
}

CxAudioHidDevice::~CxAudioHidDevice() = default;

void* CxAudioHidDevice::QueryInterface(const char* name) {
  if (!name || ::strcasecmp(name, "ICxAudioHidDev") != 0) return nullptr;
  AddRef();
  return static_cast<ICxAudioHidDev*>(this);
}

uint32_t CxAudioHidDevice::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t CxAudioHidDevice::Release() {
  uint32_t n = refs_.load();
  while (n != 0 && !refs_.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 0) return 0;  // already released: nothing to take away
  if (n == 1) {
    delete this;
    return 0;
  }
  return n - 1;
}

// ---- device records ----

uint32_t CxAudioHidDevice::DeviceGetInfo(int index, _HID_DEV_INFO* out) {
  if (index < 0 || static_cast<uint32_t>(index) >= infoCount_) return kCxBadArgument;
  if (!out) return kCxNoOutput;
  *out = infos_[static_cast<size_t>(index)];
  return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetInfo(_HID_DEV_INFO* out) { return DeviceGetInfo(0, out); }

uint32_t CxAudioHidDevice::DeviceAddInfo(const _HID_DEV_INFO* info) {
  if (!info) return kCxNoBuffer;
  size_t place;
  if (info->usagePage == 0x000C && info->usage == 0x0001) {
    place = 0;
  } else {
    if (infoCount_ >= infos_.size()) return kCxNoMemory;
    place = infoCount_;
  }
  infos_[place] = *info;
  paths_[place] = info->devicePath ? info->devicePath : "";
  infos_[place].devicePath = info->devicePath ? paths_[place].c_str() : nullptr;
  infoCount_ = std::min<uint32_t>(infoCount_ + 1, static_cast<uint32_t>(infos_.size()));
  return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetEepromCustomInfo(__CXHID_EEPROM_CUSTOM_INFO* out) {
  if (!out) return kCxNoBuffer;
  std::memcpy(out, custom_.data(), custom_.size());
  return kCxOk;
}

const char* CxAudioHidDevice::DeviceGetDevicePath() { return infos_[0].devicePath; }

uint32_t CxAudioHidDevice::DeviceReset() { return kCxNotSupported; }

uint32_t CxAudioHidDevice::SetPatchCallbackRoutine(void* context, CxProgressCallback callback) {
  patchCallback_ = callback;
  if (context) callbackContext_ = context;
  return kCxOk;
}

uint32_t CxAudioHidDevice::SetIOCallbackRoutine(void* context, CxProgressCallback callback) {
  ioCallback_ = callback;
  if (context) callbackContext_ = context;
  return kCxOk;
}

bool CxAudioHidDevice::PatchProgress(uint32_t done, _MEMOP_FEEDBACK* feedback) {
  return patchCallback_ && patchCallback_(callbackContext_, done, feedback) != 0;
}

uint32_t CxAudioHidDevice::Initialize(uint32_t chipType, uint32_t, const _HID_DEV_INFO* info) {
  if (chipType >= kCxChipTypes) return kCxBadChipType;
  if (info) (void)DeviceAddInfo(info);
  chipType_ = chipType;
  const CxDeviceInfo& row = DeviceInfos[chipType];
  if (row.memory) std::copy_n(row.memory, kCxMemoryTypes, memory_.begin());
  deviceInfo_ = row;
  std::copy_n(AllHidDevProperties[chipType], kCxProperties, properties_.begin());
  return kCxOk;
}

uint32_t CxAudioHidDevice::PropertySet(uint32_t property, uint32_t value) {
  if (property >= kCxProperties) return kCxUnknown;
  const uint32_t old = properties_[property];
  properties_[property] = value;
  return old;
}

// ---- report exchange ----

uint32_t CxAudioHidDevice::WriteOutputReport(uint8_t* report, uint16_t length, uint32_t* written) {
  for (uint32_t attempt = 0; attempt < kCxReportTries; ++attempt) {
    if (hid_ && hid_->Write(handle_, HRT_HIDIO, report, length) == 0) {
      if (written) *written = length;
      return kCxOk;
    }
    GetClock().SleepMs(kCxRetryPauseMs);
  }
  return kCxSendFailed;
}

uint32_t CxAudioHidDevice::ReadInputReport(uint8_t reportId, uint8_t* buffer, uint16_t length, uint32_t* read) {
  return ReadInputReport(0, reportId, buffer, length, read);
}

uint32_t CxAudioHidDevice::ReadInputReport(int, uint8_t reportId, uint8_t* buffer, uint16_t length, uint32_t* read) {
  if (!buffer || length == 0) return kCxNoInputReport;
  for (uint32_t attempt = 0; attempt < kCxReportTries; ++attempt) {
    buffer[0] = reportId;
    if (hid_ && hid_->Read(handle_, HRT_HIDIO, buffer, length) == 0) {
      // A device without numbered reports delivers a leading zero id.
      if (buffer[0] == 0) std::memmove(buffer, buffer + 1, length - 1u);
      if (read) *read = length;
      return kCxOk;
    }
    GetClock().SleepMs(kCxRetryPauseMs);
  }
  return kCxNoInputReport;
}

uint32_t CxAudioHidDevice::GetInputReport(void*, uint8_t* buffer, uint16_t length) {
  if (!hid_) return kCxNoInputReport;
  if (!buffer || length == 0) return kCxNoInputReport;
  for (uint32_t attempt = 0; attempt < kCxReportTries; ++attempt) {
    if (hid_->Read(handle_, HRT_HIDIO, buffer, length) == 0) return kCxOk;
    GetClock().SleepMs(kCxRetryPauseMs);
  }
  return kCxNoInputReport;
}

// ---- the memory operation ----

uint32_t CxAudioHidDevice::MemoryOperation(uint32_t operation, uint32_t memoryType, uint32_t options,
                                           uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                           _MEMOP_FEEDBACK* feedback) {
  if (chipType_ >= kCxChipTypes) return kCxBadChipType;
  if (!deviceInfo_.memory || operation > CXHID_OP_WRITE) return kCxBadArgument;
  if (memoryType >= kCxMemoryTypes) return kCxBadMemoryType;
  const CxMemoryInfo& m = memory_[memoryType];
  const bool write = operation == CXHID_OP_WRITE;
  if (!(m.access & (write ? kCxMemWrite : kCxMemRead))) return kCxAccessDenied;
  if (address < m.lowestStart || address > m.highestStart) return kCxBadAddress;
  if (length == 0) return kCxAccessDenied;
  if (uint64_t{address} + length - 1 > m.highestAddress) return kCxBadAddress;
  if (!buffer) return kCxNoBuffer;
  if (bufferLength == 0) return kCxZeroLength;

  _MEMOP_FEEDBACK fb{};
  fb.size = kCxFeedbackSize;
  const uint32_t count = write ? length : std::min(length, bufferLength);
  const uint32_t r = MemoryTransfer(operation, memoryType, options, address, count, buffer, bufferLength,
                                    write ? nullptr : buffer, fb);
  if (feedback) {
    fb.firstAddress = address;
    fb.lastAddress = address + fb.done - 1;
    std::memcpy(feedback, &fb, std::min(feedback->size, kCxFeedbackSize));
  }
  return r;
}

uint32_t CxAudioHidDevice::MemoryTransfer(uint32_t operation, uint32_t memoryType, uint32_t options,
                                          uint32_t address, uint32_t count, const uint8_t* source,
                                          uint32_t sourceLength, uint8_t* destination, _MEMOP_FEEDBACK& fb) {
  const CxMemoryInfo& m = memory_[memoryType];
  const bool write = operation == CXHID_OP_WRITE;
  const bool verify = write && (options & kCxOptVerify);
  const uint32_t flags = deviceInfo_.flags;
  const uint32_t format = flags & kCxFlagAddressFormat;
  const uint32_t perReport = std::max<uint32_t>(m.bytesPerReport, 1);
  std::vector<uint8_t> out(std::max<size_t>(kCxReportBuffer, OutputLength()));
  std::vector<uint8_t> in(std::max<size_t>(kCxReportBuffer, InputLength()));
  // A read's or verify's data ends inside the buffers whatever the table says.
  if (m.outDataAt + perReport + 1u > out.size() || m.inDataAt + perReport > in.size()) return kCxBadArgument;

  fb.operation = operation;
  fb.memoryType = memoryType;
  fb.total = count;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t at = address + done;
    const uint32_t n = std::min(count - done, perReport);
    std::fill(out.begin(), out.end(), 0);
    out[0] = m.outReportId;
    if (format == 0) {
      out[1] = static_cast<uint8_t>(at >> 8 & 0x1F);
      out[2] = static_cast<uint8_t>(at);
    } else if (format == 1 && !(m.access & kCxMemBank)) {
      out[1] = at >= 0x10000 ? 0x10 : 0;
      out[2] = static_cast<uint8_t>(n);
      out[3] = static_cast<uint8_t>(at >> 8);
      out[4] = static_cast<uint8_t>(at);
    } else if (format == 1) {
      out[1] = static_cast<uint8_t>((options & 0x7) << 3);
    }
    if (write) out[1] |= deviceInfo_.writeBit;
    if (memoryType == CXHID_MEMTYPE_EEPROM) out[1] |= deviceInfo_.type0Bit;
    if (memoryType == CXHID_MEMTYPE_3) out[1] |= deviceInfo_.type3Bit;
    if (write) {
      for (uint32_t i = 0; i < n; ++i) out[m.outDataAt + i] = source[(done + i) % sourceLength];
    }
    if (flags & kCxFlagChecksum) {
      const uint32_t k = m.outDataAt + n;
      uint32_t sum = 0;
      for (uint32_t i = 1; i < k; ++i) sum += static_cast<uint8_t>(~out[i]);
      out[k] = k < 2 ? 0 : static_cast<uint8_t>(sum);
    }
    const uint8_t* reportData = write ? &out[m.outDataAt] : &in[m.inDataAt];
    auto failed = [&](uint32_t code) {
      fb.lastCount = 0;
      fb.done = done;
      fb.remaining = count - done;
      std::memcpy(fb.data, reportData, std::min<uint32_t>(n, 60));
      return code;
    };
    uint32_t written = 0;
    if (uint32_t r = WriteOutputReport(out.data(), OutputLength(), &written)) return failed(r);
    if (verify && !(flags & kCxFlagReadBack)) {
      // The same bytes once more as a read request: the answer is what the chip now holds.
      out[1] &= static_cast<uint8_t>(~deviceInfo_.writeBit);
      if (uint32_t r = WriteOutputReport(out.data(), OutputLength(), &written)) return failed(r);
    }
    if (!write || (flags & kCxFlagReadBack) || (options & kCxOptVerify)) {
      std::fill(in.begin(), in.end(), 0);
      uint32_t got = 0;
      if (uint32_t r = ReadInputReport(0, m.inReportId, in.data(), InputLength(), &got)) return failed(r);
      if (verify) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint8_t w = out[m.outDataAt + i], g = in[m.inDataAt + i];
          const bool differs = w != g;
          if (differs) {
            ++fb.mismatches;
            ++fb.mismatches2;
          }
          if (i < 60) fb.entries[i] = {differs ? 1u : 0u, at + i, w, g, {}};
        }
        fb.verified = 1;
      }
    }
    if (!write) std::memcpy(destination + done, &in[m.inDataAt], n);
    done += n;
    fb.done = done;
    fb.remaining = count - done;
    fb.lastCount = n;
    fb.firstAddress = at;
    fb.lastAddress = at + n - 1;
    std::memcpy(fb.data, reportData, std::min<uint32_t>(n, 60));
    if (ioCallback_ && ioCallback_(callbackContext_, done, &fb) != 0) return kCxStopped;
  }
  return kCxOk;
}

uint32_t CxAudioHidDevice::MemoryRead(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length,
                                      uint8_t* buffer, uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_READ, memoryType, options, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::MemoryWrite(uint32_t memoryType, uint32_t options, uint32_t address, uint32_t length,
                                       uint8_t* buffer, uint32_t bufferLength, _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_WRITE, memoryType, options, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::MemoryFill(uint32_t memoryType, uint32_t address, uint32_t length, uint8_t value) {
  return MemoryOperation(CXHID_OP_WRITE, memoryType, 0, address, length, &value, 1, nullptr);
}

uint32_t CxAudioHidDevice::EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                      _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_READ, CXHID_MEMTYPE_EEPROM, 0, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                       _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_WRITE, CXHID_MEMTYPE_EEPROM, 0, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::EepromGetSize() { return eepromSize_; }

uint32_t CxAudioHidDevice::EepromPrepareForPatch() { return kCxOk; }

uint32_t CxAudioHidDevice::RegistersRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                         _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_READ, CXHID_MEMTYPE_REGISTERS, 0, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::RegistersWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                          _MEMOP_FEEDBACK* feedback) {
  return MemoryOperation(CXHID_OP_WRITE, CXHID_MEMTYPE_REGISTERS, 0, address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDevice::RegisterReadByte(uint32_t address, uint8_t* out) {
  return RegistersRead(address, 1, out, 1, nullptr);
}

uint32_t CxAudioHidDevice::RegisterWriteByte(uint32_t address, uint8_t value) {
  return RegistersWrite(address, 1, &value, 1, nullptr);
}

uint32_t CxAudioHidDevice::RegisterReadWord(uint32_t address, uint16_t* out) {
  if (!out) return kCxNoBuffer;
  uint8_t b[2] = {};
  const uint32_t r = RegistersRead(address, 2, b, 2, nullptr);
  if (r == kCxOk) *out = static_cast<uint16_t>(b[0] | b[1] << 8);
  return r;
}

uint32_t CxAudioHidDevice::RegisterWriteWord(uint32_t address, uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return RegistersWrite(address, 2, b, 2, nullptr);
}

uint32_t CxAudioHidDevice::RegisterBitFieldOperation(uint32_t operation, uint32_t address, uint32_t size, uint32_t low,
                                                     uint32_t high, uint32_t* value) {
  if (operation > CXHID_OP_WRITE) return kCxBadArgument;
  if ((size != 1 && size != 2 && size != 4) || low >= 8 * size || high >= 8 * size || high < low) return kCxBadBitField;
  if (!value) return kCxNoBuffer;
  const uint32_t width = high - low + 1;
  if (operation == CXHID_OP_WRITE && width < 32 && *value >= (1u << width)) return kCxValueTooWide;
  uint8_t bytes[4] = {};
  if (uint32_t r = RegistersRead(address, size, bytes, size, nullptr)) return r;
  const uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  const uint32_t mask = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << low;
  if (operation == CXHID_OP_READ) {
    *value = (word & mask) >> low;
    return kCxOk;
  }
  const uint32_t next = (word & ~mask) | ((*value << low) & mask);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(next >> (8 * i));
  return RegistersWrite(address, size, bytes, size, nullptr);
}

uint32_t CxAudioHidDevice::RegisterReadBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t* out) {
  if (!out) return kCxNoBuffer;
  uint32_t v = 0;
  const uint32_t r = RegisterBitFieldOperation(CXHID_OP_READ, address, 1, low, high, &v);
  if (r == kCxOk) *out = static_cast<uint8_t>(v);
  return r;
}

uint32_t CxAudioHidDevice::RegisterWriteBitFieldInByte(uint32_t address, uint32_t low, uint32_t high, uint8_t value) {
  uint32_t v = value;
  return RegisterBitFieldOperation(CXHID_OP_WRITE, address, 1, low, high, &v);
}

uint32_t CxAudioHidDevice::RegisterReadBit(uint32_t address, uint32_t bit, uint8_t* out) {
  return RegisterReadBitFieldInByte(address, bit, bit, out);
}

uint32_t CxAudioHidDevice::RegisterWriteBit(uint32_t address, uint32_t bit, uint8_t value) {
  return RegisterWriteBitFieldInByte(address, bit, bit, value);
}

uint32_t CxAudioHidDevice::RegisterSetBit(uint32_t address, uint32_t bit) { return RegisterWriteBit(address, bit, 1); }

uint32_t CxAudioHidDevice::RegisterClearBit(uint32_t address, uint32_t bit) { return RegisterWriteBit(address, bit, 0); }

// ---- auto-configuration ----

uint32_t CxAudioHidDevice::ReadCustomBlock() {
  return EepromRead(kCustomBlockAt, kCustomBlockBytes, custom_.data(), kCustomBlockBytes, nullptr);
}

uint32_t CxAudioHidDevice::AutoConfigure() {
  properties_[PropEepromPresent] = 0;
  properties_[PropEepromFormatted] = 0;
  eepromSize_ = kCxUnknown;
  if (uint32_t r = EepromRead(0, 2, header_.data(), 2, nullptr)) return r;
  if (header_[0] == 0xFF && header_[1] == 0xFF && (memory_[CXHID_MEMTYPE_EEPROM].access & kCxMemWrite)) {
    // A blank EEPROM: present when it keeps a probe written into byte 43, which is then restored.
    uint8_t old = 0, probe = 'T', back = 0;
    if (uint32_t r = EepromRead(43, 1, &old, 1, nullptr)) return r;
    if (uint32_t r = EepromWrite(43, 1, &probe, 1, nullptr)) return r;
    if (EepromRead(43, 1, &back, 1, nullptr) == kCxOk) {
      if (back == 'T') properties_[PropEepromPresent] = 1;
      if (back != old) (void)EepromWrite(43, 1, &old, 1, nullptr);
    }
    if (uint32_t r = EepromRead(0, 2, header_.data(), 2, nullptr)) return r;
  }
  const bool blank = (header_[0] == 0 && header_[1] == 0) || (header_[0] == 0xFF && header_[1] == 0xFF) ||
                     (header_[0] == 0xFF && header_[1] == 0);
  if (!blank) {
    properties_[PropEepromPresent] = 1;
    if (header_[0] == 'L') {
      properties_[PropEepromFormatted] = 1;
      eepromSize_ = EepromSizeCode2Bytes(header_[1]);
    }
  }
  if (properties_[PropEepromFormatted]) {
    if (uint32_t r = ReadCustomBlock()) return r;
  }
  if (properties_[PropEepromPresent] && properties_[PropEepromSizeCodeRegister] != kCxUnknown) {
    uint8_t code = 0;
    if (uint32_t r = RegisterReadByte(properties_[PropEepromSizeCodeRegister], &code)) return r;
    if (code != header_[1]) {
      memory_[CXHID_MEMTYPE_EEPROM].bytesPerReport = 1;
      properties_[PropEepromSizeCodeMatches] = 0;
    }
  }
  _HID_DEV_VERSION patch{};
  if (uint32_t r = DeviceGetPatchVersion(&patch)) return r;
  properties_[PropPatchPresent] = (patch.part[0] || patch.part[1] || patch.part[2]) ? 1 : 0;
  // String descriptor 50 would tell about a software reset; this platform has none to read.
  wchar_t text[64];
  (void)DeviceGetIndexedString(50, text, sizeof text);
  return kCxOk;
}

// ---- versions, codes and properties ----

uint32_t CxAudioHidDevice::DeviceGetFirmwareVersion(_HID_DEV_VERSION* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  const uint32_t reg = properties_[PropFirmwareVersionRegister];
  if (reg == kCxUnknown) return kCxOk;
  uint8_t b[16] = {};
  if (uint32_t r = RegistersRead(reg, 16, b, 16, nullptr)) return r;
  out->part[0] = b[1];
  out->part[1] = b[0];
  out->part[2] = b[3];
  out->part[3] = b[2];
  return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetPatchVersion(_HID_DEV_VERSION* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  const uint32_t reg = properties_[PropPatchVersionRegister];
  if (reg == kCxUnknown) return kCxOk;
  uint8_t b[3] = {};
  if (uint32_t r = RegistersRead(reg, 3, b, 3, nullptr)) return r;
  for (int i = 0; i < 3; ++i) out->part[i] = b[i];
  return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetChipVersion(uint8_t* out) { return CheckAndZeroBuffer(out, 1, 1); }

uint32_t CxAudioHidDevice::DeviceGetChipCode(uint32_t* out) { return CheckAndZeroBuffer(out, sizeof *out, sizeof *out); }

uint32_t CxAudioHidDevice::DeviceGetConfigurationVersion(uint8_t* out) {
  const uint32_t r = CheckAndZeroBuffer(out, 1, 1);
  if (r != kCxOk) return r;
  const uint32_t reg = properties_[PropConfigurationVersionRegister];
  uint8_t v = 0;
  if (reg != kCxUnknown && RegisterReadByte(reg, &v) == kCxOk) *out = v;
  return r;
}

uint32_t CxAudioHidDevice::DeviceGetRomVersionString(char* buffer, uint32_t size) {
  return DeviceGetFirmwareVersionString(buffer, size);
}

uint32_t CxAudioHidDevice::DeviceGetFirmwareVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 28)) return r;
  _HID_DEV_VERSION v{};
  if (uint32_t r = DeviceGetFirmwareVersion(&v)) return r;
  return ConvertFirmwareVersionToString(buffer, size, &v, 1);
}

uint32_t CxAudioHidDevice::DeviceGetPatchVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 9)) return r;
  _HID_DEV_VERSION v{};
  if (uint32_t r = DeviceGetPatchVersion(&v)) return r;
  return ConvertPatchVersionToString(buffer, size, &v);
}

uint32_t CxAudioHidDevice::DeviceGetChipVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 3)) return r;
  uint8_t v = 0;
  if (uint32_t r = DeviceGetChipVersion(&v)) return r;
  return ConvertChipVersionToString(buffer, size, v);
}

uint32_t CxAudioHidDevice::DeviceGetChipCodeString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 7)) return r;
  uint32_t code = 0;
  if (uint32_t r = DeviceGetChipCode(&code)) return r;
  return ConvertChipCodeToString(buffer, size, code, nullptr);
}

uint32_t CxAudioHidDevice::DeviceGetDescriptionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 1)) return r;
  const uint32_t at = properties_[PropEepromDescriptionPointer];
  if (properties_[PropPatchPresent] != 1 || at == kCxUnknown) return kCxOk;
  uint16_t pointer = 0;
  if (uint32_t r = EepromReadPointer(at, &pointer)) return r;
  return EepromReadAsciiString(pointer, buffer, size);
}

uint32_t CxAudioHidDevice::IsMemoryWritable(uint32_t memoryType) {
  return chipType_ < kCxChipTypes && memoryType < kCxMemoryTypes && (memory_[memoryType].access & kCxMemWrite) ? 1 : 0;
}

uint32_t CxAudioHidDevice::IsSecondaryCx2070xDeviceConnected() { return 0; }

uint32_t CxAudioHidDevice::IsSoftwareResetSupported() { return softwareReset_; }

uint32_t CxAudioHidDevice::PropertyGet(uint32_t property) {
  if (property >= kCxProperties) return kCxUnknown;
  if (property != PropEepromPatchCodeEndAddr || properties_[property] != 0) return properties_[property];
  // The patch code ends two bytes into the "CX" and family digit that follow the description.
  uint32_t value = kCxUnknown;
  const uint32_t at = properties_[PropEepromDescriptionPointer];
  uint16_t pointer = 0;
  if (properties_[PropPatchPresent] == 1 && properties_[PropEepromFormatted] == 1 && at != kCxUnknown &&
      EepromReadPointer(at, &pointer) == kCxOk && pointer != 0) {
    char text[101] = {};
    uint8_t tail[3] = {};
    if (EepromReadAsciiString(pointer, text, sizeof text) == kCxOk) {
      const uint32_t q = pointer + static_cast<uint32_t>(std::strlen(text)) + 1;
      if (EepromRead(q, 3, tail, 3, nullptr) == kCxOk && tail[0] == 'C' && tail[1] == 'X' && tail[2] >= '0' &&
          tail[2] <= '9') {
        value = q + 2;
      }
    }
  }
  properties_[property] = value;
  return value;
}

// ---- USB strings: not read on this platform ----

uint32_t CxAudioHidDevice::DeviceGetManufacturerString(wchar_t* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 4)) return r;
  return kCxNotAvailable;
}

uint32_t CxAudioHidDevice::DeviceGetProductString(wchar_t* buffer, uint32_t size) {
  return DeviceGetManufacturerString(buffer, size);
}

uint32_t CxAudioHidDevice::DeviceGetSerialNumberString(wchar_t* buffer, uint32_t size) {
  return DeviceGetManufacturerString(buffer, size);
}

uint32_t CxAudioHidDevice::DeviceGetIndexedString(uint32_t, wchar_t* buffer, uint32_t size) {
  return DeviceGetManufacturerString(buffer, size);
}

// ---- EEPROM strings and the serial number ----

uint32_t CxAudioHidDevice::EepromReadPointer(uint32_t address, uint16_t* out) {
  if (!out) return kCxNoBuffer;
  uint8_t b[2] = {};
  const uint32_t r = EepromRead(address, 2, b, 2, nullptr);
  if (r == kCxOk) *out = static_cast<uint16_t>(b[0] | b[1] << 8);
  return r;
}

uint32_t CxAudioHidDevice::EepromReadAsciiString(uint32_t address, char* buffer, uint32_t size) {
  if (!buffer) return kCxNoBuffer;
  if (size == 0) return kCxZeroLength;
  if (eepromSize_ == kCxUnknown) return kCxSizeUnknown;
  buffer[0] = 0;
  if (address == 0 || address == 0xFF || address == 0xFFFF) return kCxOk;
  uint32_t n = 0;
  uint32_t r = kCxOk;
  while (n + 1 < size) {
    uint8_t c = 0;
    r = EepromRead(address + n, 1, &c, 1, nullptr);
    if (r != kCxOk || c == 0) break;
    buffer[n++] = static_cast<char>(c);
  }
  buffer[n] = 0;
  return r;
}

// The buffer's size is in bytes: the characters and their terminator must fit it, so nothing is
// ever written past it.
uint32_t CxAudioHidDevice::EepromReadUnicodeString(uint32_t address, wchar_t* buffer, uint32_t sizeBytes) {
  if (!buffer) return kCxNoBuffer;
  if (sizeBytes < 4) return kCxZeroLength;
  if (address == 0) return kCxBadAddress;
  if (eepromSize_ == kCxUnknown) return kCxSizeUnknown;
  buffer[0] = 0;
  uint8_t head[2] = {};
  if (uint32_t r = EepromRead(address, 2, head, 2, nullptr)) return r;
  const uint32_t length = head[0];
  if (head[1] != 3) return kCxNotAString;
  if (length < 2 || (length - 2) % 4 != 0) return kCxBadStringLength;
  const uint32_t chars = (length - 2) / 4;
  if ((chars + 1) * sizeof(wchar_t) > sizeBytes) {
    buffer[0] = static_cast<wchar_t>(length + 2);
    return kCxBufferTooSmall;
  }
  if (chars > 0) {
    std::vector<uint8_t> bytes(length - 2);
    if (uint32_t r = EepromRead(address + 2, length - 2, bytes.data(), length - 2, nullptr)) return r;
    for (uint32_t i = 0; i < chars; ++i) {
      const uint8_t* p = &bytes[4 * i];
      buffer[i] = static_cast<wchar_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    }
  }
  buffer[chars] = 0;
  return kCxOk;
}

uint32_t CxAudioHidDevice::EepromReadUnicodeStringViaPointer(uint32_t pointerAddress, wchar_t* buffer,
                                                             uint32_t sizeBytes) {
  if (!buffer) return kCxNoBuffer;
  if (sizeBytes < 4) return kCxZeroLength;
  uint16_t pointer = 0;
  if (uint32_t r = EepromReadPointer(pointerAddress, &pointer)) return r;
  if (pointer == 0) {
    buffer[0] = 0;
    return kCxOk;
  }
  return EepromReadUnicodeString(pointer, buffer, sizeBytes);
}

uint32_t CxAudioHidDevice::EepromWriteUnicodeStringViaPointer(uint32_t pointerAddress, uint16_t stringAddress,
                                                              const wchar_t* text) {
  if (!text) return kCxNoBuffer;
  if (pointerAddress == 0) return kCxBadAddress;
  uint32_t n = 0;
  while (n < 63 && text[n] != 0) ++n;
  std::vector<uint8_t> bytes(2 + 4 * n);
  bytes[0] = static_cast<uint8_t>(4 * n + 2);
  bytes[1] = 3;
  for (uint32_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint32_t>(text[i]);
    for (int k = 0; k < 4; ++k) bytes[2 + 4 * i + k] = static_cast<uint8_t>(c >> (8 * k));
  }
  const auto size = static_cast<uint32_t>(bytes.size());
  if (uint32_t r = EepromWrite(stringAddress, size, bytes.data(), size, nullptr)) return r;
  uint8_t pointer[2] = {static_cast<uint8_t>(stringAddress), static_cast<uint8_t>(stringAddress >> 8)};
  return EepromWrite(pointerAddress, 2, pointer, 2, nullptr);
}

uint32_t CxAudioHidDevice::EepromReadSerialNumber(wchar_t* buffer, uint32_t sizeBytes) {
  if (eepromSize_ == kCxUnknown || !CxIsSerialTag(CustomTag()) || CustomFormat() == 0) return kCxSerialUnsupported;
  if (SerialPointer() == 0) return kCxNoSerialPointer;
  return EepromReadUnicodeString(SerialPointer(), buffer, sizeBytes);
}

// The new serial number must fill exactly the space of the stored one.
uint32_t CxAudioHidDevice::EepromWriteSerialNumber(const wchar_t* text, uint32_t sizeBytes, const __S37_FILE* summary) {
  // The count is the buffer's characters, so the check never looks past the caller's buffer.
  if (!IsValidSerialNumberUnicode(text, sizeBytes / sizeof(wchar_t))) return kCxBadSerial;
  if (properties_[PropEepromPresent] != 1 || properties_[PropEepromFormatted] != 1) return kCxNotFormatted;
  uint16_t pointer;
  uint8_t tag, format;
  if (summary) {
    pointer = summary->serialNumberPointer;
    tag = summary->customTag;
    format = summary->customFormat;
  } else {
    if (eepromSize_ == kCxUnknown) return kCxSerialUnsupported;
    pointer = SerialPointer();
    tag = CustomTag();
    format = CustomFormat();
  }
  if (!CxIsSerialTag(tag) || format == 0) return kCxSerialUnsupported;
  if (pointer == 0) return kCxNoSerialPointerWrite;
  uint8_t stored = 0;
  if (summary) {
    stored = CxEepromShadowByte(pointer);
  } else if (uint32_t r = EepromRead(pointer, 1, &stored, 1, nullptr)) {
    return r;
  }
  const int64_t d = int64_t{stored} - 2;
  const int64_t given = int64_t{sizeBytes} - 4;
  if (d < given) return kCxSerialStoredShorter;
  if (d > given) return kCxSerialStoredLonger;
  uint8_t flags = 0;
  if (uint32_t r = EepromRead(43, 1, &flags, 1, nullptr)) return r;
  if (flags & 1) {
    uint8_t cleared = static_cast<uint8_t>(flags & ~1);
    if (uint32_t r = EepromWrite(43, 1, &cleared, 1, nullptr)) return r;
  }
  if (d > 0) {
    const auto n = static_cast<uint32_t>(d);
    uint8_t blank = 0xFF;
    if (uint32_t r = EepromWrite(pointer + 2u, n, &blank, 1, nullptr)) return r;
    std::vector<uint8_t> bytes(n);
    std::memcpy(bytes.data(), text, n);  // n = sizeBytes - 4: inside the caller's string
    if (uint32_t r = EepromWrite(pointer + 2u, n, bytes.data(), n, nullptr)) return r;
  }
  uint8_t complete = static_cast<uint8_t>(flags | 1);
  return EepromWrite(43, 1, &complete, 1, nullptr);
}

// ---- what the variants provide ----

uint32_t CxAudioHidDevice::EepromPatch(uint32_t, const wchar_t*, void*) { return kCxNotSupported; }

uint32_t CxAudioHidDevice::Cx2070xEepromPatch(uint32_t, const wchar_t*, void*) { return kCxNotSupported; }

}  // namespace devicelib
