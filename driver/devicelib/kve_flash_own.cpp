// The maker's own bootloaders: putting a device into its bootloader, finding the bootloader
// interface and writing a firmware image through it (the address-size, legacy and extended
// families). Every procedure runs on the caller's thread and blocks it for the whole update.
//
// Reports are buffers whose byte 0 is the report id 0; unlisted bytes are 0. Writes, reads and
// queries go through the frame's HID layer with 5 retries (the legacy erase with 20).
//
// A bootloader's reported geometry is checked before anything is erased: a block size of 0, an
// image length other than the file's, or a block size above what the data report carries leaves
// the old image intact, sends run-application and answers 0x0BADDA7A.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_generic.h"

namespace devicelib {

namespace {

constexpr uint32_t kOwnRetries = 5;
constexpr uint32_t kOwnEraseRetries = 20;
constexpr uint32_t kOwnLookupPauseMs = 100;
constexpr uint32_t kOwnStatusPauseMs = 200;
constexpr uint32_t kOwnWaitLimitMs = 300000;
constexpr uint32_t kOwnY4FirstWaitMs = 60000;
constexpr uint32_t kOwnSettleMs = 5000;
constexpr uint32_t kOwnLegacyReportBytes = 33;
constexpr uint32_t kOwnDataReportBytes = 515;
constexpr uint32_t kOwnMaxBlockBytes = kOwnDataReportBytes - 3;  // 512 data bytes after id, 0x25, 0
constexpr uint32_t kOwnMinEraseMs = 700;
constexpr uint32_t kOwnMinBlockPauseMs = 200;
constexpr uint32_t kOwnExtendedBlockBytes = 32;
constexpr uint32_t kOwnExtendedPauseMs = 5;
constexpr uint32_t kOwnExtendedLimit = 1025;
constexpr uint16_t kOwnUsagePage = 0xFFC0;
constexpr uint32_t kOwnUsage = 1;

// A report of `len` bytes (at least `room`, so that fixed fields always fit the buffer).
struct OwnReport {
  std::vector<uint8_t> bytes;
  uint32_t len;
  OwnReport(uint32_t length, uint32_t room = 16) : bytes(std::max(length, room), 0), len(length) {}
  uint8_t& operator[](size_t i) { return bytes[i]; }
  uint8_t* data() { return bytes.data(); }
};

uint32_t LoadLE(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t OutputReportSizeOf(HIDLibBase& hid, uint32_t handle, bool* found) {
  DeviceInfo* list = hid.GetDevices();
  uint32_t size = 0;
  *found = false;
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->handle == handle) {
      size = d->outputReportSize;
      *found = true;
      break;
    }
  }
  hid.FreeDevices(list);
  return size;
}

uint32_t SendRunApplication(HIDLibBase& hid, uint32_t handle, uint32_t len) {
  OwnReport run(len);
  run[1] = 0x01;
  return hid.Write(handle, HRT_HIDIO, run.data(), run.len, kOwnRetries);
}

bool IsBootloaderAnswer(OwnReport& r) { return r[1] == 0x10 && r[2] == 0x01; }

// The image file at its start, and its length; false when it does not open.
bool OpenOwnImage(const std::string& path, std::ifstream& file, uint64_t* length) {
  file.open(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  *length = static_cast<uint64_t>(file.tellg());
  file.seekg(0);
  return true;
}

// Sends `image` bytes from the file's current place, block by block: the set-address report
// (the address's low 16 bits), the data report, then `after` (the block's answer or pause), which
// may fail the block; progress after each block. False when a block did not go through (the
// loop ends there).
bool SendOwnBlocks(HIDLibBase& hid, uint32_t bootloader, uint32_t len, std::ifstream& file, uint64_t image,
                   uint32_t blockSize, uint32_t address, const std::function<bool()>& after,
                   const std::function<void(uint32_t)>& progress) {
  std::vector<uint8_t> block(blockSize);
  for (uint64_t sent = 0; sent < image;) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(blockSize, image - sent));
    file.read(reinterpret_cast<char*>(block.data()), count);
    if (static_cast<uint32_t>(file.gcount()) != count) return false;
    OwnReport setAddress(len);
    setAddress[1] = 0x24;
    setAddress[3] = static_cast<uint8_t>(address);
    setAddress[4] = static_cast<uint8_t>(address >> 8);
    OwnReport data(kOwnDataReportBytes);
    data[1] = 0x25;
    std::copy_n(block.begin(), count, data.bytes.begin() + 3);
    if (hid.Write(bootloader, HRT_HIDIO, setAddress.data(), setAddress.len, kOwnRetries) != 0 ||
        hid.Write(bootloader, HRT_HIDFEATURE, data.data(), data.len, kOwnRetries) != 0 || !after()) {
      return false;
    }
    sent += count;
    progress(static_cast<uint32_t>(sent * 100 / image));
    address += blockSize;
  }
  return true;
}

