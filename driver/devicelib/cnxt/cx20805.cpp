// CxAudioHidDev20805: CAPE commands, memory words, the I2C master and the CX2070x behind it, the
// SPI flash, versions, and the SFS flash patch.
#include "driver/devicelib/cnxt/cx20805.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/fw_files/s37.h"

namespace devicelib {

namespace {

// One report is the id byte, one zero byte and a 60-byte record. The record holds the fifteen
// 32-bit words of a CAPE command, so these two sizes and the loops of 15 in CapeToBytes and
// CapeFromBytes must change together.
constexpr uint32_t kCapeReportBytes = 62;
constexpr uint32_t kCapeRecordBytes = 60;
constexpr uint8_t kCapeReportId = 1;
// SendCommand sleeps 1 ms between polls, so a chip that doesn't become ready holds the caller for
// about a second or more before kCxNoInputReport.
constexpr uint32_t kCapeReplyPolls = 1000;
constexpr uint32_t kCapeReadyBit = 0x80000000;
constexpr uint32_t kCapeDefaultWindow = 64;
// Words 0 and 1 of a command are its header, which leaves 13 of the 15 for data. A flash write
// spends one of those on a leading zero word, hence 12.
constexpr uint32_t kCapeReadWords = 13;
constexpr uint32_t kCapeWriteWords = 12;
constexpr uint32_t kCapePatchPauseMs = 3000;
constexpr uint32_t kCapeI2CSpeed = 400000;

// Command codes (0x100 set: the reading form).
enum : uint32_t {
  kCmdStreamerReset = 0x0001,
  kCmdMemoryWrite = 0x0006,
  kCmdMemoryRead = 0x0106,
  kCmdFirmwareVersion = 0x0103,
  kCmdI2CConfigure = 0x0008,
  kCmdI2CQueue = 0x0009,
  kCmdI2CRun = 0x000A,
  kCmdI2CFetch = 0x0109,
  kCmdFlashOpen = 0x000C,
  kCmdFlashReadStart = 0x010E,
  kCmdFlashCommit = 0x000E,
  kCmdFlashFetch = 0x010D,
  kCmdFlashSend = 0x000D,
  kCmdFlashErase = 0x000F,
  kCmdFlashProtect = 0x0010,
  kCmdFlashId = 0x010B,
  kCmdReset = 0x00AF,
  kCmdResetSupported = 0x01AF,
  kCmdAppPriority = 0x0024,
};

// Little-endian: the bytes 34 12 (hex) give 0x1234.
uint16_t CxLoad16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }


// Closes the image file on every way out of EepromPatch where it wasn't closed by hand. The result
// of fclose is lost here, so EepromPatch releases the pointer and closes the file itself when it
// wants that result.
struct CxFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

void CapeToBytes(const CAPE_FW_FULL_COMMAND& c, uint8_t* out) {
  for (int i = 0; i < 15; ++i) StoreU32(out + 4 * i, c.word[i]);
}

void CapeFromBytes(const uint8_t* in, CAPE_FW_FULL_COMMAND& c) {
  for (int i = 0; i < 15; ++i) c.word[i] = LoadU32(in + 4 * i);
}

// Turns the flash id into a size in bytes, for example 512u << 10 = 524288. An id that isn't
// listed gives kCxUnknown, after which AutoConfigure20805 tries the SFS header, so a new flash
// part without an SFS image needs a line here.
uint32_t CxSpiFlashSize(uint32_t id) {
  switch (id) {
    case 0x00481F: case 0x1720C2: return 8u << 20;
    case 0x00861F: case 0x4125BF: return 2u << 20;
    case 0x00871F: case 0x01471F: case 0x150201: case 0x1620C2: case 0x1640C8: return 4u << 20;
    case 0x01441F: case 0x1320C2: return 512u << 10;
    case 0x1440C8: return 1u << 20;
    default: return kCxUnknown;
  }
}

// Both results are dropped on purpose: a device that doesn't answer still gives an object, whose
// probed features are then reported as missing.
CxAudioHidDev20805::CxAudioHidDev20805(HIDLibBase* hid, uint32_t handle, uint32_t chipType, uint32_t flags,
                                       const _HID_DEV_INFO* info)
    : CxAudioHidDevice(hid, handle) {
  (void)Initialize(chipType, flags, info);
  (void)AutoConfigure20805();
}

// Destruction can still talk to the device, so hid_ has to be usable until the last reference is
// gone.
CxAudioHidDev20805::~CxAudioHidDev20805() {
  if (flashAvailable_) (void)SpimemClose();
}

// The I2C and flash interfaces are handed out only if the probes of AutoConfigure20805 found them.
// The result is a void pointer already adjusted to the requested interface, so the caller must
// cast it back to exactly that type and no other.
void* CxAudioHidDev20805::QueryInterface(const char* name) {
  if (!name) return nullptr;
  auto is = [name](const char* n) { return ::strcasecmp(name, n) == 0; };
  void* out = nullptr;
  if (is("ICxAudioHidDev")) out = static_cast<ICxAudioHidDev*>(this);
  else if (is("ICxAudioHidDevIO")) out = static_cast<ICxAudioHidDevIO*>(this);
  else if (is("ICxAudioHidDevSendCmd")) out = static_cast<ICxAudioHidDevSendCmd*>(this);
  else if (is("ICxAudioHidDevI2C") && i2cAvailable_) out = static_cast<ICxAudioHidDevI2C*>(this);
  else if (is("ICxAudioHidDevSpimem") && flashAvailable_) out = static_cast<ICxAudioHidDevSpimem*>(this);
  else if (is("ICxAudioHidDevSfs") && flashAvailable_) out = static_cast<ICxAudioHidDevSfs*>(this);
  // The caller owns this reference and gives it back with Release. An unknown name or an absent
  // feature returns null and takes no reference.
  if (out) AddRef();
  return out;
}

// The count kept by CxAudioHidDevice serves the whole object, whichever interface pointer a caller
// holds.
uint32_t CxAudioHidDev20805::AddRef() { return CxAudioHidDevice::AddRef(); }
uint32_t CxAudioHidDev20805::Release() { return CxAudioHidDevice::Release(); }

// Clears the cached bus, window and flash state, then learns what the chip can do. The order
// matters: SpimemSize and SpimemRead refuse to work until flashAvailable_ is set, and both open
// the flash as a side effect, which is why it is closed again at the end of that branch.
uint32_t CxAudioHidDev20805::AutoConfigure20805() {
  buses_[0] = buses_[1] = I2CBus{};
  window_ = 0;
  open_ = false;
  flashInfo_ = {};
  flashInfoValid_ = false;
  i2cAvailable_ = Probe(kCmdI2CConfigure);
  flashAvailable_ = Probe(kCmdFlashOpen);
  if (flashAvailable_) {
    uint32_t size = SpimemSize();
    if (size == kCxUnknown) {
      // No known flash id: the size stands in the first SFS header.
      uint8_t head[64];
      // The header may stand in block 0 or in block 1. A failed read ends the search, and without
      // a header the size stays kCxUnknown, which EepromPatch later refuses with kCxImageTooBig.
      for (uint32_t at : {0u, kSfsBlockBytes}) {
        if (SpimemRead(at, sizeof head, head, sizeof head, nullptr) != kCxOk) break;
        if (SfsIsHeader(head)) {
          // Bytes 6 and 7 of the header hold the flash size counted in SFS blocks.
          size = uint32_t{CxLoad16(head + 6)} * kSfsBlockBytes;
          break;
        }
      }
    }
    eepromSize_ = size;
    (void)SpimemClose();
  }
  properties_[PropEepromPresent] = 1;
  uint32_t word = 0;
  // Only the success of this read counts; the value of the word isn't looked at.
  // IsSoftwareResetSupported can replace the answer later.
  if (MemoryReadDword(CXCAPE_MEMORY_1, 0x3F912, &word) == kCxOk) softwareReset_ = 1;
  return kCxOk;
}

// ---- raw reports ----

uint32_t CxAudioHidDev20805::Write(uint8_t* data, uint32_t length) {
  // Cuts the data into 60-byte records, one report each, and pads the last with zeros: 130 bytes
  // go out as 60, 60 and 10. A failure in the middle leaves the earlier reports sent.
  if (!data) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  for (uint32_t at = 0; at < length; at += kCapeRecordBytes) {
    uint8_t report[kCapeReportBytes] = {kCapeReportId, 0};
    std::memcpy(report + 2, data + at, std::min(kCapeRecordBytes, length - at));
    if (!hid_ || hid_->Write(handle_, HRT_HIDIONOW, report, kCapeReportBytes) != 0) return kCxSendFailed;
  }
  return kCxOk;
}

// Delivers a single 60-byte record even when length is larger. On failure data is left untouched,
// which SendCommand relies on to keep the last answer it read.
uint32_t CxAudioHidDev20805::Read(uint8_t* data, uint32_t length) {
  if (!data) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  if (length < kCapeRecordBytes) return kCxBufferTooSmall;
  uint8_t report[kCapeReportBytes] = {kCapeReportId};
  if (!hid_ || hid_->Read(handle_, HRT_HIDIONOW, report, kCapeReportBytes) != 0) return kCxNoInputReport;
  std::memcpy(data, report + 2, kCapeRecordBytes);
  return kCxOk;
}

// ---- CAPE commands ----

uint32_t CxAudioHidDev20805::SendCommand(const CAPE_FW_FULL_COMMAND* request, CAPE_FW_FULL_COMMAND* reply,
                                         ModuleReturnCodeTag* status) {
  // Every exit goes through finish, so *status is always written: zero on success and on transport
  // errors, the module's own negative code with kCxCapeError. *reply is filled only when at least
  // one record was read.
  ModuleReturnCodeTag st = 0;
  auto finish = [&](uint32_t r, const uint8_t* last) {
    if (status) *status = st;
    if (reply && last) CapeFromBytes(last, *reply);
    return r;
  };
  if (!request) return finish(kCxNoCapeCommand, nullptr);
  uint8_t bytes[kCapeRecordBytes];
  CapeToBytes(*request, bytes);
  if (uint32_t r = Write(bytes, kCapeRecordBytes)) return finish(r, nullptr);
  uint8_t answer[kCapeRecordBytes] = {};
  bool ready = false;
  bool readOnce = false;
  for (uint32_t i = 0; i < kCapeReplyPolls; ++i) {
    // A read that fails after earlier ones succeeded still hands the last record to the caller,
    // though its ready bit was not set.
    if (uint32_t r = Read(answer, kCapeRecordBytes)) return finish(r, readOnce ? answer : nullptr);
    readOnce = true;
    if (LoadU32(answer) & kCapeReadyBit) {
      ready = true;
      break;
    }
    GetClock().SleepMs(1);
  }
  if (!ready) return finish(kCxNoInputReport, answer);
  // The low 16 bits of word 0, taken as signed, are an error code when negative and otherwise a
  // count. 0xFFFB is read as -5 and fails with kCxCapeError, while 0x000D passes and tells
  // SpimemOperation that 13 words came back.
  const auto low = static_cast<int16_t>(LoadU32(answer) & 0xFFFF);
  if (low < 0) {
    st = low;
    return finish(kCxCapeError, answer);
  }
  return finish(kCxOk, answer);
}

// Builds word 0 from the code in the upper half and the data count in the lower: kCmdMemoryRead
// with four words gives 0x01060004. The mask 0x7FFF keeps bit 31, the ready bit of replies, clear
// in a request. A countField of zero or more replaces the real count. Data beyond 13 words is
// dropped. *reply is overwritten even on failure, with zeros if nothing was read.
uint32_t CxAudioHidDev20805::Command(uint32_t code, std::initializer_list<uint32_t> data, CAPE_FW_FULL_COMMAND* reply,
                                     ModuleReturnCodeTag* status, uint32_t app, int countField) {
  CAPE_FW_FULL_COMMAND c{};
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(data.size(), 13));
  c.word[0] = (code & 0x7FFF) << 16 | (countField >= 0 ? static_cast<uint32_t>(countField) : n);
  c.word[1] = app;
  std::copy_n(data.begin(), n, c.word + 2);
  CAPE_FW_FULL_COMMAND r{};
  const uint32_t result = SendCommand(&c, &r, status);
  if (reply) *reply = r;
  return result;
}

