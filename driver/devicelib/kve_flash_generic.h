// The bootloader families of the command library beyond the maker's own one: payload records of
// the generic and QDR bootloaders, and the small helpers that the generic, Sprig and small-device
// procedures (kve_flash_generic.cpp, kve_flash_sprig.cpp, kve_flash_small.cpp) share: bounded
// report buffers, the paced wait for a bootloader to appear, opening an image file, and the
// progress lines on standard output.
//
// Every helper runs on the calling procedure's thread; none keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "driver/devicelib/hid_lib.h"

namespace devicelib {

// KVFWUpdateGenericInfo: application pid, bootloader pid, 256-byte path, region id, block length.
inline constexpr uint32_t kKVFWUpdateGenericInfoBytes = 272;

// What the generic and QDR entry procedures find: the bootloader handle (0 while none was found)
// and, for the generic bootloader, the chosen region record and its place (1 to 3).
struct GenericBootloaderMetadata {
  uint32_t handle = 0;
  uint32_t start = 0;
  uint32_t capacity = 0;
  uint32_t third = 0;
  uint32_t identifier = 0;
  uint8_t regionNumber = 0;
  uint8_t found = 0;
};

// The vendor interface every bootloader of these families is looked up by.
inline constexpr uint16_t kFlashUsagePage = 0xFFC0;
inline constexpr uint32_t kFlashUsage = 1;
// Retries of every write, read and query of these families.
inline constexpr uint32_t kFlashRetries = 5;

// A report of `len` bytes to send, in a zeroed buffer of at least `room` bytes so that the fixed
// fields and an answer read into it always fit; byte 0 is the report id.
struct FlashBuffer {
  std::vector<uint8_t> bytes;
  uint32_t len;
  explicit FlashBuffer(uint32_t length, uint32_t room = 65);
  uint8_t& operator[](size_t i) { return bytes[i]; }
  uint8_t* data() { return bytes.data(); }
};

// Polls `ready` at once and then every `pauseMs` (fake-clock aware) until it holds (true) or
// `limitMs` have passed (false).
bool FlashWaitUntil(uint32_t limitMs, uint32_t pauseMs, const std::function<bool()>& ready);

// The interface with this handle in the HID layer's list: its product id and report sizes.
struct FlashInterface {
  bool found = false;
  uint16_t productId = 0;
  uint32_t outputReportSize = 0;
  uint32_t featureReportSize = 0;
};
FlashInterface FlashInterfaceOf(HIDLibBase& hid, uint32_t handle);

// Opens an image file at its start and gives its length; false when it does not open.
bool OpenFlashFile(const std::string& path, std::ifstream& file, uint64_t* length);

// Little-endian fields of reports and payloads.
void PutFlashLE(uint8_t* p, uint32_t v, uint32_t n);
uint32_t GetFlashLE(const uint8_t* p, uint32_t n);

// One progress line on standard output, printf-formatted, as UTF-8 text, flushed at once.
void FlashLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace devicelib
