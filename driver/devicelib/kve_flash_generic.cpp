// The generic and QDR bootloaders: letter-coded control reports ('Q' metadata, 0x40 erase, 'A'
// data, 'B' finish) of 65 bytes and 525-byte data feature reports on the vendor interface. The
// generic bootloader always enumerates as 0xB007 and holds up to three regions; a QDR bootloader
// has its own product id and one region. Also the helpers the other families share.
//
// A block never runs past its report: a block length above the 512 bytes an 'A' report carries
// is refused like a block length of 0, before the device is touched.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_generic.h"

namespace devicelib {

// ---- shared helpers ----

FlashBuffer::FlashBuffer(uint32_t length, uint32_t room) : bytes(std::max(length, room), 0), len(length) {}

bool FlashWaitUntil(uint32_t limitMs, uint32_t pauseMs, const std::function<bool()>& ready) {
  Clock& clock = GetClock();
  const auto start = clock.Now();
  const auto limit = std::chrono::milliseconds(limitMs);
  for (;;) {
    if (ready()) return true;
    if (clock.Now() - start >= limit) return false;
    clock.SleepMs(pauseMs);
  }
}

FlashInterface FlashInterfaceOf(HIDLibBase& hid, uint32_t handle) {
  FlashInterface out;
  DeviceInfo* list = hid.GetDevices();
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->handle == handle) {
      out = {true, static_cast<uint16_t>(d->pid), d->outputReportSize, d->featureReportSize};
      break;
    }
  }
  hid.FreeDevices(list);
  return out;
}