// Sends the command without data. A complaint about bad arguments proves that the firmware knows
// the command, so it counts as present just like success; any other outcome, transport errors
// included, counts as absent.
bool CxAudioHidDev20805::Probe(uint32_t code) {
  ModuleReturnCodeTag st = 0;
  const uint32_t r = Command(code, {}, nullptr, &st);
  return r == kCxOk || (r == kCxCapeError && st == kCapeBadArguments);
}

// The value comes back in word 2, the first data word of the reply. *out is left alone when the
// command fails.
uint32_t CxAudioHidDev20805::MemoryReadDword(uint32_t memory, uint32_t address, uint32_t* out) {
  if (memory > CXCAPE_MEMORY_1) return kCxBadMemoryType;
  if (!out) return kCxNoBuffer;
  CAPE_FW_FULL_COMMAND reply{};
  if (uint32_t r = Command(kCmdMemoryRead, {memory, address, 0, 0}, &reply)) return r;
  *out = reply.word[2];
  return kCxOk;
}

uint32_t CxAudioHidDev20805::MemoryWriteDword(uint32_t memory, uint32_t address, uint32_t value, uint32_t mask) {
  if (memory > CXCAPE_MEMORY_1) return kCxBadMemoryType;
  return Command(kCmdMemoryWrite, {memory, address, value, mask});
}