// One interface identity of the extended payload.
struct OwnIdentity {
  uint16_t vendorId;
  uint16_t productId;
  uint32_t usage;
  uint16_t usagePage;
};

}  // namespace

struct KVECmdLibBase::EntryRules {
  bool withMode = false;  // report length from the device; byte 3 of the enter report from the payload
  bool y4 = false;        // 0x1290 also gets 0xAA; enter failure ignored; non-zero-report look-ups; 60 s first wait
};

bool KVECmdLibBase::FindDeviceHandleWithNonZeroReports(uint16_t vendorId, uint16_t productId, uint32_t usage,
                                                       uint16_t usagePage, uint32_t* handle) {
  DeviceInfo* list = nullptr;
  frame_.GetDevices(&list);
  bool found = false;
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->vid == vendorId && d->pid == productId && d->usage == usage && d->usagePage == usagePage &&
        (d->featureReportSize != 0 || d->outputReportSize != 0)) {
      if (handle) *handle = d->handle;
      found = true;
      break;
    }
  }
  frame_.FreeDevices(list);
  return found;
}

uint32_t KVECmdLibBase::Enter(uint32_t handle, const uint8_t* payload, uint32_t* bootloader, const EntryRules& rules) {
  HIDLibBase* hid = HID();
  if (!payload || !hid || !bootloader) return kKVEEntryFailed;
  const uint32_t appPid = LoadU32(payload);
  const uint16_t blPid = static_cast<uint16_t>(LoadU32(payload + 4));
  uint32_t len = kOwnLegacyReportBytes;
  if (rules.withMode) {
    bool found = false;
    len = OutputReportSizeOf(*hid, handle, &found);
    // The reports need their first four bytes.
    if (!found || len > 127 || len < 4) return kKVEEntryFailed;
  }
  auto find = [&](uint16_t pid, uint32_t* h) {
    if (rules.y4) return FindDeviceHandleWithNonZeroReports(kMakerVendorId, pid, kOwnUsage, kOwnUsagePage, h);
    return hid->FindDeviceHandle(kMakerVendorId, pid, kOwnUsage, kOwnUsagePage, h);
  };
  auto status = [&](uint32_t h, bool* isBootloader) {
    OwnReport q(len);
    q[1] = 0x22;
    const uint32_t r = hid->AtomicWriteRead(h, HRT_HIDIO, q.data(), q.len, kOwnRetries);
    *isBootloader = r == 0 && IsBootloaderAnswer(q);
    return r;
  };

  bool isBootloader = false;
  if (status(handle, &isBootloader) == 0 && isBootloader) {
    *bootloader = handle;
    return 0;
  }
  OwnReport enter(len);
  enter[1] = 0x02;
  enter[2] = appPid == 0x1240 || (rules.y4 && appPid == 0x1290) ? 0xAA : 0x00;
  enter[3] = rules.withMode ? payload[8] : 0x10;
  if (hid->Write(handle, HRT_HIDIO, enter.data(), enter.len, kOwnRetries) != 0 && !rules.y4) return kKVEEntryFailed;

  uint32_t found = 0;
  const bool appeared =
      FlashWaitUntil(rules.y4 ? kOwnY4FirstWaitMs : kOwnWaitLimitMs, kOwnLookupPauseMs, [&] { return find(blPid, &found); });
  if (!appeared && !rules.y4) return kKVEEntryFailed;
  GetClock().SleepMs(kOwnSettleMs);

  const bool samePid = static_cast<uint16_t>(appPid) == blPid;
  const bool ready = FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] {
    if (!find(blPid, &found)) return false;
    uint32_t app = 0;
    return samePid || !find(static_cast<uint16_t>(appPid), &app);
  });
  if (!ready) return kKVEEntryFailed;

  bool failed = false;
  const bool answered = FlashWaitUntil(kOwnWaitLimitMs, kOwnStatusPauseMs, [&] {
    bool yes = false;
    if (status(found, &yes) != 0) failed = true;
    return failed || yes;
  });
  if (failed || !answered) return kKVEEntryFailed;
  *bootloader = found;
  return 0;
}

