// Three smaller flash procedures: the Wexley Plus game controller (32-byte chunks with an index
// and a byte-sum check), the Vocane microphone (62-byte chunks and a final check answer), both
// through a bootloader of the maker's, and a C-Media audio chip written through the device's own
// interface, four register-write reports per 8 bytes of image.
#include <algorithm>
#include <fstream>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_generic.h"

namespace devicelib {

namespace {

constexpr uint32_t kSmallReportBytes = 65;
constexpr uint32_t kSmallLookupPauseMs = 100;
constexpr uint32_t kSmallWaitLimitMs = 300000;
constexpr uint32_t kSmallFailed = 0xDEADBEEF;
constexpr uint32_t kSmallWriteFailed = 0xCA11FA11;
constexpr uint32_t kSmallShortFile = 0x0BADDA7A;
constexpr uint32_t kWexleyChunk = 32;
constexpr uint32_t kVocaneChunk = 62;
constexpr uint32_t kCMediaReportBytes = 16;
constexpr uint32_t kCMediaBlock = 8;

void SmallConfigure(HIDLibBase& hid, uint32_t handle, uint32_t gapMs, uint32_t readTimeoutMs) {
  const DeviceConfig config{gapMs, 3, readTimeoutMs};
  (void)hid.ConfigureDevice(handle, &config);
}

// A 65-byte report with its bytes from 1 on.
FlashBuffer SmallReport(std::initializer_list<uint8_t> from1) {
  FlashBuffer r(kSmallReportBytes);
  std::copy(from1.begin(), from1.end(), r.bytes.begin() + 1);
  return r;
}

}  // namespace

uint32_t KVECmdLibBase::EnterSmall(uint32_t handle, const uint8_t* payload, uint32_t* bootloader, uint8_t enterByte2) {
  HIDLibBase* hid = HID();
  if (!payload || !hid || !bootloader) return kSmallFailed;
  const uint16_t bootPid = static_cast<uint16_t>(LoadU32(payload + 4));
  if (const FlashInterface device = FlashInterfaceOf(*hid, handle); device.found && device.productId == bootPid) {
    *bootloader = handle;
    return 0;
  }
  FlashBuffer enter = SmallReport({0x02, enterByte2});
  (void)hid->Write(handle, HRT_HIDIO, enter.data(), enter.len, kFlashRetries);
  const bool found = FlashWaitUntil(kSmallWaitLimitMs, kSmallLookupPauseMs, [&] {
    return hid->FindDeviceHandle(kMakerVendorId, bootPid, kFlashUsage, kFlashUsagePage, bootloader);
  });
  return found ? 0 : kSmallFailed;
}

uint32_t KVECmdLibBase::PrepareDeviceWexleyPlus(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  return EnterSmall(handle, payload, bootloader, 0x08);
}

uint32_t KVECmdLibBase::PrepareDeviceVocane(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  return EnterSmall(handle, payload, bootloader, 0x00);
}

uint32_t KVECmdLibBase::FlashFirmwareWexleyPlus(uint32_t handle, DeviceChunk& chunk,
                                                const FirmwareProgress& progress) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceWexleyPlus(handle, chunk.payload, &bootloader); r != 0) return r;
  HIDLibBase& hid = *HID();
  std::ifstream file;
  uint64_t length = 0;
  if (!OpenFlashFile(ReadFirmwarePath({chunk.payload + 8, kKVEFirmwarePathBytes}), file, &length)) {
    FlashBuffer abandon = SmallReport({0x01, 0xAA, 0x55});
    (void)hid.Write(bootloader, HRT_HIDIO, abandon.data(), abandon.len, kFlashRetries);
    return kKVEOpenFailed;
  }
  SmallConfigure(hid, bootloader, 3, 500);
  FlashBuffer start = SmallReport({0xA1, 0xAA, 0x55, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x02});
  if (hid.Write(bootloader, HRT_HIDIO, start.data(), start.len, kFlashRetries) != 0) return kSmallWriteFailed;
  GetClock().SleepMs(1500);

  uint32_t sum = 0;
  uint64_t sent = 0;
  for (uint16_t index = 0; sent < length; ++index) {
    FlashBuffer data = SmallReport({0xA3});
    PutFlashLE(data.data() + 2, index, 2);
    file.read(reinterpret_cast<char*>(data.data() + 4), kWexleyChunk);
    const auto count = static_cast<uint32_t>(file.gcount());
    if (count == 0) break;
    if (hid.Write(bootloader, HRT_HIDIO, data.data(), data.len, kFlashRetries) != 0) return kSmallWriteFailed;
    for (uint32_t i = 0; i < count; ++i) sum += data[4 + i];
    sent += count;
    Progress(static_cast<uint32_t>(sent * 100 / length));
  }
  if (sent != length) return kSmallShortFile;

  GetClock().SleepMs(500);
  FlashBuffer check = SmallReport({0xA5, 0xAA, 0x55});
  PutFlashLE(check.data() + 4, sum, 4);
  if (hid.AtomicWriteRead(bootloader, HRT_HIDIO, check.data(), check.len, kFlashRetries) != 0) return kSmallWriteFailed;
  if (check[1] != 0xA5 || check[2] != 0xAA || check[3] != 0x55 || check[4] != 0x01) return kSmallShortFile;
  FlashBuffer finish = SmallReport({0xA6, 0xAA, 0x55});
  (void)hid.Write(bootloader, HRT_HIDIO, finish.data(), finish.len, kFlashRetries);
  return 0;
}