uint32_t CxAudioHidDev20805::FirmwareSetAppPriority(uint32_t a, uint32_t b) {
  return Command(kCmdAppPriority, {a, b}, nullptr, nullptr, kCapePriorityApp);
}
// Both of these send the same command without looking at softwareReset_; DeviceReset is the one
// that refuses when no reset support was found.
uint32_t CxAudioHidDev20805::FirmwareMCUSoftReset() { return Command(kCmdReset, {}); }
uint32_t CxAudioHidDev20805::FirmwareSoftwareReset() { return Command(kCmdReset, {}); }
uint32_t CxAudioHidDev20805::FirmwareStreamerAppReset() {
  return Command(kCmdStreamerReset, {}, nullptr, nullptr, kCapeStreamerApp);
}

// The four writes go out in this order, two to each register, and stop at the first failure. An
// error can therefore leave 0x3F01C changed and 0x3F01E not; FirmwareProtectHardware sets both
// back to zero.
uint32_t CxAudioHidDev20805::FirmwareUnprotectHardware() {
  if (uint32_t r = MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01C, 10, 0xFFFFFFFF)) return r;
  if (uint32_t r = MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01C, 5, 0xFFFFFFFF)) return r;
  if (uint32_t r = MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01E, 3, 0xFFFFFFFF)) return r;
  return MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01E, 12, 0xFFFFFFFF);
}

uint32_t CxAudioHidDev20805::FirmwareProtectHardware() {
  if (uint32_t r = MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01C, 0, 0xFFFFFFFF)) return r;
  return MemoryWriteDword(CXCAPE_MEMORY_1, 0x3F01E, 0, 0xFFFFFFFF);
}

void CxAudioHidDev20805::WaitUs(uint32_t microseconds) {
  if (microseconds) GetClock().Sleep(std::chrono::microseconds(microseconds));
}

// ---- operations of the base that this chip does its own way ----

uint32_t CxAudioHidDev20805::EepromRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                        _MEMOP_FEEDBACK* feedback) {
  return SpimemRead(address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDev20805::EepromWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                         _MEMOP_FEEDBACK* feedback) {
  return SpimemWrite(address, length, buffer, bufferLength, feedback);
}

uint32_t CxAudioHidDev20805::EepromGetSize() { return eepromSize_; }

// Restarts the streamer app only. Cx2070xEepromPatch calls this too, so it acts on this chip even
// when the memory being patched belongs to the secondary.
uint32_t CxAudioHidDev20805::EepromPrepareForPatch() { return FirmwareStreamerAppReset(); }

uint32_t CxAudioHidDev20805::EepromWriteSerialNumber(const wchar_t*, uint32_t, const __S37_FILE*) {
  return kCxSerialUnsupported;
}

uint32_t CxAudioHidDev20805::DeviceReset() {
  if (!softwareReset_) return kCxNotSupported;
  return Command(kCmdReset, {});
}

// Asks the chip and also stores the answer, so the call decides whether a later DeviceReset is let
// through.
uint32_t CxAudioHidDev20805::IsSoftwareResetSupported() {
  softwareReset_ = Command(kCmdResetSupported, {}) == kCxOk ? 1 : 0;
  return softwareReset_;
}

// What the base class calls EEPROM is the SPI flash on this chip, and it is the one memory type
// reported as writable.
uint32_t CxAudioHidDev20805::IsMemoryWritable(uint32_t memoryType) {
  return memoryType == CXHID_MEMTYPE_EEPROM && flashAvailable_ ? 1 : 0;
}

uint32_t CxAudioHidDev20805::OwnFirmwareVersion(_HID_DEV_VERSION* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  CAPE_FW_FULL_COMMAND reply{};
  if (uint32_t r = Command(kCmdFirmwareVersion, {0, 0, 0, 0}, &reply)) return r;
  std::copy_n(reply.word + 2, 4, out->part);
  return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetFirmwareVersion(_HID_DEV_VERSION* out) { return OwnFirmwareVersion(out); }

// The device address 0 is a placeholder: I2CTunnelOperation ignores it, and the target is the
// address last given to I2CTunnelConfigure.
uint32_t CxAudioHidDev20805::SecondaryRegister(uint32_t address, uint8_t* out) {
  return I2CTunnelRegisterReadByte(0, address, out);
}

// With a secondary connected, the version shown is that of the CX2070x and not of this chip.
// Asking for it can start the search for the secondary and so cause I2C traffic.
uint32_t CxAudioHidDev20805::DeviceGetFirmwareVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 1)) return r;
  _HID_DEV_VERSION v{};
  if (IsSecondaryCx2070xDeviceConnected()) {
    uint8_t major = 0, minor = 0;
    if (uint32_t r = SecondaryRegister(0x1002, &major)) return r;
    if (uint32_t r = SecondaryRegister(0x1001, &minor)) return r;
    v.part[0] = major;
    v.part[1] = minor;
  } else if (uint32_t r = OwnFirmwareVersion(&v)) {
    return r;
  }
  return ConvertFirmwareVersionToString(buffer, size, &v, 0);
}

uint32_t CxAudioHidDev20805::DeviceGetRomVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 1)) return r;
  _HID_DEV_VERSION v{};
  if (uint32_t r = OwnFirmwareVersion(&v)) return r;
  const _HID_DEV_VERSION rom{{std::min<uint32_t>(v.part[0], 2), 0, 0, 0}};
  return ConvertFirmwareVersionToString(buffer, size, &rom, 0);
}

uint32_t CxAudioHidDev20805::DeviceGetPatchVersion(_HID_DEV_VERSION* out) {
  return CheckAndZeroBuffer(out, sizeof *out, sizeof *out);
}

// Without a secondary there are no patch registers to read, so the string is made from an all-zero
// version and the call succeeds.
uint32_t CxAudioHidDev20805::DeviceGetPatchVersionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 1)) return r;
  _HID_DEV_VERSION v{};
  if (IsSecondaryCx2070xDeviceConnected()) {
    for (uint32_t i = 0; i < 3; ++i) {
      uint8_t b = 0;
      if (uint32_t r = SecondaryRegister(0x1584 + i, &b)) return r;
      v.part[i] = b;
    }
  }
  return ConvertPatchVersionToString(buffer, size, &v);
}