uint32_t KVECmdLibBase::PrepareDevice(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  return Enter(handle, payload, bootloader, EntryRules{});
}

uint32_t KVECmdLibBase::PrepareDeviceWithMode(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  return Enter(handle, payload, bootloader, EntryRules{.withMode = true});
}

uint32_t KVECmdLibBase::PrepareDeviceY4(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  return Enter(handle, payload, bootloader, EntryRules{.y4 = true});
}

uint32_t KVECmdLibBase::PrepareDeviceExtended(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  HIDLibBase* hid = HID();
  if (!payload || !hid || !bootloader) return kKVEEntryFailed;
  for (uint32_t at : {16u, 20u, 44u, 48u}) {
    if (LoadU32(payload + at) > kOwnExtendedLimit) return kKVEEntryFailed;
  }
  const OwnIdentity app{LoadLE16(payload + 4), static_cast<uint16_t>(LoadU32(payload)), LoadU32(payload + 8),
                        LoadLE16(payload + 12)};
  const OwnIdentity bl{LoadLE16(payload + 32), static_cast<uint16_t>(LoadU32(payload + 28)), LoadU32(payload + 36),
                       LoadLE16(payload + 40)};
  auto find = [&](const OwnIdentity& id, uint32_t* h) {
    return hid->FindDeviceHandle(id.vendorId, id.productId, id.usage, id.usagePage, h);
  };
  uint32_t found = 0;
  if (find(bl, &found)) {
    *bootloader = found;
    return 0;
  }
  bool known = false;
  const uint32_t len = OutputReportSizeOf(*hid, handle, &known);
  if (!known || len < 4) return kKVEEntryFailed;
  OwnReport enter(len);
  enter[1] = 0x02;
  enter[3] = 0x10;
  if (hid->Write(handle, HRT_HIDIO, enter.data(), enter.len, kOwnRetries) != 0) return kKVEEntryFailed;
  if (!FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] { return find(bl, &found); })) return kKVEEntryFailed;
  GetClock().SleepMs(kOwnSettleMs);
  const bool samePid = app.productId == bl.productId;
  const bool ready = FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] {
    if (!find(bl, &found)) return false;
    uint32_t a = 0;
    return samePid || !find(app, &a);
  });
  if (!ready) return kKVEEntryFailed;
  *bootloader = found;
  return 0;
}

// ---- the address-size family ----

uint32_t KVECmdLibBase::FlashFirmware(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  return FlashFirmwareWithAddressSize(handle, chunk, progress, 2);
}

uint32_t KVECmdLibBase::FlashHugeFirmware(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  return FlashFirmwareWithAddressSize(handle, chunk, progress, 4);
}

uint32_t KVECmdLibBase::FlashFirmwareWithAddressSize(uint32_t handle, DeviceChunk& chunk,
                                                     const FirmwareProgress& progress, uint32_t addressSize) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDevice(handle, chunk.payload, &bootloader); r != 0) return r;
  return FlashFirmwareWithAddressSizeHelper(
      bootloader, ReadFirmwarePath({chunk.payload + 8, chunk.payloadLength - 8u}), addressSize);
}

uint32_t KVECmdLibBase::FlashFirmwareWithMode(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceWithMode(handle, chunk.payload, &bootloader); r != 0) return r;
  return FlashFirmwareWithAddressSizeHelper(bootloader, ReadFirmwarePath({chunk.payload + 9, chunk.payloadLength - 9u}),
                                            2);
}