bool OpenFlashFile(const std::string& path, std::ifstream& file, uint64_t* length) {
  if (path.empty()) return false;
  file.open(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const auto end = file.tellg();
  if (end < 0) return false;
  *length = static_cast<uint64_t>(end);
  file.seekg(0);
  return true;
}

void PutFlashLE(uint8_t* p, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetFlashLE(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

void FlashLine(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // One write per line, so that lines of two threads never interleave within a line.
  std::string text(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// ---- the generic bootloader ----

namespace {

constexpr uint16_t kGenericBootloaderPid = 0xB007;
constexpr uint32_t kGenericControlBytes = 65;
constexpr uint32_t kGenericDataBytes = 525;
constexpr uint32_t kGenericDataAt = 13;
constexpr uint32_t kGenericMaxBlock = kGenericDataBytes - kGenericDataAt;
constexpr uint32_t kGenericMaxReport = 1024;
constexpr uint32_t kGenericLookupPauseMs = 100;
constexpr uint32_t kGenericWaitLimitMs = 300000;
constexpr uint32_t kGenericRunPauseMs = 100;
constexpr uint32_t kGenericFailed = 0xDEADBEEF;
constexpr uint32_t kGenericNoRegion = 0x0BADDA7A;
constexpr uint32_t kGenericBlockFailed = 0xCA11FA11;

// A bootloader handle's interface as the entry waits for it: present with the bootloader product
// id while the application's product id is gone.
bool GenericSwapped(HIDLibBase& hid, uint16_t bootPid, uint16_t appPid, uint32_t* bootloader) {
  if (!hid.FindDeviceHandle(kMakerVendorId, bootPid, kFlashUsage, kFlashUsagePage, bootloader)) return false;
  uint32_t app = 0;
  return !hid.FindDeviceHandle(kMakerVendorId, appPid, kFlashUsage, kFlashUsagePage, &app);
}

// Waits for the bootloader and checks its status answer; `okStatus` judges byte 1.
uint32_t GenericAwaitBootloader(HIDLibBase& hid, uint16_t bootPid, uint16_t appPid, bool (*okStatus)(uint8_t),
                                uint32_t* bootloader) {
  uint32_t found = 0;
  if (!FlashWaitUntil(kGenericWaitLimitMs, kGenericLookupPauseMs,
                      [&] { return GenericSwapped(hid, bootPid, appPid, &found); })) {
    return kGenericFailed;
  }
  const FlashInterface bl = FlashInterfaceOf(hid, found);
  if (!bl.found || bl.outputReportSize > kGenericMaxReport) return kGenericFailed;
  FlashBuffer status(bl.outputReportSize, kGenericControlBytes);
  status[1] = 0x22;
  if (hid.AtomicWriteRead(found, HRT_HIDIO, status.data(), status.len, kFlashRetries) != 0 || !okStatus(status[1])) {
    return kGenericFailed;
  }
  *bootloader = found;
  return 0;
}

// Sends the file in 'A' reports of the full block length (the last filled up with zeros), one
// input report read after each; progress after each block. False when a block did not go through.
bool GenericSendBlocks(HIDLibBase& hid, uint32_t bootloader, uint8_t region, std::ifstream& file, uint64_t length,
                       uint32_t blockLength, const std::function<void(uint32_t)>& progress) {
  for (uint64_t offset = 0; offset < length; offset += blockLength) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blockLength, length - offset));
    FlashBuffer data(kGenericDataBytes);
    data[1] = 0x41;
    data[3] = region;
    PutFlashLE(data.data() + 5, static_cast<uint32_t>(offset), 4);
    PutFlashLE(data.data() + 9, blockLength, 4);
    file.read(reinterpret_cast<char*>(data.data() + kGenericDataAt), count);
    if (static_cast<uint32_t>(file.gcount()) != count) return false;
    if (hid.Write(bootloader, HRT_HIDFEATURE, data.data(), data.len, kFlashRetries) != 0) return false;
    FlashBuffer answer(kGenericControlBytes);
    if (hid.Read(bootloader, HRT_HIDIO, answer.data(), answer.len, kFlashRetries) != 0) return false;
    progress(static_cast<uint32_t>((offset + count) * 100 / length));
  }
  return true;
}

void GenericRunApplication(HIDLibBase& hid, uint32_t bootloader) {
  GetClock().SleepMs(kGenericRunPauseMs);
  if (bootloader == 0) return;
  FlashBuffer run(kGenericControlBytes);
  run[1] = 0x01;
  (void)hid.Write(bootloader, HRT_HIDIO, run.data(), run.len, kFlashRetries);
}

bool GenericBlockLengthFits(uint32_t blockLength) { return blockLength != 0 && blockLength <= kGenericMaxBlock; }

}  // namespace

uint32_t KVECmdLibBase::PrepareDeviceGeneric(uint32_t handle, const uint8_t* payload, GenericBootloaderMetadata* meta) {
  HIDLibBase* hid = HID();
  if (!payload || !hid || !meta) return kGenericFailed;
  const FlashInterface app = FlashInterfaceOf(*hid, handle);
  if (!app.found || app.outputReportSize > kGenericMaxReport) return kGenericFailed;

  uint32_t bootloader = handle;
  if (app.productId != kGenericBootloaderPid) {
    FlashBuffer enter(app.outputReportSize, kGenericControlBytes);
    enter[1] = 0x02;
    enter[2] = 0x00;
    enter[3] = 0x10;
    if (hid->Write(handle, HRT_HIDIO, enter.data(), enter.len, kFlashRetries) != 0) return kGenericFailed;
    if (const uint32_t r = GenericAwaitBootloader(*hid, kGenericBootloaderPid, app.productId,
                                                  [](uint8_t s) { return s == 0x01; }, &bootloader);
        r != 0) {
      return r;
    }
  }
  meta->handle = bootloader;

  const FlashInterface bl = FlashInterfaceOf(*hid, bootloader);
  if (!bl.found || bl.outputReportSize > kGenericMaxReport) return kGenericFailed;
  FlashBuffer query(bl.outputReportSize, kGenericControlBytes);
  query[1] = 0x51;
  if (hid->AtomicWriteRead(bootloader, HRT_HIDIO, query.data(), query.len, kFlashRetries) != 0) return kGenericFailed;

  // Three records of five words at bytes 5, 25 and 45; a record counts only when its fifth word
  // is the complement of its identifier.
  const uint32_t wanted = LoadU32(payload + 264);
  for (uint8_t i = 0; i < 3; ++i) {
    const uint8_t* r = query.data() + 5 + 20 * i;
    const uint32_t identifier = GetFlashLE(r + 12, 4);
    if (GetFlashLE(r + 16, 4) != static_cast<uint32_t>(~identifier) || identifier != wanted) continue;
    meta->start = GetFlashLE(r, 4);
    meta->capacity = GetFlashLE(r + 4, 4);
    meta->third = GetFlashLE(r + 8, 4);
    meta->identifier = identifier;
    meta->regionNumber = static_cast<uint8_t>(i + 1);
    meta->found = 1;
    return 0;
  }
  return kGenericNoRegion;
}

namespace {

// What both bootloaders' procedures do around their own steps: the block length check, the
// entry, the file, and at the end the pause and run-application (when the entry found a
// bootloader). `steps` runs with the open file; it clears `run` where the bootloader must stay
// waiting.
using GenericSteps = std::function<uint32_t(const GenericBootloaderMetadata& meta, std::ifstream& file,
                                            uint64_t length, uint32_t blockLength, bool* run)>;
uint32_t GenericProcedure(HIDLibBase* hid, const uint8_t* payload,
                          const std::function<uint32_t(GenericBootloaderMetadata*)>& prepare,
                          const GenericSteps& steps) {
  const uint32_t blockLength = LoadU32(payload + 268);
  if (!GenericBlockLengthFits(blockLength)) return kKVEOpenFailed;
  GenericBootloaderMetadata meta;
  uint32_t code = prepare(&meta);
  std::ifstream file;
  uint64_t length = 0;
  bool run = true;
  if (code == 0) {
    code = OpenFlashFile(ReadFirmwarePath({payload + 8, kKVEFirmwarePathBytes}), file, &length)
               ? steps(meta, file, length, blockLength, &run)
               : kKVEOpenFailed;
  }
  file.close();
  if (hid && run) GenericRunApplication(*hid, meta.handle);
  return code;
}

}  // namespace

uint32_t KVECmdLibBase::FlashFirmwareGeneric(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  return GenericProcedure(
      hid, chunk.payload, [&](GenericBootloaderMetadata* meta) { return PrepareDeviceGeneric(handle, chunk.payload, meta); },
      [&](const GenericBootloaderMetadata& meta, std::ifstream& file, uint64_t length, uint32_t blockLength,
          bool* run) -> uint32_t {
        if (length > meta.capacity) return DLEC_FWFLASHFAILED;
        FlashBuffer erase(kGenericControlBytes);
        erase[1] = 0x40;
        erase[3] = meta.regionNumber;
        if (hid->Write(meta.handle, HRT_HIDIO, erase.data(), erase.len, kFlashRetries) != 0) {
          *run = false;  // a failed erase leaves the bootloader waiting
          return kGenericFailed;
        }
        if (!GenericSendBlocks(*hid, meta.handle, meta.regionNumber, file, length, blockLength,
                               [this](uint32_t percent) { Progress(percent); })) {
          return kGenericBlockFailed;
        }
        FlashBuffer finish(kGenericControlBytes);
        finish[1] = 0x42;
        finish[3] = meta.regionNumber;
        return hid->AtomicWriteRead(meta.handle, HRT_HIDIO, finish.data(), finish.len, kFlashRetries) == 0
                   ? 0
                   : kGenericFailed;
      });
}

// ---- the QDR bootloader ----

uint32_t KVECmdLibBase::PrepareDeviceQDR(uint32_t handle, const uint8_t* payload, GenericBootloaderMetadata* meta) {
  HIDLibBase* hid = HID();
  if (!payload || !hid || !meta) return kGenericFailed;
  const uint16_t appPid = static_cast<uint16_t>(LoadU32(payload));
  const uint16_t bootPid = static_cast<uint16_t>(LoadU32(payload + 4));
  // The application interface carries the enter report, whichever handle the command named.
  uint32_t device = handle;
  (void)hid->FindDeviceHandle(kMakerVendorId, appPid, kFlashUsage, kFlashUsagePage, &device);
  const FlashInterface app = FlashInterfaceOf(*hid, device);
  if (!app.found) return kGenericFailed;
  const uint32_t len = app.outputReportSize + 1;
  if (len > kGenericMaxReport) return kGenericFailed;
  if (app.productId == bootPid) {
    meta->handle = device;
    return 0;
  }
  FlashBuffer enter(len, kGenericControlBytes);
  enter[1] = 0x02;
  enter[3] = 0x10;
  if (hid->Write(device, HRT_HIDIO, enter.data(), enter.len, kFlashRetries) != 0) return kGenericFailed;
  uint32_t bootloader = 0;
  if (const uint32_t r = GenericAwaitBootloader(*hid, bootPid, app.productId, [](uint8_t s) { return s <= 0x01; },
                                                &bootloader);
      r != 0) {
    return r;
  }
  meta->handle = bootloader;
  return 0;
}

uint32_t KVECmdLibBase::FlashFirmwareQDR(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  return FlashQDRWith(handle, chunk, progress, false);
}

uint32_t KVECmdLibBase::FlashFirmwareQDRV2(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  return FlashQDRWith(handle, chunk, progress, true);
}

uint32_t KVECmdLibBase::FlashQDRWith(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress, bool v2) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  return GenericProcedure(
      hid, chunk.payload, [&](GenericBootloaderMetadata* meta) { return PrepareDeviceQDR(handle, chunk.payload, meta); },
      [&](const GenericBootloaderMetadata& meta, std::ifstream& file, uint64_t length, uint32_t blockLength,
          bool* run) -> uint32_t {
        // The failures of 'Q' and of the erase leave the bootloader waiting: no run-application.
        *run = false;
        FlashBuffer query(kGenericControlBytes);
        query[1] = 0x51;
        if (hid->AtomicWriteRead(meta.handle, HRT_HIDIO, query.data(), query.len, kFlashRetries) != 0) {
          return kGenericFailed;
        }
        *run = true;
        if (GetFlashLE(query.data() + 5, 4) < length) return DLEC_FWFLASHFAILED;
        *run = false;
        FlashBuffer erase(kGenericControlBytes);
        erase[1] = 0x40;
        if (hid->Write(meta.handle, HRT_HIDIO, erase.data(), erase.len, kFlashRetries) != 0) return kGenericFailed;
        FlashBuffer answer(kGenericControlBytes);
        if (v2 && hid->Read(meta.handle, HRT_HIDIO, answer.data(), answer.len, kFlashRetries) != 0) {
          return kGenericFailed;
        }
        *run = true;
        return GenericSendBlocks(*hid, meta.handle, 0, file, length, blockLength,
                                 [this](uint32_t percent) { Progress(percent); })
                   ? 0
                   : kGenericBlockFailed;
      });
}

}  // namespace devicelib