// Firmware major 2 means 0xB0, 1 and 3 mean 0xA0, and others give 0. If the version can't be read,
// v stays zero, so *out is 0 and the error is returned with it.
uint32_t CxAudioHidDev20805::DeviceGetChipVersion(uint8_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, 1, 1)) return r;
  _HID_DEV_VERSION v{};
  const uint32_t r = OwnFirmwareVersion(&v);
  *out = v.part[0] == 2 ? 0xB0 : (v.part[0] == 1 || v.part[0] == 3) ? 0xA0 : 0;
  return r;
}

uint32_t CxAudioHidDev20805::DeviceGetChipCode(uint32_t* out) {
  if (uint32_t r = CheckAndZeroBuffer(out, sizeof *out, sizeof *out)) return r;
  *out = 20805;
  return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetChipCodeString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 13)) return r;
  std::snprintf(buffer, size, "CX208xx");
  return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetDescriptionString(char* buffer, uint32_t size) {
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 1)) return r;
  // Having no secondary isn't an error here: the call succeeds without a description.
  if (!IsSecondaryCx2070xDeviceConnected()) return kCxOk;
  uint8_t pointer[2] = {};
  // The text is found in two steps: the two bytes at address 32 are a little-endian pointer to it,
  // so 00 12 (hex) leads to a text at 0x1200.
  if (uint32_t r = secondary_->ReadMemoryThruRegisters(this, 32, pointer, 2)) return r;
  char text[101] = {};  // 100 bytes read; the text ends at its first zero or there
  if (uint32_t r = secondary_->ReadMemoryThruRegisters(this, CxLoad16(pointer), reinterpret_cast<uint8_t*>(text), 100))
    return r;
  std::snprintf(buffer, size, "%s.ptc", text);
  return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetProductString(wchar_t* buffer, uint32_t size) {
  if (!IsSecondaryCx2070xDeviceConnected()) return CxAudioHidDevice::DeviceGetProductString(buffer, size);
  if (uint32_t r = CheckAndZeroBuffer(buffer, size, 4)) return r;
  uint8_t text[100] = {};
  if (uint32_t r = secondary_->ReadMemoryThruRegisters(this, secondaryAddress_ + 0x2E, text, sizeof text)) return r;
  // The 100 bytes need not contain a terminator, so the length is bounded. Without a space the
  // loop below leaves n as it is and the whole text becomes the name.
  size_t n = ::strnlen(reinterpret_cast<const char*>(text), sizeof text);
  // The product name is what stands before the text's last space.
  for (size_t i = n; i-- > 0;) {
    if (text[i] == ' ') {
      n = i;
      break;
    }
  }
  // size is in bytes, room in characters. At least 4 bytes were asked for above, so with a wchar_t
  // of up to 4 bytes room is 1 or more and room - 1 can't wrap.
  const size_t room = size / sizeof(wchar_t);
  n = std::min(n, room - 1);
  for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<wchar_t>(text[i]);
  buffer[n] = 0;
  return kCxOk;
}

// ---- I2C master ----

uint32_t CxAudioHidDev20805::I2CTunnelConfigure(int, int) { return kCxOk; }

// Keeps one set of settings for each bus, 0 for reads and 1 for writes. Settings out of range and
// a refused command also return kCxOk but leave the stored record as it was, so the result can't
// be used to tell whether the new settings took effect.
uint32_t CxAudioHidDev20805::I2CTunnelConfigure(uint32_t bus, uint32_t s1, uint32_t maxLength, uint32_t s3,
                                                uint32_t deviceAddress, uint32_t s5, uint32_t registerWidth,
                                                uint32_t speed) {
  if (!i2cAvailable_ || bus > 1) return kCxOk;
  if (deviceAddress == 0 || s5 > 1 || registerWidth < 1 || registerWidth > 3 || speed == 0) return kCxOk;
  if (Command(kCmdI2CConfigure, {bus, s1, maxLength, s3, deviceAddress, s5, registerWidth, speed}) == kCxOk)
    buses_[bus] = {bus, s1, maxLength, s3, deviceAddress, s5, registerWidth, speed, true};
  return kCxOk;
}

// The operation code doubles as the index into buses_, so both buses must have been configured
// before reads and writes work. A call carries one byte, data[0]; ReadRegisters and WriteRegisters
// make one call per register for more.
uint32_t CxAudioHidDev20805::I2CTunnelOperation(uint32_t operation, uint8_t, uint32_t reg, uint8_t* data,
                                                uint32_t length) {
  if (!i2cAvailable_) return kCxNotSupported;
  if (operation > CXHID_OP_WRITE) return kCxBadArgument;
  const I2CBus& reads = buses_[0];
  const I2CBus& writes = buses_[1];
  if (operation == CXHID_OP_READ && (!reads.valid || reads.maxLength < reads.registerWidth || reads.s3 == 0))
    return kCxBadI2CSettings;
  if (operation == CXHID_OP_WRITE && (!writes.valid || writes.maxLength < reads.registerWidth + 1))
    return kCxBadI2CSettings;
  if (!data) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  const I2CBus& bus = buses_[operation];
  uint32_t word = reg;
  // Puts the high byte of a two-byte register address lowest in the word: 0x1005 becomes 0x0510.
  if (bus.registerWidth == 2) word = (reg & 0xFFFF0000u) | (reg & 0xFF) << 8 | (reg >> 8 & 0xFF);
  // The data byte goes right above the address. With width 2, register 0x1005 and value 0xAB the
  // word is 0x00AB0510. This is why widths stop at 3: a fourth address byte would leave no room
  // for the data.
  if (operation == CXHID_OP_WRITE) word |= uint32_t{data[0]} << (8 * bus.registerWidth);
  // Queueing only prepares the transfer and kCmdI2CRun performs it, so the byte of a read can be
  // fetched only after both.
  if (uint32_t r = Command(kCmdI2CQueue, {operation, 0, 1, word})) return r;
  if (uint32_t r = Command(kCmdI2CRun, {operation})) return r;
  if (operation == CXHID_OP_READ) {
    CAPE_FW_FULL_COMMAND reply{};
    if (uint32_t r = Command(kCmdI2CFetch, {operation, 0, 1}, &reply)) return r;
    data[0] = static_cast<uint8_t>(reply.word[2]);
  }
  return kCxOk;
}