uint32_t KVECmdLibBase::FlashFirmwareWithAddressSizeHelper(uint32_t bootloader, const std::string& path,
                                                           uint32_t n) {
  HIDLibBase* hid = HID();
  if (n < 1 || n > 4) return kKVEOpenFailed;
  if (!hid) return kKVEEntryFailed;
  bool known = false;
  const uint32_t len = OutputReportSizeOf(*hid, bootloader, &known);
  if (!known || len > 128) return kKVEEntryFailed;

  std::ifstream file;
  uint64_t fileLength = 0;
  if (!OpenOwnImage(path, file, &fileLength)) {
    SendRunApplication(*hid, bootloader, len);
    return kKVEOpenFailed;
  }

  OwnReport info(len, 5 + 3 * 4);
  info[1] = 0x21;
  if (hid->AtomicWriteRead(bootloader, HRT_HIDIO, info.data(), info.len, kOwnRetries) != 0) return kKVEBadData;
  const uint32_t blockSize = LoadLE(info.data() + 5, n);
  const uint32_t imageLength = LoadLE(info.data() + 5 + n, n);
  const uint32_t address = LoadLE(info.data() + 5 + 2 * n, n);
  if (blockSize == 0 || blockSize > kOwnMaxBlockBytes || fileLength != imageLength) {
    SendRunApplication(*hid, bootloader, len);
    return kKVEBadData;
  }

  OwnReport erase(len);
  erase[1] = 0x23;
  if (hid->Write(bootloader, HRT_HIDIO, erase.data(), erase.len, kOwnRetries) != 0) return DLEC_FWFLASHFAILED;
  // The acknowledgement: only a read that succeeds ends the wait.
  OwnReport ack(len);
  const bool acknowledged = FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] {
    return hid->Read(bootloader, HRT_HIDIO, ack.data(), ack.len, kOwnRetries) == 0;
  });
  if (!acknowledged) return DLEC_FWFLASHFAILED;

  const bool allSent = SendOwnBlocks(*hid, bootloader, len, file, imageLength, blockSize, address, [&] {
    OwnReport answer(len);
    return hid->Read(bootloader, HRT_HIDIO, answer.data(), answer.len, kOwnRetries) == 0;
  }, [this](uint32_t percent) { Progress(percent); });
  const bool ran = SendRunApplication(*hid, bootloader, len) == 0;
  return allSent && ran ? 0 : DLEC_FWFLASHFAILED;
}

// ---- the legacy family ----

uint32_t KVECmdLibBase::FlashFirmwareLegacy(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDevice(handle, chunk.payload, &bootloader); r != 0) return r;
  return FlashLegacySteps(bootloader, LoadU32(chunk.payload),
                          ReadFirmwarePath({chunk.payload + 8, chunk.payloadLength - 8u}));
}

uint32_t KVECmdLibBase::FlashFirmwareY4(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceY4(handle, chunk.payload, &bootloader); r != 0) return r;
  return FlashFirmwareLegacy(bootloader, chunk, progress);
}

