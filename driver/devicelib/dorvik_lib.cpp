// The Dorvik back end: bootloader entry, erase, block writers, failure report and reboot.
#include "driver/devicelib/dorvik_lib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"

namespace devicelib {

namespace {

constexpr uint32_t kDvRetries = 5;
constexpr uint32_t kDvControlBytes = 64;
constexpr uint32_t kDvDataBytes = 521;
constexpr uint32_t kDvBlockBytes = 512;
constexpr uint32_t kDvAckReads = 15;
constexpr uint8_t kDvReportId = 0x06;
constexpr uint8_t kDvAckByte = 0x5A;
constexpr uint8_t kDvEnter = 0x02;
constexpr uint8_t kDvErase = 0xA2;
constexpr uint8_t kDvData = 0xA4;
constexpr uint8_t kDvReboot = 0xA8;
constexpr uint32_t kDvFileFailed = 0x09E9FA11;
constexpr uint32_t kDvRefused = 0xDEADBEEF;
constexpr uint32_t kDvFlashFailed = 0xF1A5FA11;
constexpr uint32_t kDvStepMs = 1000;
constexpr uint16_t kDvBootUsagePage = 0xFFC0;
constexpr uint32_t kDvBootUsage = 1;
constexpr uint32_t kDvBootLookups = 200;

struct DvFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

DorvikLib* DorvikLib::Instance() {
  static DorvikLib lib(DeviceLib::Instance());
  return &lib;
}

DorvikLib::DorvikLib(DeviceLib& frame) : frame_(frame) {}

uint32_t DorvikLib::HandleChunk(uint32_t handle, DeviceChunk& chunk) { return HandleDorvikCmd(*this, handle, chunk); }

uint32_t HandleDorvikCmd(DorvikLib& lib, uint32_t handle, DeviceChunk& chunk) {
  if ((chunk.commandId & 0x7FFFFFFF) != 0) return DLEC_INVALIDARG;
  // The fields are read at fixed offsets: a shorter payload would be read past its end.
  if (chunk.payloadLength < kDorvikFWUpdateInfoBytes) return DLEC_INVALIDARG;
  const uint8_t* payload = chunk.payload;
  return RunFirmwareFrame(
      lib.Frame(), handle,
      [&](const FirmwareProgress& progress) { return lib.FlashFirmware(handle, payload, progress); },
      MapKVEFirmwareResult);
}

uint32_t DorvikLib::FlashFirmware(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress) {
  const uint32_t mode = payload[8];
  if (mode > DORVIKMCU3) return kDvRefused;
  const std::string path = ReadFirmwarePath({payload + 10, 256});
  std::unique_ptr<std::FILE, DvFileCloser> file(path.empty() ? nullptr : std::fopen(path.c_str(), "rbe"));
  if (!file) return kDvFileFailed;
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(file.get())) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  // The USB writer sends whole blocks only: a partial tail would be dropped without a word.
  if (mode == DORVIKUSB && bytes.size() % kDvBlockBytes != 0) return kDvFileFailed;
  const uint32_t r = FlashFW(mode, handle, bytes, payload, progress);
  file.reset();
  return r;
}

uint32_t DorvikLib::FlashFW(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes, const uint8_t* payload,
                            const FirmwareProgress& progress) {
  HIDLibBase* hid = frame_.HID();
  if (!hid) return kDvRefused;
  const DeviceConfig config{10, 3, 10000};
  (void)hid->ConfigureDevice(handle, &config);
  uint32_t bootloader = 0;
  if (RunBootLoaderForMode(mode, handle, payload, &bootloader) != 0) return kDvRefused;
  if (progress) progress(25);
  const uint32_t target = mode == DORVIKUSB ? bootloader : handle;
  if (EraseFlashForMode(mode, target) != 0) {
    (void)SendFailureCmdForMode(mode, target, payload[9]);
    return kDvRefused;
  }
  if (progress) progress(50);
  uint32_t r = 0;
  switch (mode) {
    case DORVIKUSB: r = FlashUSBFWForMode(mode, target, bytes, progress, 50); break;
    case DORVIKDSP1:
    case DORVIKDSP2: r = FlashDSPFWForMode(mode, target, bytes, progress, 50); break;
    default: r = FlashMCUFWForMode(mode, target, bytes, progress, 50); break;
  }
  if (r != 0) {
    (void)SendFailureCmdForMode(mode, target, payload[9]);
    return r;
  }
  if (RebootForMode(mode, target) != 0) return kDvRefused;
  if (progress) progress(100);
  return 0;
}

uint32_t DorvikLib::SendControl(uint32_t handle, uint8_t command, uint32_t mode) {
  HIDLibBase* hid = frame_.HID();
  if (!hid) return kDvRefused;
  uint8_t report[kDvControlBytes] = {kDvReportId, command, static_cast<uint8_t>(mode)};
  return hid->Write(handle, HRT_HIDIO, report, kDvControlBytes, kDvRetries) == 0 ? 0 : kDvRefused;
}

uint32_t DorvikLib::ReadHelper(uint32_t handle, uint8_t* buffer, uint32_t length) {
  HIDLibBase* hid = frame_.HID();
  if (!hid || !buffer || length == 0) return kDvRefused;
  for (uint32_t i = 0; i < kDvAckReads; ++i) {
    buffer[0] = kDvReportId;
    if (uint32_t r = hid->Read(handle, HRT_HIDIO, buffer, length, kDvRetries)) return r;
    if (buffer[0] == kDvReportId) return 0;
  }
  return kDvRefused;
}

uint32_t DorvikLib::AwaitAck(uint32_t handle) {
  uint8_t answer[kDvControlBytes] = {};
  if (ReadHelper(handle, answer, kDvControlBytes) != 0) return kDvRefused;
  return answer[2] == kDvAckByte ? 0 : kDvFlashFailed;
}

uint32_t DorvikLib::RunBootLoaderForMode(uint32_t mode, uint32_t handle, const uint8_t* payload,
                                         uint32_t* bootloader) {
  HIDLibBase* hid = frame_.HID();
  if (!hid) return kDvRefused;
  const uint16_t bootPid = static_cast<uint16_t>(LoadU32(payload + 4));
  DeviceInfo* device = frame_.FindDeviceByHandle(handle);
  const uint16_t vid = device ? static_cast<uint16_t>(device->vid) : 0;
  const bool already = device && static_cast<uint16_t>(device->pid) == bootPid;
  FreeDeviceInfoList(device);
  if (already) {
    *bootloader = handle;
    return 0;
  }
  if (SendControl(handle, kDvEnter, mode) != 0) return kDvRefused;
  Clock& clock = GetClock();
  if (mode != DORVIKUSB) {
    if (AwaitAck(handle) != 0) return kDvRefused;
    clock.SleepMs(kDvStepMs);
  } else {
    clock.SleepMs(kDvStepMs);
    bool found = hid->FindDeviceHandle(vid, bootPid, kDvBootUsage, kDvBootUsagePage, bootloader);
    for (uint32_t i = 0; !found && i < kDvBootLookups; ++i) {
      clock.SleepMs(100);
      found = hid->FindDeviceHandle(vid, bootPid, kDvBootUsage, kDvBootUsagePage, bootloader);
    }
    if (!found) return kDvRefused;
  }
  clock.SleepMs(kDvStepMs);
  return 0;
}

uint32_t DorvikLib::EraseFlashForMode(uint32_t mode, uint32_t handle) {
  if (SendControl(handle, kDvErase, mode) != 0) return kDvRefused;
  GetClock().SleepMs(kDvStepMs);
  return AwaitAck(handle) == 0 ? 0 : kDvRefused;
}

uint32_t DorvikLib::SendFailureCmdForMode(uint32_t mode, uint32_t handle, uint8_t code) {
  if (SendControl(handle, code, mode) != 0) return kDvRefused;
  if (mode != DORVIKUSB && AwaitAck(handle) != 0) return kDvRefused;
  GetClock().SleepMs(kDvStepMs);
  return 0;
}

uint32_t DorvikLib::RebootForMode(uint32_t mode, uint32_t handle) {
  if (SendControl(handle, kDvReboot, mode) != 0) return kDvRefused;
  if (mode != DORVIKUSB && AwaitAck(handle) != 0) return kDvRefused;
  GetClock().SleepMs(kDvStepMs);
  return 0;
}

uint32_t DorvikLib::WriteBlocks(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                                const FirmwareProgress& progress, uint32_t base, bool wholeOnly, bool skipErased) {
  HIDLibBase* hid = frame_.HID();
  if (!hid) return kDvRefused;
  const size_t n = bytes.size();
  const size_t blocks = wholeOnly ? n / kDvBlockBytes : (n + kDvBlockBytes - 1) / kDvBlockBytes;
  for (size_t i = 0; i < blocks; ++i) {
    const size_t at = i * kDvBlockBytes;
    const size_t length = std::min<size_t>(kDvBlockBytes, n - at);
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = first + static_cast<std::ptrdiff_t>(length);
    if (skipErased && std::all_of(first, last, [](uint8_t b) { return b == 0xFF; })) continue;
    uint8_t report[kDvDataBytes] = {kDvReportId, kDvData, static_cast<uint8_t>(mode)};
    report[3] = static_cast<uint8_t>(length + 4);
    report[4] = static_cast<uint8_t>((length + 4) >> 8);
    StoreU32(report + 5, static_cast<uint32_t>(at));
    std::copy(first, last, report + 9);
    if (hid->Write(handle, HRT_HIDFEATURE, report, kDvDataBytes, kDvRetries) != 0) return kDvFlashFailed;
    if (uint32_t r = AwaitAck(handle)) return r;
    // Single precision, halves away from zero: 25 * 1 / 2 reports 13.
    const float share = 25.0f * static_cast<float>(i) / static_cast<float>(blocks);
    if (progress) progress(base + static_cast<uint32_t>(std::round(share)));
  }
  GetClock().SleepMs(kDvStepMs);
  return 0;
}

uint32_t DorvikLib::FlashUSBFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                                      const FirmwareProgress& progress, uint32_t base) {
  return WriteBlocks(mode, handle, bytes, progress, base, true, false);
}

uint32_t DorvikLib::FlashDSPFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                                      const FirmwareProgress& progress, uint32_t base) {
  return WriteBlocks(mode, handle, bytes, progress, base, false, true);
}

uint32_t DorvikLib::FlashMCUFWForMode(uint32_t mode, uint32_t handle, const std::vector<uint8_t>& bytes,
                                      const FirmwareProgress& progress, uint32_t base) {
  return WriteBlocks(mode, handle, bytes, progress, base, false, false);
}

}  // namespace devicelib