uint32_t CxAudioHidDev20805::I2CTunnelWrite(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) {
  return I2CTunnelOperation(CXHID_OP_WRITE, deviceAddress, reg, buffer, length);
}
uint32_t CxAudioHidDev20805::I2CTunnelRead(uint8_t deviceAddress, uint32_t reg, uint8_t* buffer, uint32_t length) {
  return I2CTunnelOperation(CXHID_OP_READ, deviceAddress, reg, buffer, length);
}
uint32_t CxAudioHidDev20805::I2CTunnelRegisterReadByte(uint8_t deviceAddress, uint32_t reg, uint8_t* out) {
  return I2CTunnelOperation(CXHID_OP_READ, deviceAddress, reg, out, 1);
}
uint32_t CxAudioHidDev20805::I2CTunnelRegisterWriteByte(uint8_t deviceAddress, uint32_t reg, uint8_t value) {
  return I2CTunnelOperation(CXHID_OP_WRITE, deviceAddress, reg, &value, 1);
}

// ---- register interface of the secondary ----

uint32_t CxAudioHidDev20805::ReadRegister(uint32_t address, uint8_t* out) {
  if (!out) return kCxNoBuffer;
  return RegisterProgress(I2CTunnelRegisterReadByte(0, address, out), address, *out);
}

// Reports a finished register transfer to the callback, if one is set. The transfer has already
// taken place, so a nonzero answer can't undo a write; it turns the result into kCxStopped, even
// in place of an earlier error. After a failure the counts are zero. The address range is
// half-open: register 0x1000 is reported as 0x1000 to 0x1001.
uint32_t CxAudioHidDev20805::RegisterProgress(uint32_t result, uint32_t address, uint8_t value) {
  if (!ioCallback_) return result;
  _MEMOP_FEEDBACK fb{};
  fb.size = kCxFeedbackSize;
  fb.memoryType = CXHID_MEMTYPE_REGISTERS;
  if (result == kCxOk) {
    fb.total = fb.done = fb.lastCount = 1;
    fb.firstAddress = address;
    fb.lastAddress = address + 1;
    fb.data[0] = value;
  }
  return ioCallback_(callbackContext_, 1, &fb) != 0 ? kCxStopped : result;
}

uint32_t CxAudioHidDev20805::WriteRegister(uint32_t address, uint8_t value) {
  return RegisterProgress(I2CTunnelRegisterWriteByte(0, address, value), address, value);
}

// Ends at the first error or when the callback asks to stop, with the registers before that
// already stored in out. A count of zero succeeds.
uint32_t CxAudioHidDev20805::ReadRegisters(uint32_t address, uint32_t count, uint8_t* out) {
  if (!out) return kCxNoBuffer;
  for (uint32_t i = 0; i < count; ++i)
    if (uint32_t r = ReadRegister(address + i, out + i)) return r;
  return kCxOk;
}

uint32_t CxAudioHidDev20805::WriteRegisters(uint32_t address, uint32_t count, uint8_t* values) {
  if (!values) return kCxNoBuffer;
  for (uint32_t i = 0; i < count; ++i)
    if (uint32_t r = WriteRegister(address + i, values[i])) return r;
  return kCxOk;
}

// Recognises a CX2070x by four registers whose values must lie within fixed ranges, both ends
// included. The buses have to be set to each candidate address before the registers are read, and
// they stay on the last address tried.
uint32_t CxAudioHidDev20805::EnumerateSecondaryCx2070xDevice() {
  struct Check {
    uint32_t reg, low, high;
  };
  static constexpr Check kChecks[] = {{0x1000, 1, 5}, {0x1001, 2, 2}, {0x1002, 5, 5}, {0x1005, 1, 9}};
  for (uint32_t address : {0x14u, 0x54u}) {
    (void)I2CTunnelConfigure(0, 0, 2, 1, address, 0, 2, kCapeI2CSpeed);
    (void)I2CTunnelConfigure(1, 0, 3, 0, address, 0, 2, kCapeI2CSpeed);
    bool found = true, failed = false;
    for (const Check& c : kChecks) {
      uint8_t v = 0;
      if (SecondaryRegister(c.reg, &v) != kCxOk) {
        found = false;
        failed = true;
        break;
      }
      if (v < c.low || v > c.high) {
        found = false;
        break;
      }
    }
    if (found) {
      secondaryAddress_ = address;
      // The object is reference counted, so the smart pointer must let go of it with Release and
      // not with delete. It is an unconfigured carrier: its transfers reach the CX2070x through
      // the register interface of this object, passed as the first argument.
      secondary_ = {new CxAudioHidDev2070x(hid_), [](CxAudioHidDev2070x* d) { d->Release(); }};
      return kCxOk;
    }
    // A failed read ends the whole search, whereas a value out of range only moves on to the next
    // address.
    if (failed) break;
  }
  return kCxNoSecondary;
}

// A secondary that was found is remembered, but a miss is not: each later call searches again,
// with new bus settings and register reads.
uint32_t CxAudioHidDev20805::IsSecondaryCx2070xDeviceConnected() {
  if (!secondary_) (void)EnumerateSecondaryCx2070xDevice();
  return secondary_ ? 1 : 0;
}

uint32_t CxAudioHidDev20805::Cx2070xEepromPatch(uint32_t mode, const wchar_t* file, void* feedback) {
  if (!IsSecondaryCx2070xDeviceConnected()) return kCxNoSecondary;
  if (!(mode & 3)) return kCxBadArgument;
  if (!file) return kCxBadRecord;
  if (uint32_t r = EepromPrepareForPatch()) return r;
  CxProgressCallback previous = secondary_->PatchCallback();
  void* previousContext = secondary_->CallbackContext();
  // For the length of the patch the secondary reports to this object's callback. Keep early
  // returns out of the stretch up to the second RestorePatchCallback, or the borrowed callback and
  // context stay behind in the secondary.
  secondary_->RestorePatchCallback(callbackContext_, patchCallback_);
  const uint32_t r = secondary_->MemoryPatchThruRegisters(this, CXHID_MEMTYPE_EEPROM, mode, file, nullptr, 0,
                                                          static_cast<_MEMOP_FEEDBACK*>(feedback));
  secondary_->RestorePatchCallback(previousContext, previous);
  return r;
}

// ---- SPI flash ----

uint32_t CxAudioHidDev20805::SpimemOpen(uint32_t* window, uint32_t step) {
  // Looks for the largest transfer window the chip accepts, making it smaller by step, or by a
  // quarter if step is 0. The default of 64 tries 64, 48, 32 and 16. The accepted size goes back
  // through window; on failure that becomes 0 and the result is kCxCapeError whatever the cause.
  uint32_t w = window ? *window : kCapeDefaultWindow;
  const uint32_t shrink = step ? std::min(step, w) : w / 4;
  while (flashAvailable_ && w > 0) {
    ModuleReturnCodeTag st = 0;
    const uint32_t r = Command(kCmdFlashOpen, {0, 1, w, w, 0}, nullptr, &st);
    if (r == kCxOk) {
      window_ = w;
      open_ = true;
      if (window) *window = w;
      return kCxOk;
    }
    // Only a refusal for size is worth another try. A shrink of 0, from a start below 4 without a
    // step, would repeat the same request forever.
    if (r != kCxCapeError || st != kCapeWindowTooBig || shrink == 0) break;
    w = w > shrink ? w - shrink : 0;
  }
  if (window) *window = 0;
  return kCxCapeError;
}