uint32_t KVECmdLibBase::FlashLegacySteps(uint32_t bootloader, uint32_t appProductId, const std::string& path) {
  HIDLibBase* hid = HID();
  if (!hid) return kKVEEntryFailed;
  std::ifstream file;
  uint64_t fileLength = 0;
  if (!OpenOwnImage(path, file, &fileLength)) {
    SendRunApplication(*hid, bootloader, kOwnLegacyReportBytes);
    return kKVEOpenFailed;
  }

  OwnReport info(kOwnLegacyReportBytes);
  info[1] = 0x21;
  if (hid->AtomicWriteRead(bootloader, HRT_HIDIO, info.data(), info.len, kOwnRetries) != 0) return kKVEBadData;
  const uint16_t checksum = LoadLE16(info.data() + 3);
  const uint16_t blockSize = LoadLE16(info.data() + 5);
  const uint16_t imageLength = LoadLE16(info.data() + 7);
  const uint32_t address = LoadLE16(info.data() + 9);
  const uint32_t eraseMs = LoadLE16(info.data() + 11);
  const uint32_t blockPauseMs = LoadLE16(info.data() + 13);

  uint64_t image = fileLength;
  if (fileLength == uint64_t{imageLength} + 2) {
    // A big-endian checksum trailer: the image is what stands before it.
    uint8_t trailer[2] = {};
    file.seekg(imageLength);
    file.read(reinterpret_cast<char*>(trailer), 2);
    file.seekg(0);
    if (static_cast<uint16_t>(trailer[0] << 8 | trailer[1]) != checksum) return kKVEBadData;
    image = imageLength;
  }
  if (blockSize == 0 || blockSize > kOwnMaxBlockBytes || image != imageLength) {
    SendRunApplication(*hid, bootloader, kOwnLegacyReportBytes);
    return kKVEBadData;
  }

  OwnReport erase(kOwnLegacyReportBytes);
  erase[1] = 0x23;
  if (hid->Write(bootloader, HRT_HIDIO, erase.data(), erase.len, kOwnEraseRetries) != 0) return DLEC_FWFLASHFAILED;
  GetClock().SleepMs(std::max(eraseMs, kOwnMinEraseMs));

  const bool allSent = SendOwnBlocks(*hid, bootloader, kOwnLegacyReportBytes, file, image, blockSize, address, [&] {
    GetClock().SleepMs(std::max(blockPauseMs, kOwnMinBlockPauseMs));
    return true;
  }, [this](uint32_t percent) { Progress(percent); });

  auto waitForApplication = [&] {
    (void)FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] {
      uint32_t h = 0;
      return hid->FindDeviceHandle(kMakerVendorId, static_cast<uint16_t>(appProductId), kOwnUsage, kOwnUsagePage, &h);
    });
  };
  if (SendRunApplication(*hid, bootloader, kOwnLegacyReportBytes) == 0) {
    waitForApplication();
  } else if (appProductId == 0x1240 || appProductId == 0x1290) {
    waitForApplication();
  } else {
    return DLEC_FWFLASHFAILED;
  }
  return allSent ? 0 : DLEC_FWFLASHFAILED;
}

// ---- the extended procedure ----

uint32_t KVECmdLibBase::FlashFirmwareExtended(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  const uint8_t* payload = chunk.payload;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceExtended(handle, payload, &bootloader); r != 0) return r;
  const uint32_t len = LoadU32(payload + 48);
  if (len > kOwnExtendedLimit) return kKVEEntryFailed;
  auto sendExit = [&] {
    OwnReport exit(len);
    exit[1] = 0x02;
    exit[3] = 0x01;
    return hid->Write(bootloader, HRT_HIDIO, exit.data(), exit.len, kOwnRetries);
  };
  std::ifstream file;
  uint64_t fileLength = 0;
  if (!OpenOwnImage(ReadFirmwarePath({payload + 56, chunk.payloadLength - 56u}), file, &fileLength)) {
    sendExit();
    return kKVEOpenFailed;
  }

  bool allSent = true;
  for (uint64_t offset = 0; offset < fileLength;) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kOwnExtendedBlockBytes, fileLength - offset));
    OwnReport data(len, 5 + kOwnExtendedBlockBytes);
    data[1] = 0x25;
    data[3] = static_cast<uint8_t>(offset >> 8);
    data[4] = static_cast<uint8_t>(offset);
    file.read(reinterpret_cast<char*>(data.data() + 5), count);
    OwnReport answer(len);
    if (static_cast<uint32_t>(file.gcount()) != count ||
        hid->Write(bootloader, HRT_HIDIO, data.data(), data.len, kOwnRetries) != 0) {
      allSent = false;
      break;
    }
    GetClock().SleepMs(kOwnExtendedPauseMs);
    if (hid->Read(bootloader, HRT_HIDIO, answer.data(), answer.len, kOwnRetries) != 0 || answer[1] != 0xAA ||
        answer[2] != 0x55 || answer[3] != 0x25 || answer[4] != 0xDA) {
      allSent = false;
      break;
    }
    offset += count;
    Progress(static_cast<uint32_t>(offset * 100 / fileLength));
  }
  if (sendExit() != 0) return DLEC_FWFLASHFAILED;
  (void)FlashWaitUntil(kOwnWaitLimitMs, kOwnLookupPauseMs, [&] {
    uint32_t h = 0;
    return hid->FindDeviceHandle(LoadLE16(payload + 4), static_cast<uint16_t>(LoadU32(payload)), LoadU32(payload + 8),
                                 LoadLE16(payload + 12), &h);
  });
  return allSent ? 0 : DLEC_FWFLASHFAILED;
}

}  // namespace devicelib
