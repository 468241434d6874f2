// The family's constant tables (chip types, memories, properties) and its small free functions.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "driver/devicelib/cnxt/cx_audio_hid.h"
#include "driver/devicelib/fw_files/s37.h"

namespace devicelib {

namespace {

constexpr uint32_t kRW = kCxMemRead | kCxMemWrite;
constexpr uint32_t kNone = 0xFFFFFFFF;

}  // namespace

// type, access, start addresses, size, highest address, out / in id, unit, bytes per report,
// data at out / in.
const CxMemoryInfo CX20562MemoryInfo[kCxMemoryTypes] = {
    {0, kCxMemRead, 0, 8191, 8192, 8191, 8, 9, 1, 1, 4, 2, {}},
    {1, kRW, 0, 7167, 7168, 8191, 8, 9, 1, 1, 4, 2, {}},
    {2, kCxMemRead, 7168, 31743, 24576, 8191, 8, 9, 1, 1, 4, 2, {}},
    {3, kRW | kCxMemBank, 0, 10239, 10240, 8191, 8, 9, 2, 2, 3, 1, {}},
    {4, kCxMemRead | kCxMemBank, 0, 10239, 10240, 8191, 8, 9, 2, 2, 3, 1, {}},
};

const CxMemoryInfo CX2070xMemoryInfo[kCxMemoryTypes] = {
    {0, kRW, 0, 131071, 131072, 131071, 4, 5, 1, 32, 5, 1, {}},
    {1, kRW, 0, 10239, 10240, 65535, 4, 5, 1, 32, 5, 1, {}},
    {2, kCxMemRead, 0, 10239, 10240, 65535, 4, 5, 1, 32, 5, 1, {}},
    {3, kRW | kCxMemBank, 0, 10239, 10240, 4095, 4, 5, 2, 2, 4, 1, {}},
    {4, kCxMemRead | kCxMemBank, 0, 10239, 10240, 4095, 4, 5, 2, 2, 4, 1, {}},
};

const CxMemoryInfo CX2077xMemoryInfo[kCxMemoryTypes] = {
    {0, kRW, 0, 131071, 131072, 131071, 4, 5, 1, 1, 5, 1, {}},
    {1, kRW, 0, 10239, 10240, 65535, 4, 5, 1, 32, 5, 1, {}},
    {2, kCxMemRead, 0, 10239, 10240, 65535, 4, 5, 1, 32, 5, 1, {}},
    {3, kRW | kCxMemBank, 0, 10239, 10240, 4095, 4, 5, 2, 2, 4, 1, {}},
    {4, kCxMemRead | kCxMemBank, 0, 10239, 10240, 4095, 4, 5, 2, 2, 4, 1, {}},
};

const CxDeviceInfo DeviceInfos[kCxChipTypes] = {
    {0, 0x30, CX20562MemoryInfo, 0x80, 0x40, 0x20, 0, 0x000C, 0x0001, 0, 3, 6, 0, L"CAT_V033", 8, 0},
    {1, 0x01, CX2070xMemoryInfo, 0x40, 0x80, 0x20, 0, 0x000C, 0x0001, 0, 33, 37, 0, L"CHAN_", 5, 0},
    {2, 0x01, CX2077xMemoryInfo, 0x40, 0x80, 0x20, 0, 0x000C, 0x0001, 0, 33, 37, 0, L"CATP_", 5, 1},
    {3, 0x30, CX20562MemoryInfo, 0x80, 0x40, 0x20, 0, 0x000C, 0x0001, 0, 3, 6, 0, L"TIKI_", 5, 1},
    {4, 0x01, CX2077xMemoryInfo, 0x40, 0x80, 0x20, 0, 0x000C, 0x0001, 0, 33, 37, 0, L"SHERMAN_", 8, 1},
    {5, 0x01, CX2077xMemoryInfo, 0x40, 0x80, 0x20, 0, 0x000C, 0x0001, 0, 35, 39, 0, L"ANDRUS_", 7, 1},
    {6, 0x01, CX2077xMemoryInfo, 0x40, 0x80, 0x20, 0, 0x000C, 0x0001, 0, 35, 39, 0, L"FREEMAN_", 8, 1},
    {7, 0x00, nullptr, 0, 0, 0, 0, 0x000C, 0x0001, 0, 62, 62, 0, L"CAPE", 4, 0},
};

// One row per chip type, 36 properties each; type 7 is all 0.
const uint32_t AllHidDevProperties[kCxChipTypes][kCxProperties] = {
    {0x04, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
     0x3E, 0, kNone, 0x166E, kNone, 0x4C, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, kNone, kNone, 0x3E, 0x40, 0xCC, 0x10C, 0x298,
     0x3A4, 0, 0x1293, 0x1584, 0x1001, 0x4C, 0, 1, 2, 3, 4, kNone, kNone, 0x21, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x12C, 0x16E, 0x252,
     0x3C0, 0, 0x123B, 0x155F, 0x1001, 0x4C, 0, 1, 2, 3, 4, 5, 6, 0x21, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, kNone, kNone, 0x40, 0x42, 0x12C, 0x16E, 0x96,
     0x204, 0, 0x149B, 0x1699, 0x1001, 0x4C, 0, 1, 2, 3, 4, kNone, kNone, 0x21, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x12C, 0x16E, 0x252,
     0x40E, 0, 0x1283, 0x1613, 0x1001, 0x4C, 0, 1, 2, 3, 4, 5, 6, 0x21, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x12C, 0x18C, 0x2A9,
     0x435, 0, 0x128B, 0x1628, 0x1001, 0x4C, 0, 1, 2, 3, 4, 5, 6, 0x21, 0, 0, 0, 1, 0},
    {0x20, 0x22, 0x03, 0x25, 0x04, 0x32, 0x34, 0x36, 0x38, 0x3A, 0x3C, 0x3E, 0x40, 0x42, 0x12C, 0x18C, 0x2A9,
     0x435, 0, 0x128B, 0x1628, 0x1001, 0x4C, 0, 1, 2, 3, 4, 5, 6, 0x21, 0, 0, 0, 1, 0},
    {},
};

uint32_t GetDeviceProperty(uint32_t type, uint32_t property) {
  if (type >= kCxChipTypes || property >= kCxProperties) return kCxUnknown;
  return AllHidDevProperties[type][property];
}

uint32_t CxUtilsCheckPreConditions(const _CXHID_PRECONDITION* list, uint32_t count) {
  if (!list) return kCxBadArgument;
  for (uint32_t i = 0; i < count; ++i) {
    if (list[i].failed) return list[i].code;
  }
  return kCxOk;
}

uint32_t CheckAndZeroBuffer(void* buffer, uint32_t length, uint32_t minimum) {
  if (!buffer) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  if (length < minimum) return kCxBufferTooSmall;
  std::memset(buffer, 0, length);
  return kCxOk;
}

uint32_t EepromSizeCode2Bytes(uint32_t code) { return code < 24 ? 256u << code : 0; }

uint32_t EepromSizeBytes2Code(uint32_t bytes) {
  if (bytes < 512) return 0;
  uint32_t code = 0;
  for (uint32_t units = bytes / 256; units > 1; units >>= 1) ++code;
  return code;
}

namespace {

// A serial-number character: printable ASCII but the comma, which separates fields downstream.
bool CxSerialCharOk(uint32_t c) { return c >= 0x20 && c <= 0x7F && c != ','; }

}  // namespace

// Valid: non-null, a count, and every character before the terminator (at most `count` are
// looked at) printable ASCII but ',' and at position 0-62.
int IsValidSerialNumberUnicode(const wchar_t* text, uint32_t count) {
  if (!text || count == 0) return 0;
  for (uint32_t i = 0; i < count && text[i] != 0; ++i) {
    if (i > 62 || !CxSerialCharOk(static_cast<uint32_t>(text[i]))) return 0;
  }
  return 1;
}

int IsValidSerialNumberAscii(const char* text, uint32_t length) {
  if (!text || length == 0) return 0;
  for (uint32_t i = 0; i < length && text[i] != 0; ++i) {
    if (i > 62 || !CxSerialCharOk(static_cast<uint8_t>(text[i]))) return 0;
  }
  return 1;
}

int IsWcharAsciiCode(wchar_t c) { return (static_cast<uint32_t>(c) & 0xFFFF) < 256 ? 1 : 0; }

namespace {

// 0, or 2 when the text did not fit.
uint32_t CxFormatted(int n, uint32_t size) { return n < 0 || static_cast<uint32_t>(n) >= size ? kCxNotAvailable : kCxOk; }

}  // namespace

uint32_t ConvertFirmwareVersionToString(char* buffer, uint32_t size, const _HID_DEV_VERSION* version, int hex) {
  if (!version) return kCxNoOutput;
  if (!buffer || size == 0) return kCxNotAvailable;
  const auto& p = version->part;
  return CxFormatted(std::snprintf(buffer, size, hex ? "%02X.%02X.%02X.%02X" : "%d.%d.%d.%d", p[0], p[1], p[2], p[3]),
                     size);
}

uint32_t ConvertPatchVersionToString(char* buffer, uint32_t size, const _HID_DEV_VERSION* version) {
  if (!version) return kCxNoOutput;
  if (!buffer || size == 0) return kCxNotAvailable;
  const auto& p = version->part;
  return CxFormatted(std::snprintf(buffer, size, "%02X-%02X-%02X", p[0], p[1], p[2]), size);
}

uint32_t ConvertChipVersionToString(char* buffer, uint32_t size, uint8_t version) {
  if (!buffer || size == 0) return kCxNotAvailable;
  return CxFormatted(std::snprintf(buffer, size, "%02X", version), size);
}

uint32_t ConvertChipCodeToString(char* buffer, uint32_t size, uint32_t code, const char* suffix) {
  if (!buffer || size == 0) return kCxNotAvailable;
  const int n = suffix ? std::snprintf(buffer, size, "CX%05u-%s", code, suffix) : std::snprintf(buffer, size, "CX%05u", code);
  return CxFormatted(n, size);
}

uint32_t CxUtilsFileSize(const wchar_t* path) {
  if (!path) return 0;
  std::string name;
  if (!S37PathToUtf8(path, &name)) return 0;
  std::FILE* f = std::fopen(name.c_str(), "rbe");
  if (!f) return 0;
  long size = 0;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

uint32_t DeviceCopyString(char* destination, uint32_t size, const char* source, uint32_t) {
  if (uint32_t r = CheckAndZeroBuffer(destination, size, 1)) return r;
  if (source) {
    const size_t n = ::strnlen(source, size - 1);
    std::memcpy(destination, source, n);
  }
  destination[size - 1] = 0;
  return kCxOk;
}

namespace {

std::mutex cxInputCallbacksMutex;
CxInputReportCallback cxInputCallbacks[16];

}  // namespace

int SetInputReportCallbackRoutine(uint8_t index, CxInputReportCallback callback) {
  if (index > 15) return 0;
  std::lock_guard lock(cxInputCallbacksMutex);
  cxInputCallbacks[index] = callback;
  return 1;
}

}  // namespace devicelib