// Closing is the open command with a window of zero. The local state changes only when the chip
// agrees, so a failed close leaves the flash counted as open.
uint32_t CxAudioHidDev20805::SpimemClose() {
  if (!flashAvailable_) return kCxBadArgument;
  const uint32_t r = Command(kCmdFlashOpen, {0, 1, 0, 0, 0});
  if (r == kCxOk) {
    window_ = 0;
    open_ = false;
  }
  return r;
}

// An open session keeps its window. That is how EepromPatch, by opening with a large one first,
// speeds up all the block transfers that follow.
uint32_t CxAudioHidDev20805::EnsureOpen() { return open_ ? kCxOk : SpimemOpen(nullptr, 0); }

uint32_t CxAudioHidDev20805::SpimemRead(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                        _MEMOP_FEEDBACK*) {
  return SpimemOperation(CXHID_OP_READ, address, length, buffer, bufferLength);
}

uint32_t CxAudioHidDev20805::SpimemWrite(uint32_t address, uint32_t length, uint8_t* buffer, uint32_t bufferLength,
                                         _MEMOP_FEEDBACK*) {
  return SpimemOperation(CXHID_OP_WRITE, address, length, buffer, bufferLength);
}

uint32_t CxAudioHidDev20805::SpimemOperation(uint32_t operation, uint32_t address, uint32_t length, uint8_t* buffer,
                                             uint32_t bufferLength) {
  if (!flashAvailable_ || operation > CXHID_OP_WRITE) return kCxBadArgument;
  if (!buffer) return kCxNoBuffer;
  if (uint32_t r = EnsureOpen()) return r;
  // Flash moves in whole 32-bit words, so the length is the smaller of the two sizes rounded down
  // to a multiple of 4: a request for 10 bytes moves 8. Callers should pass multiples of 4.
  const uint32_t bytes = std::min(length, bufferLength) & ~3u;
  const uint32_t window = window_ & ~3u;
  if (window == 0) return kCxCapeError;
  for (uint32_t off = 0; off < bytes;) {
    const uint32_t span = std::min(bytes - off, window);
    const uint32_t words = span / 4;
    uint8_t* at = buffer + off;
    if (operation == CXHID_OP_READ) {
      // A read names its address and span first and then drains the data in records: 64 bytes are
      // 16 words and arrive as 13 and 3.
      if (uint32_t r = Command(kCmdFlashReadStart, {0, address + off, span})) return r;
      for (uint32_t got = 0; got < words;) {
        CAPE_FW_FULL_COMMAND reply{};
        if (uint32_t r = Command(kCmdFlashFetch, {0, 52}, &reply, nullptr, kCapeControlApp, kCapeReadWords)) return r;
        // The count comes from the device, so it is limited both by what a record can hold and by
        // the words still wanted. Without this a large count would read past reply.word or write
        // past the buffer.
        const uint32_t n = std::min({reply.word[0] & 0xFFFF, kCapeReadWords, words - got});
        if (n == 0) break;
        for (uint32_t i = 0; i < n; ++i) StoreU32(at + 4 * (got + i), reply.word[2 + i]);
        got += n;
      }
    } else {
      for (uint32_t sent = 0; sent < words;) {
        const uint32_t n = std::min(kCapeWriteWords, words - sent);
        CAPE_FW_FULL_COMMAND c{};
        // The count includes the zero word before the data, so a full record of 12 words announces
        // 13. A span of 16 words goes out as 12 and 4.
        c.word[0] = kCmdFlashSend << 16 | (n + 1);
        c.word[1] = kCapeControlApp;
        c.word[2] = 0;
        for (uint32_t i = 0; i < n; ++i) c.word[3 + i] = LoadU32(at + 4 * (sent + i));
        if (uint32_t r = SendCommand(&c, nullptr, nullptr)) return r;
        sent += n;
      }
      // Writing runs the other way round from reading: the data is sent first, and this command
      // then gives the address and span it belongs to.
      if (uint32_t r = Command(kCmdFlashCommit, {0, address + off, span})) return r;
    }
    off += span;
  }
  return kCxOk;
}

uint32_t CxAudioHidDev20805::SpimemReadBlock(uint32_t block, uint8_t* buffer, uint32_t length,
                                             _MEMOP_FEEDBACK* feedback) {
  if (!flashAvailable_) return kCxBadArgument;
  return SpimemRead(block * kSfsBlockBytes, kSfsBlockBytes, buffer, length, feedback);
}

// When the chip reports a failed erase, the block is read back and the call still succeeds if
// every byte is 0xFF. Other errors are returned without that look, and if the read fails too, the
// caller gets the erase error and not the read error.
uint32_t CxAudioHidDev20805::SpimemEraseBlock(uint32_t block) {
  if (!flashAvailable_) return kCxBadArgument;
  ModuleReturnCodeTag st = 0;
  const uint32_t r = Command(kCmdFlashErase, {0, block * kSfsBlockBytes}, nullptr, &st);
  if (r == kCxOk || r != kCxCapeError || st != kCapeEraseFailed) return r;
  // The chip refuses to erase a block that is erased already.
  std::vector<uint8_t> back(kSfsBlockBytes);
  if (SpimemReadBlock(block, back.data(), kSfsBlockBytes, nullptr) != kCxOk) return r;
  return std::all_of(back.begin(), back.end(), [](uint8_t b) { return b == 0xFF; }) ? kCxOk : r;
}

uint32_t CxAudioHidDev20805::SpimemWriteBlock(uint32_t block, uint8_t* data, uint32_t length,
                                              _MEMOP_FEEDBACK* feedback) {
  // Programming flash can only clear bits, so the block must be erased first. If the write then
  // fails, the old content is already gone.
  if (uint32_t r = SpimemEraseBlock(block)) return r;
  return SpimemWrite(block * kSfsBlockBytes, kSfsBlockBytes, data, length, feedback);
}

uint32_t CxAudioHidDev20805::SpimemProtect(int on) {
  if (!flashAvailable_) return kCxBadArgument;
  if (uint32_t r = EnsureOpen()) return r;
  return Command(kCmdFlashProtect, {0, on ? 1u : 0u});
}