uint32_t KVECmdLibBase::FlashFirmwareVocane(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceVocane(handle, chunk.payload, &bootloader); r != 0) return r;
  HIDLibBase& hid = *HID();
  uint32_t code = 0;
  std::ifstream file;
  uint64_t length = 0;
  if (!OpenFlashFile(ReadFirmwarePath({chunk.payload + 8, kKVEFirmwarePathBytes}), file, &length)) {
    code = kKVEOpenFailed;
  } else {
    SmallConfigure(hid, bootloader, 3, 10000);
    uint64_t sent = 0;
    while (sent < length) {
      FlashBuffer data = SmallReport({0xAC});
      file.read(reinterpret_cast<char*>(data.data() + 2), kVocaneChunk);
      const auto count = static_cast<uint32_t>(file.gcount());
      if (count == 0) break;
      if (hid.Write(bootloader, HRT_HIDIO, data.data(), data.len, kFlashRetries) != 0) {
        code = kSmallWriteFailed;
        break;
      }
      sent += count;
      Progress(static_cast<uint32_t>(sent * 100 / length));
    }
    if (code == 0 && sent != length) {
      code = kSmallShortFile;
    } else if (code == 0) {
      GetClock().SleepMs(500);
      FlashBuffer check = SmallReport({0xAD});
      if (hid.AtomicWriteRead(bootloader, HRT_HIDIO, check.data(), check.len, kFlashRetries) != 0) {
        code = kSmallWriteFailed;
      } else if (check[2] != 0) {
        code = DLEC_FWFLASHFAILED;
      }
    }
  }
  // Back to the application whatever happened once the bootloader was reached.
  FlashBuffer reset = SmallReport({0x01});
  (void)hid.Write(bootloader, HRT_HIDIO, reset.data(), reset.len, kFlashRetries);
  return code;
}

uint32_t KVECmdLibBase::FlashFirmwareCMedia(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  std::ifstream file;
  uint64_t length = 0;
  if (!hid || !OpenFlashFile(ReadFirmwarePath({chunk.payload + 8, kKVEFirmwarePathBytes}), file, &length)) {
    return kKVEOpenFailed;
  }
  // One report buffer for all steps: only the listed bytes change, so bytes 10 to 14 keep the
  // image bytes of the latest step 3.
  FlashBuffer r(kCMediaReportBytes);
  r[0] = 0x01;
  auto send = [&] { return hid->Write(handle, HRT_HIDIO, r.data(), r.len, kFlashRetries) == 0; };
  const uint64_t blocks = (length + kCMediaBlock - 1) / kCMediaBlock;
  uint16_t offset = 0;
  for (uint64_t i = 0; i < blocks; ++i) {
    r[5] = 0x94, r[6] = 0x01, r[7] = 0x40;
    if (!send()) return kSmallWriteFailed;
    r[5] = 0x80, r[6] = 0x03, r[7] = 0xA2;
    PutFlashLE(r.data() + 8, offset, 2);
    if (!send()) return kSmallWriteFailed;
    uint8_t bytes[kCMediaBlock] = {};
    file.read(reinterpret_cast<char*>(bytes), kCMediaBlock);
    const auto n = static_cast<uint8_t>(file.gcount());
    r[5] = 0x83, r[6] = n;
    std::copy_n(bytes, n, r.data() + 7);
    if (!send()) return kSmallWriteFailed;
    r[5] = 0x93, r[6] = 0x03, r[7] = n, r[8] = 0xB8, r[9] = 0x01;
    if (!send()) return kSmallWriteFailed;
    Progress(static_cast<uint32_t>(i * 100 / blocks));
    offset = static_cast<uint16_t>(offset + n);
  }
  return 0;
}

}  // namespace devicelib