// A chip that can't be asked and a flash id that isn't known both end as kCxUnknown.
uint32_t CxAudioHidDev20805::SpimemSize() {
  if (!flashAvailable_ || EnsureOpen() != kCxOk) return kCxUnknown;
  CAPE_FW_FULL_COMMAND reply{};
  if (Command(kCmdFlashId, {0, 0}, &reply) != kCxOk) return kCxUnknown;
  return CxSpiFlashSize(reply.word[2]);
}

// Works out the layout of the flash from its SFS headers and keeps it, so later calls don't touch
// the device. A failure on the way leaves flashInfoValid_ false and the next call starts over. out
// may be null.
uint32_t CxAudioHidDev20805::SpimemInfo(sfs_flash_info_s* out) {
  if (!flashAvailable_) return kCxBadArgument;
  if (!flashInfoValid_) {
    uint8_t heads[2][64];
    for (uint32_t i = 0; i < 2; ++i)
      if (uint32_t r = SpimemRead(i * kSfsBlockBytes, 64, heads[i], 64, nullptr)) return r;
    // Block 0 wins if both blocks carry a header; the index found becomes activeBank.
    const int at = SfsIsHeader(heads[0]) ? 0 : SfsIsHeader(heads[1]) ? 1 : -1;
    if (at < 0) return kSfsNoFlashHeader;
    (void)SpimemClose();
    const uint8_t* h = heads[at];
    sfs_header_combined_s combined{};
    if (uint32_t r = GenerateCombinedSfsInfo(h, &combined)) return r;
    sfs_flash_info_s info{};
    const uint32_t c = CxLoad16(h + 6), b = CxLoad16(h + 8);
    info.sizeValue = combined.size;
    info.headerCount = b == 1 ? 2 : 1;
    info.bankCount = combined.size < kSfsBankedSize ? 0 : info.headerCount;
    info.declaredCount = static_cast<uint16_t>(c);
    info.activeBank = static_cast<uint32_t>(at);
    info.secondFirstBlock = 0xFFFF;
    info.secondEndBlock = 0xFFFF;
    if (combined.size < kSfsBankedSize) {
      // Blocks 0 and 1 are left to the headers, so the contents start at block 2.
      info.firstBlock = 2;
      info.blocksPerBank = static_cast<uint16_t>(c);
      info.lastBlock = 0xFFFF;
      info.spareBlocks = 0;
    } else {
      const uint32_t first = CxLoad16(h + 44), last = CxLoad16(h + 46);
      // first and last are both part of the range: 2 to 101 gives 100 blocks. With the header in
      // block 0 and two headers declared, the range covers both banks and each gets 50. An
      // inverted range gives 0.
      uint32_t perBank = last >= first ? last - first + 1 : 0;
      if (at == 0 && b == 1) perBank /= 2;
      info.firstBlock = static_cast<uint16_t>(first);
      info.lastBlock = static_cast<uint16_t>(last);
      info.blocksPerBank = static_cast<uint16_t>(perBank);
      // Blocks behind the last used one: with 128 in all and last = 101, blocks 102 to 127 are
      // spare, which is 128 - 101 - 1 = 26.
      info.spareBlocks = static_cast<uint16_t>(c - last - 1);
    }
    // Finds the highest starting block in use, where 0 and 0xFFFF mark unused entries. The length
    // in that block's own header then gives the end, which is exclusive: a start of 40 and a
    // length of 6 make endBlock 46.
    uint32_t top = info.firstBlock;
    for (uint16_t v : combined.blocks)
      if (v != 0 && v != 0xFFFF) top = std::max<uint32_t>(top, v);
    uint8_t topHead[8];
    if (uint32_t r = SpimemRead(top * kSfsBlockBytes, sizeof topHead, topHead, sizeof topHead, nullptr)) return r;
    info.endBlock = static_cast<uint16_t>(top + CxLoad16(topHead + 4));
    flashInfo_ = info;
    flashInfoValid_ = true;
  }
  if (out) *out = flashInfo_;
  return kCxOk;
}

// ---- the SFS flash patch ----

uint32_t CxAudioHidDev20805::CheckedHeaderWrite(uint32_t block, std::FILE* file, bool replaceTag, uint8_t tagByte,
                                                uint8_t* buffer, uint32_t failure) {
  // Copies a header block from the image to the same block of the flash and confirms it by reading
  // back its first four bytes. With replaceTag, byte 3 is exchanged first and the changed tag is
  // expected; without it, the tag must read "SFSE". Errors from the file or the write keep their
  // own codes, while a failed or differing read-back gives the caller's failure code.
  if (uint32_t r = ReadImageFileBlock(file, block, buffer, kSfsBlockBytes)) return r;
  if (replaceTag && SfsIsHeader(buffer)) buffer[3] = tagByte;
  uint8_t expected[4];
  std::memcpy(expected, replaceTag ? buffer : reinterpret_cast<const uint8_t*>("SFSE"), 4);
  if (uint32_t r = SpimemWriteBlock(block, buffer, kSfsBlockBytes, nullptr)) return r;
  uint8_t back[4] = {};
  if (SpimemRead(block * kSfsBlockBytes, 4, back, 4, nullptr) != kCxOk) return failure;
  return std::memcmp(back, expected, 4) == 0 ? kCxOk : failure;
}

uint32_t CxAudioHidDev20805::RunPlanStep(uint32_t step, const sfs_upgrade_info_s& plan, std::FILE* file,
                                         uint32_t mode, uint8_t tagByte, uint8_t* block, uint8_t* readBack,
                                         uint32_t& done, uint32_t& mismatches, _MEMOP_FEEDBACK* feedback) {
  const bool programming = mode & kSfsWrite;
  switch (step) {
    case kSfsWriteFirst: case kSfsWriteSecond: case kSfsWriteFirstToo:
    case kSfsVerifyFirst: case kSfsVerifySecond: case kSfsVerifyFirstToo: {
      // This depends on the numbering of the steps: every write step must be numbered from
      // kSfsWriteFirst up and every verify step below it.
      const bool write = step >= kSfsWriteFirst;
      const bool second = step == kSfsWriteSecond || step == kSfsVerifySecond;
      for (uint32_t i = 0; i < plan.rangeCount; ++i) {
        const sfs_range_s& range = plan.ranges[i];
        const uint32_t destination = second ? range.second : range.first;
        if ((second ? range.secondCount : range.firstCount) == 0) continue;
        for (uint32_t k = 0; k < range.sourceCount; ++k) {
          const uint32_t source = range.source + k;
          if (uint32_t r = ReadImageFileBlock(file, source, block, kSfsBlockBytes)) return r;
          // While programming, a header goes in with tagByte in place of its fourth byte; the
          // kSfsHeader steps write the file's own bytes. The exchange is also made for verify
          // steps, because the flash then holds the changed byte and a plain comparison would
          // fail. Verifying alone compares with the file as it is.
          if (programming && source <= 1 && SfsIsHeader(block)) block[3] = tagByte;
          if (write) {
            if (uint32_t r = SpimemWriteBlock(destination + k, block, kSfsBlockBytes, nullptr)) return r;
            done += kSfsBlockBytes;
          } else {
            if (!readBack) return kCxBadArgument;
            if (uint32_t r = SpimemReadBlock(destination + k, readBack, kSfsBlockBytes, nullptr)) return r;
            if (std::memcmp(block, readBack, kSfsBlockBytes) != 0) {
              // During programming the first difference ends the patch. Verifying alone goes on to
              // the end, counts the differing blocks and returns kCxOk, so the caller must look at
              // the mismatches in the feedback.
              ++mismatches;
              if (programming) return kCxVerifyMismatch;
            }
            done += kSfsBlockBytes;
          }
          // Asked after each finished block, so a stop never cuts a block in half, but it can
          // leave the image partly written.
          if (PatchProgress(done, feedback)) return kCxStopped;
        }
      }
      return kCxOk;
    }
    case kSfsHeader0: case kSfsHeader1:
      return CheckedHeaderWrite(step == kSfsHeader0 ? 0 : 1, file, false, tagByte, block, kSfsHeaderCheckFailed);
    case kSfsRetire0: case kSfsRetire1: {
      // A header is retired only once the other block is seen to carry one, so that the flash
      // doesn't end up with none: kSfsRetire0 checks block 1 and then rewrites block 0.
      const uint32_t other = step == kSfsRetire0 ? 1 : 0;
      uint8_t head[4] = {};
      if (SpimemRead(other * kSfsBlockBytes, 4, head, 4, nullptr) != kCxOk || !SfsIsHeader(head))
        return kSfsOtherHeaderMissing;
      return CheckedHeaderWrite(1 - other, file, true, tagByte, block, kSfsHeaderWriteFailed);
    }
    default: return kCxOk;
  }
}

uint32_t CxAudioHidDev20805::EepromPatch(uint32_t mode, const wchar_t* file, void* feedbackRecord) {
  auto* feedback = static_cast<_MEMOP_FEEDBACK*>(feedbackRecord);
  // The pause comes before the mode or the file is looked at, so each call blocks for three
  // seconds, even one with nothing to do.
  GetClock().SleepMs(kCapePatchPauseMs);
  const uint32_t fileSize = file ? CxUtilsFileSize(file) : 0;
  const bool programming = mode & kSfsWrite, verifying = mode & kSfsVerify;
  const bool planned = programming || verifying;
  uint32_t result = kCxOk;
  sfs_info_s image{};
  sfs_flash_info_s flash{};
  sfs_upgrade_info_s plan{};
  // From here on each stage runs only while result is still kCxOk. Preparation, image, flash
  // layout and plan come in this order because each needs the one before it to have worked;
  // nothing in the flash has been changed yet.
  if (planned) {
    if (!result) result = EepromPrepareForPatch();
    if (!result) result = HandleImageFile(file, &image);
    if (!result) result = SpimemInfo(&flash);
    if (!result && eepromSize_ == kCxUnknown) result = kCxImageTooBig;
    if (!result) result = GenerateUpgradeInfo(mode, &image, &flash, &plan);
  }
  // The plan counts blocks while done in RunPlanStep counts bytes, so total is converted to match.
  if (!result && feedback) feedback->total = uint32_t{plan.total} * kSfsBlockBytes;

  std::unique_ptr<std::FILE, CxFileCloser> source;
  std::vector<uint8_t> block, readBack;
  if (!result && planned) {
    // Checked before protection is lifted, so an image that doesn't fit leaves the flash as it
    // was. The 64-bit product keeps a large block number from wrapping to a small address.
    for (uint32_t i = 0; i < plan.rangeCount && !result; ++i) {
      const sfs_range_s& r = plan.ranges[i];
      // Every block of a destination must lie inside the flash.
      for (auto [at, count] : {std::pair<uint32_t, uint32_t>{r.first, r.firstCount}, {r.second, r.secondCount}})
        if (count != 0 && (uint64_t{at} + count) * kSfsBlockBytes > eepromSize_) result = kCxImageTooBig;
    }
    if (!result) {
      std::string name;
      if (S37PathToUtf8(file, &name)) source.reset(std::fopen(name.c_str(), "rbe"));
      if (!source) result = kCxFileOpenFailed;
    }
    if (!result) {
      block.resize(kSfsBlockBytes);
      if (verifying) readBack.resize(kSfsBlockBytes);
      // A chip that refuses a 4096-byte window gets the smaller ones.
      uint32_t window = 4096;
      // Tries 4096, 3072, 2048 and 1024 bytes; the second call goes on with 1024, 768, 512 and
      // 256. The failed call has set window to 0, so it must be given a new start.
      result = SpimemOpen(&window, 1024);
      if (result == kCxCapeError) {
        window = 1024;
        result = SpimemOpen(&window, 256);
      }
    }
    // Protection is lifted last, when the file, buffers and window are all ready, and not at all
    // for a plain verification.
    if (!result && programming) result = SpimemProtect(0);
  }

  uint32_t done = 0, mismatches = 0;
  const uint8_t tagByte = image.flags & kSfsFirstForm ? 0x41 : 0x40;
  for (uint32_t i = 0; !result && planned && i < plan.stepCount && i < 8; ++i)
    result = RunPlanStep(plan.steps[i], plan, source.get(), mode, tagByte, block.data(),
                         readBack.empty() ? nullptr : readBack.data(), done, mismatches, feedback);

  // Also after a failure: the flash is left protected and closed.
  if (programming && flashAvailable_) (void)SpimemProtect(1);
  // Closing has to follow SpimemProtect, which opens the flash again if it finds it closed.
  if (flashAvailable_) (void)SpimemClose();
  if (verifying && feedback) {
    feedback->verified = 1;
    feedback->done = fileSize;
    feedback->mismatches = mismatches;
    feedback->memoryType = CXHID_MEMTYPE_EEPROM;
  }
  // release() gives up ownership, so the file isn't closed a second time when source goes out of
  // scope. A failed close is reported only if nothing went wrong before it.
  if (source && std::fclose(source.release()) != 0 && !result) result = kCxFileCloseFailed;
  return result;
}

}  // namespace devicelib
