// The Sprig bootloader family: the first form, the with-mode form, the feature form, the Halvern
// Veltra Quorl form and the multi-file (batch) form. Reports carry a command byte and two
// addressing bytes (a file system id and a file id in the later forms); blocks have an explicit
// length and a 32-bit offset; a final command makes the bootloader compare a computed checksum
// with the stored one. Progress lines go to standard output.
//
// Sound limits: a block never runs past its report (a block longer than the report carries goes
// in several reports, each with its own length and offset), and a block size of 0, which would never advance through the file, is refused with
// 0x0BAD512E in every form that takes the size from the payload.
#include <algorithm>
#include <fstream>
#include <vector>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/kve_flash_generic.h"

namespace devicelib {

namespace {

constexpr uint32_t kSprigFirstBlock = 52;
constexpr uint32_t kSprigFirstLookMs = 500;
constexpr uint32_t kSprigWaitLimitMs = 60000;
constexpr uint32_t kSprigLookupPauseMs = 100;
constexpr uint32_t kSprigSettleMs = 5000;
constexpr uint32_t kSprigBlockPauseMs = 10;
constexpr uint32_t kSprigChecksumPauseMs = 100;
constexpr uint32_t kSprigEraseTries = 6;
constexpr uint32_t kSprigEraseRetryMs = 15;
constexpr uint32_t kSprigBlockTries = 3;
constexpr uint32_t kSprigFailed = 0xDEADBEEF;
constexpr uint32_t kSprigTimedOut = 0xFEAD7007;  // the HID layer's read time-out
constexpr uint32_t kSprigRoom = 1100;             // every report buffer holds the largest block

// Products whose first-form enter report is [1] 2, [2] 0 and which settle 5 s in the bootloader.
bool SprigSettles(uint32_t appPid) {
  static constexpr uint32_t kPids[] = {0x12F0, 0x12F2, 0x12F4, 0x12F6, 0x1B00, 0x1B02, 0x220C,
                                       0x220E, 0x2210, 0x2212, 0x2214, 0x2216, 0x2234, 0x2236};
  return std::find(std::begin(kPids), std::end(kPids), appPid) != std::end(kPids);
}

// A command report: report id, command and the two addressing bytes.
FlashBuffer SprigReport(uint32_t len, uint8_t reportId, uint8_t command, uint8_t a, uint8_t b) {
  FlashBuffer r(len, kSprigRoom);
  r[0] = reportId;
  r[1] = command;
  r[2] = a;
  r[3] = b;
  return r;
}

// The next block of the file into a data report at byte 10, cut at the report's end; the count
// read (0 when nothing fits or the file ended early).
uint32_t SprigReadBlock(std::ifstream& file, FlashBuffer& report, uint32_t count) {
  count = std::min<uint32_t>(count, report.len > 10 ? report.len - 10 : 0);
  if (count == 0) return 0;
  file.read(reinterpret_cast<char*>(report.data() + 10), count);
  return static_cast<uint32_t>(file.gcount());
}

uint32_t SprigPercent(uint64_t sent, uint64_t total) { return total ? static_cast<uint32_t>(sent * 100 / total) : 100; }

void SprigConfigure(HIDLibBase& hid, uint32_t handle, uint32_t readTimeoutMs) {
  const DeviceConfig config{10, 3, readTimeoutMs};
  (void)hid.ConfigureDevice(handle, &config);
}

uint64_t SprigBlocks(uint64_t length, uint32_t block) { return (length + block - 1) / block; }

}  // namespace

struct KVECmdLibBase::SprigEntryRules {
  const char* line = nullptr;        // printed first
  const char* beforeEnter = nullptr;  // printed before the enter report
  bool alwaysFirstLook = false;       // the 500 ms look even when both product ids are equal
  uint8_t reportId = 0;
  uint8_t enter[3] = {};              // bytes 1 to 3 of the enter report
};

uint32_t KVECmdLibBase::EnterSprig(uint32_t handle, const uint8_t* payload, uint32_t* bootloader,
                                   const SprigEntryRules& rules) {
  if (rules.line) FlashLine("%s", rules.line);
  HIDLibBase* hid = HID();
  if (!payload || !hid || !bootloader) return kSprigFailed;
  const uint32_t len = FlashInterfaceOf(*hid, handle).outputReportSize;
  const uint16_t appPid = static_cast<uint16_t>(LoadU32(payload));
  const uint16_t bootPid = static_cast<uint16_t>(LoadU32(payload + 4));
  auto look = [&] {
    return FindDeviceHandleWithNonZeroReports(static_cast<uint16_t>(kMakerVendorId), bootPid, kFlashUsage,
                                              kFlashUsagePage, bootloader);
  };
  if ((rules.alwaysFirstLook || appPid != bootPid) && FlashWaitUntil(kSprigFirstLookMs, kSprigLookupPauseMs, look)) {
    return 0;
  }
  if (rules.beforeEnter) FlashLine("%s", rules.beforeEnter);
  FlashBuffer enter = SprigReport(len, rules.reportId, rules.enter[0], rules.enter[1], rules.enter[2]);
  (void)hid->Write(handle, HRT_HIDIO, enter.data(), enter.len, kFlashRetries);
  return FlashWaitUntil(kSprigWaitLimitMs, kSprigLookupPauseMs, look) ? 0 : kSprigFailed;
}

uint32_t KVECmdLibBase::PrepareDeviceSprig(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  SprigEntryRules rules{.line = "DeviceLib: PrepareDeviceSprig()", .alwaysFirstLook = true};
  const bool settles = payload && SprigSettles(LoadU32(payload));
  rules.enter[0] = settles ? 2 : 1;
  rules.enter[1] = settles ? 0 : 1;
  return EnterSprig(handle, payload, bootloader, rules);
}

uint32_t KVECmdLibBase::PrepareDeviceSprigWithMode(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  SprigEntryRules rules{.line = "DeviceLib: PrepareDeviceSprigWithMode()"};
  rules.enter[0] = 0x02;
  rules.enter[1] = payload ? payload[12] : 0;
  return EnterSprig(handle, payload, bootloader, rules);
}

uint32_t KVECmdLibBase::PrepareDeviceSprigFeature(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  SprigEntryRules rules{.reportId = payload ? payload[14] : uint8_t{0}};
  rules.enter[0] = 0x01;
  rules.enter[1] = 0x01;
  rules.enter[2] = payload ? payload[12] : 0;
  return EnterSprig(handle, payload, bootloader, rules);
}

uint32_t KVECmdLibBase::PrepareDeviceHalvernVeltraQuorl(uint32_t handle, const uint8_t* payload,
                                                        uint32_t* bootloader) {
  SprigEntryRules rules{.line = "DeviceLib: PrepareDeviceHalvernVeltraQuorl()",
                        .beforeEnter = "DeviceLib: Device is NOT in blpid, send Enter Bootloader command to device",
                        .reportId = payload ? payload[14] : uint8_t{0}};
  rules.enter[0] = 0x02;
  rules.enter[1] = payload ? payload[15] : 0;
  return EnterSprig(handle, payload, bootloader, rules);
}

// ---- the first and with-mode forms ----

namespace {

struct SprigPlainRules {
  uint8_t a, b;
  uint32_t block;
  bool settle;         // the 5 s sleep of the listed products
  bool pause;          // 10 ms after each block
  bool checksumWait;   // the bootloader's read time-out raised to 25 s before the checksum
};

uint32_t SprigPlainSteps(HIDLibBase& hid, uint32_t bootloader, const std::string& path, const SprigPlainRules& rules,
                         const std::function<void(uint32_t)>& progress) {
  const uint32_t len = FlashInterfaceOf(hid, bootloader).outputReportSize;
  auto reset = [&] {
    FlashBuffer r = SprigReport(len, 0, 0x01, 0x00, 0x00);
    (void)hid.Write(bootloader, HRT_HIDIO, r.data(), r.len, kFlashRetries);
  };
  std::ifstream file;
  uint64_t length = 0;
  if (!OpenFlashFile(path, file, &length)) {
    reset();
    return kKVEOpenFailed;
  }
  if (rules.settle) GetClock().SleepMs(kSprigSettleMs);
  FlashBuffer start = SprigReport(len, 0, 0x02, rules.a, rules.b);
  if (hid.AtomicWriteRead(bootloader, HRT_HIDIO, start.data(), start.len, kFlashRetries) != 0 || start[2] != 0) {
    return kSprigFailed;
  }
  for (uint64_t sent = 0; sent < length;) {
    FlashBuffer data = SprigReport(len, 0, 0x03, rules.a, rules.b);
    const uint32_t count = SprigReadBlock(file, data, static_cast<uint32_t>(std::min<uint64_t>(rules.block, length - sent)));
    if (count == 0) return DLEC_FWFLASHFAILED;
    data[4] = static_cast<uint8_t>(count);
    PutFlashLE(data.data() + 6, static_cast<uint32_t>(sent), 4);
    if (hid.Write(bootloader, HRT_HIDIO, data.data(), data.len, kFlashRetries) != 0) return DLEC_FWFLASHFAILED;
    if (rules.pause) GetClock().SleepMs(kSprigBlockPauseMs);
    sent += count;
    progress(SprigPercent(sent, length));
  }
  if (rules.checksumWait) SprigConfigure(hid, bootloader, 25000);
  FlashBuffer check = SprigReport(len, 0, 0x84, rules.a, rules.b);
  if (hid.AtomicWriteRead(bootloader, HRT_HIDIO, check.data(), check.len, kFlashRetries) != 0) return kSprigFailed;
  GetClock().SleepMs(kSprigChecksumPauseMs);
  reset();
  // These forms compare only the first byte of the two values.
  return check[3] == check[7] ? 0 : DLEC_FWFLASHFAILED;
}

}  // namespace

uint32_t KVECmdLibBase::FlashFirmwareSprig(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  const uint8_t* p = chunk.payload;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceSprig(handle, p, &bootloader); r != 0) return r;
  SprigConfigure(*HID(), handle, 10000);
  return SprigPlainSteps(*HID(), bootloader, ReadFirmwarePath({p + 10, kKVEFirmwarePathBytes}),
                         {p[8], p[9], kSprigFirstBlock, SprigSettles(LoadU32(p)), true, false},
                         [this](uint32_t percent) { Progress(percent); });
}

uint32_t KVECmdLibBase::FlashFirmwareSprigWithMode(uint32_t handle, DeviceChunk& chunk,
                                                   const FirmwareProgress& progress) {
  progress_ = progress;
  const uint8_t* p = chunk.payload;
  const uint32_t block = LoadU32(p + 8);
  if (block == 0) return DLEC_BADSIZE;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceSprigWithMode(handle, p, &bootloader); r != 0) return r;
  SprigConfigure(*HID(), bootloader, 10000);
  // The length field is 8 bits wide: a block carries at most 255 bytes.
  return SprigPlainSteps(*HID(), bootloader, ReadFirmwarePath({p + 15, kKVEFirmwarePathBytes}),
                         {p[13], p[14], std::min<uint32_t>(block, 255), false, false, true},
                         [this](uint32_t percent) { Progress(percent); });
}

// ---- the feature form ----

uint32_t KVECmdLibBase::FlashFirmwareSprigFeature(uint32_t handle, DeviceChunk& chunk,
                                                  const FirmwareProgress& progress) {
  progress_ = progress;
  const uint8_t* p = chunk.payload;
  const uint32_t appPid = LoadU32(p);
  const uint32_t block = LoadU32(p + 8);
  const uint8_t fsId = p[12], fileId = p[13], reportId = p[14];
  const bool longTimeout = p[15] == 1, noPause = p[16] == 1;
  if (block == 0) return DLEC_BADSIZE;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceSprigFeature(handle, p, &bootloader); r != 0) return r;
  HIDLibBase& hid = *HID();
  const FlashInterface bl = FlashInterfaceOf(hid, bootloader);
  const uint32_t len = bl.outputReportSize;
  auto reset = [&] {
    FlashBuffer r = SprigReport(len, reportId, 0x01, 0x00, fsId);
    (void)hid.Write(bootloader, HRT_HIDIO, r.data(), r.len, kFlashRetries);
  };
  const std::string path = ReadFirmwarePath({p + 17, kKVEFirmwarePathBytes});
  std::ifstream file;
  uint64_t length = 0;
  if (!OpenFlashFile(path, file, &length)) {
    FlashLine("FWUpdate - Failed to open file: %s", path.c_str());
    reset();
    return kKVEOpenFailed;
  }
  GetClock().SleepMs(kSprigSettleMs);
  SprigConfigure(hid, bootloader, longTimeout ? 60000 : 10000);

  FlashLine("FWUpdate - Erasing");
  FlashBuffer erase = SprigReport(len, reportId, 0x02, fsId, fileId);
  const uint32_t erased = hid.AtomicWriteRead(bootloader, HRT_HIDIO, erase.data(), erase.len, kFlashRetries);
  if (erased != 0 || erase[2] != 0) {
    FlashLine("FWUpdate - Failed to erase fsId: %d, fileId: %d, error: %02X", fsId, fileId,
              erased != 0 ? erased : erase[2]);
    return kSprigFailed;
  }

  FlashLine("FWUpdate - FlashFirmwareSprigFeature start for device: 0x%4X", appPid);
  FlashLine("FWUpdate - Writing %d blocks of %d bytes", static_cast<int>(SprigBlocks(length, block)),
            static_cast<int>(block));
  uint64_t sent = 0;
  for (int number = 0; sent < length; ++number) {
    FlashBuffer data = SprigReport(bl.featureReportSize, reportId, 0x03, fsId, fileId);
    const uint32_t count = SprigReadBlock(file, data, static_cast<uint32_t>(std::min<uint64_t>(block, length - sent)));
    PutFlashLE(data.data() + 4, count, 2);
    PutFlashLE(data.data() + 6, static_cast<uint32_t>(sent), 4);
    const uint32_t r = count == 0 ? DLEC_FWFLASHFAILED
                                  : hid.AtomicWriteRead(bootloader, HRT_HIDFEATURE_OUT_INPUT_IN, data.data(), data.len,
                                                        kFlashRetries);
    if (r != 0 || data[2] != 0) {
      FlashLine("FWUpdate - Failed to write at block no: %d, address: %d, error: %02X", number,
                static_cast<int>(sent), r != 0 ? r : data[2]);
      return DLEC_FWFLASHFAILED;
    }
    if (!noPause) GetClock().SleepMs(kSprigBlockPauseMs);
    sent += count;
    Progress(SprigPercent(sent, length));
  }

  FlashLine("FWUpdate - CRC check");
  FlashBuffer check = SprigReport(len, reportId, 0x84, fsId, fileId);
  const uint32_t checked = hid.AtomicWriteRead(bootloader, HRT_HIDIO, check.data(), check.len, kFlashRetries);
  GetClock().SleepMs(kSprigChecksumPauseMs);
  if (checked != 0 || check[2] != 0) {
    FlashLine("FWUpdate - Failed to CRC check fsId: %d, fileId: %d", fsId, fileId);
    return kSprigFailed;
  }
  uint32_t code = 0;
  for (int i = 3; i <= 6; ++i) {
    if (check[i] == check[i + 4]) continue;
    FlashLine("FWUpdate - Failed to CRC check fsId: %d, fileId: %d", fsId, fileId);
    FlashLine("FWUpdate - Calculated CRC: %02X %02X %02X %02X", check[3], check[4], check[5], check[6]);
    FlashLine("FWUpdate - Stored CRC: %02X %02X %02X %02X", check[7], check[8], check[9], check[10]);
    code = DLEC_FWFLASHFAILED;
  }
  FlashLine("FWUpdate - Resetting devices");
  reset();
  if (code == 0) FlashLine("FWUpdate - FlashFirmwareSprigFeature Success");
  return code;
}

// ---- the Halvern Veltra Quorl form ----

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraQuorl(uint32_t handle, DeviceChunk& chunk,
                                                        const FirmwareProgress& progress) {
  progress_ = progress;
  const uint8_t* p = chunk.payload;
  const uint32_t block = LoadU32(p + 8);
  const uint8_t fsId = p[12], fileId = p[13], reportId = p[14];
  const bool acknowledged = p[16] != 0;
  FlashLine("DeviceLib: FlashFirmwareHalvernVeltraQuorl()");
  if (block == 0) return DLEC_BADSIZE;
  uint32_t bootloader = 0;
  if (const uint32_t r = PrepareDeviceHalvernVeltraQuorl(handle, p, &bootloader); r != 0) {
    FlashLine("DeviceLib: Device Failed to Enter bootloader mode");
    return r;
  }
  FlashLine("DeviceLib: Device Success Enter bootloader mode");
  HIDLibBase& hid = *HID();
  SprigConfigure(hid, bootloader, 30000);
  const FlashInterface bl = FlashInterfaceOf(hid, bootloader);
  const uint32_t len = bl.outputReportSize;
  auto reset = [&] {
    FlashBuffer r = SprigReport(len, reportId, 0x01, 0x00, fsId);
    (void)hid.Write(bootloader, HRT_HIDIO, r.data(), r.len, kFlashRetries);
  };
  std::ifstream file;
  uint64_t length = 0;
  if (!OpenFlashFile(ReadFirmwarePath({p + 19, kKVEFirmwarePathBytes}), file, &length)) {
    reset();
    return kKVEOpenFailed;
  }

  GetClock().SleepMs(kSprigSettleMs);
  FlashLine("DeviceLib: Now send Erase Command");
  for (uint32_t attempt = 1;; ++attempt) {
    FlashBuffer erase = SprigReport(len, reportId, 0x02, fsId, fileId);
    if (hid.AtomicWriteRead(bootloader, HRT_HIDIO, erase.data(), erase.len, kFlashRetries) == 0 && erase[2] == 0) break;
    if (attempt == kSprigEraseTries) {
      FlashLine("DeviceLib: No ACK Received for Erase command, device failed to erase");
      return kSprigFailed;
    }
    FlashLine("DeviceLib: No ACK Received for Erase command, retry to send the erase command");
    GetClock().SleepMs(kSprigEraseRetryMs);
  }
  FlashLine("DeviceLib: ACK Received for Erase command.");
  FlashLine("DeviceLib: Device Success to Erase");

  // Blocks above 64 bytes go as feature reports, smaller ones as output reports.
  const bool feature = block > 64;
  const uint32_t blockLen = feature ? bl.featureReportSize : len;
  const uint32_t type = feature ? HRT_HIDFEATURE_OUT_INPUT_IN : HRT_HIDIO;
  FlashLine("DeviceLib: Now start to write binary data");
  uint64_t sent = 0;
  while (sent < length) {
    FlashBuffer data = SprigReport(blockLen, reportId, 0x03, fsId, fileId);
    const uint32_t count = SprigReadBlock(file, data, static_cast<uint32_t>(std::min<uint64_t>(block, length - sent)));
    PutFlashLE(data.data() + 4, count, 2);
    PutFlashLE(data.data() + 6, static_cast<uint32_t>(sent), 4);
    if (acknowledged) {
      if (count == 0 || hid.AtomicWriteRead(bootloader, type, data.data(), data.len, kFlashRetries) != 0 ||
          data[2] != 0) {
        FlashLine("DeviceLib: Device Failed to Write, No ACK Received");
        FlashLine("DeviceLib: Device Failed to Write");
        return DLEC_FWFLASHFAILED;
      }
    } else if (count == 0 || hid.Write(bootloader, type, data.data(), data.len, kFlashRetries) != 0) {
      FlashLine("DeviceLib: Device Failed to Write");
      return DLEC_FWFLASHFAILED;
    }
    GetClock().SleepMs(kSprigBlockPauseMs);
    sent += count;
    // 100 only once the checksum has passed.
    Progress(std::min<uint32_t>(99, SprigPercent(sent, length)));
  }

  FlashLine("DeviceLib: Complete Write to device, now CRC check");
  FlashBuffer check = SprigReport(len, reportId, 0x84, fsId, fileId);
  const uint32_t checked = hid.AtomicWriteRead(bootloader, HRT_HIDIO, check.data(), check.len, kFlashRetries);
  GetClock().SleepMs(kSprigChecksumPauseMs);
  if (checked != 0 || check[2] != 0) {
    FlashLine("DeviceLib: CRC check Failed");
    return kSprigFailed;
  }
  uint32_t code = 0;
  for (int i = 3; i <= 6; ++i) {
    if (check[i] == check[i + 4]) continue;
    FlashLine("DeviceLib: CRC check Failed, values not matched");
    code = DLEC_FWFLASHFAILED;
  }
  if (code == 0) FlashLine("DeviceLib: CRC check Passed, take device out from bootloader mode");
  reset();
  Progress(code == 0 ? 100 : std::min<uint32_t>(99, SprigPercent(sent, length)));
  return code;
}

// ---- the multi-file form ----

uint32_t KVECmdLibBase::FlashFirmwareBatchSprig(uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress) {
  progress_ = progress;
  const uint8_t* p = chunk.payload;
  const uint32_t productId = LoadU32(p);
  const uint32_t erasePauseMs = GetFlashLE(p + 8, 2);
  const uint8_t writeCode = p[570], eraseCode = p[571], resetCode = p[572], checksumCode = p[573];
  struct File {
    uint8_t fsId, fileId, mask;
    std::string path;
    uint64_t length;
  };
  FlashLine("FWUpdate - FlashFirmwareBatchSprig start for device: 0x%4X", productId);
  HIDLibBase& hid = *HID();
  std::vector<File> files;
  uint64_t total = 0;
  for (uint32_t at : {42u, 174u, 306u, 438u}) {
    const uint8_t* r = p + at;
    if (r[3] == 0) continue;
    File f{r[0], r[1], r[2], ReadFirmwarePath({r + 4, 128}), 0};
    std::ifstream probe;
    if (f.path.empty() || !OpenFlashFile(f.path, probe, &f.length)) continue;
    total += f.length;
    files.push_back(std::move(f));
  }
  SprigConfigure(hid, handle, 10000);
  const uint32_t len = FlashInterfaceOf(hid, handle).outputReportSize;
  FlashLine("FWUpdate - Total number of files: %zu", files.size());

  std::vector<uint8_t> attemptedMasks;
  uint64_t sentAll = 0;
  auto runFile = [&](const File& f) -> uint32_t {
    std::ifstream file;
    uint64_t length = 0;
    if (!OpenFlashFile(f.path, file, &length)) {
      FlashLine("FWUpdate - Failed to open file: %s", f.path.c_str());
      return kSprigFailed;
    }
    FlashLine("FWUpdate - Updating file: %s", f.path.c_str());
    attemptedMasks.push_back(f.mask);
    FlashLine("FWUpdate - Erasing");
    FlashBuffer erase = SprigReport(len, 0, f.mask | eraseCode, f.fsId, f.fileId);
    const uint32_t erased = hid.AtomicWriteRead(handle, HRT_HIDIO, erase.data(), erase.len, kFlashRetries);
    if (erased != 0 || erase[2] != 0) {
      FlashLine("FWUpdate - Failed to erase fsId: %d, fileId: %d, cmdIdMask: 0x%02X, error: 0x%02X", f.fsId, f.fileId,
                f.mask, erased != 0 ? erased : erase[2]);
      return kSprigFailed;
    }
    if (erasePauseMs) GetClock().SleepMs(erasePauseMs);
    FlashLine("FWUpdate - Writing %d blocks of %d bytes", static_cast<int>(SprigBlocks(length, kSprigFirstBlock)),
              static_cast<int>(kSprigFirstBlock));
    int number = 0;
    for (uint64_t sent = 0; sent < length; ++number) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kSprigFirstBlock, length - sent));
      uint32_t r = 0;
      uint32_t count = 0;
      FlashBuffer data(len, kSprigRoom);
      for (uint32_t attempt = 1;; ++attempt) {
        data = SprigReport(len, 0, f.mask | writeCode, f.fsId, f.fileId);
        count = SprigReadBlock(file, data, want);
        data[4] = static_cast<uint8_t>(count);
        PutFlashLE(data.data() + 6, static_cast<uint32_t>(sent), 4);
        r = count == 0 ? DLEC_FWFLASHFAILED
                       : hid.AtomicWriteRead(handle, HRT_HIDIO, data.data(), data.len, kFlashRetries);
        if (r != kSprigTimedOut) break;
        FlashLine("FWUpdate - Timeout %d to write at block no: %d, address: %d", static_cast<int>(attempt), number,
                  static_cast<int>(sent));
        if (attempt == kSprigBlockTries) return DLEC_FWFLASHFAILED;
        // The same block again: back to where it began.
        file.clear();
        file.seekg(static_cast<std::streamoff>(sent));
      }
      if (r != 0 || data[2] != 0) {
        FlashLine("FWUpdate - Failed to write at block no: %d, address: %d, error: 0x%02X", number,
                  static_cast<int>(sent), r != 0 ? r : data[2]);
        return DLEC_FWFLASHFAILED;
      }
      sent += count;
      sentAll += count;
      Progress(SprigPercent(sentAll, total));
    }
    FlashLine("FWUpdate - CRC check");
    FlashBuffer check = SprigReport(len, 0, f.mask | checksumCode, f.fsId, f.fileId);
    const uint32_t checked = hid.AtomicWriteRead(handle, HRT_HIDIO, check.data(), check.len, kFlashRetries);
    if (checked != 0 || check[2] != 0) {
      FlashLine("FWUpdate - Failed to CRC check fsId: %d, fileId: %d, cmdIdMask: 0x%02X", f.fsId, f.fileId, f.mask);
      return kSprigFailed;
    }
    GetClock().SleepMs(kSprigChecksumPauseMs);
    if (!std::equal(check.data() + 3, check.data() + 7, check.data() + 7)) {
      FlashLine("FWUpdate - Failed to CRC value check fsId: %d, fileId: %d, cmdIdMask: 0x%02X", f.fsId, f.fileId,
                f.mask);
      FlashLine("FWUpdate - Calculated CRC: %02X %02X %02X %02X", check[3], check[4], check[5], check[6]);
      FlashLine("FWUpdate - Stored CRC: %02X %02X %02X %02X", check[7], check[8], check[9], check[10]);
      return DLEC_FWFLASHFAILED;
    }
    return 0;
  };
  uint32_t code = 0;
  for (const File& f : files) {
    code = runFile(f);
    if (code != 0) break;
  }

  FlashLine("FWUpdate - Resetting devices");
  for (size_t i = 0; i < attemptedMasks.size(); ++i) {
    const uint8_t mask = attemptedMasks[i];
    if (std::find(attemptedMasks.begin(), attemptedMasks.begin() + static_cast<std::ptrdiff_t>(i), mask) !=
        attemptedMasks.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    FlashBuffer reset = SprigReport(len, 0, mask | resetCode, 0, 0);
    (void)hid.Write(handle, HRT_HIDIO, reset.data(), reset.len, kFlashRetries);
    GetClock().SleepMs(kSprigChecksumPauseMs);
  }
  if (code != 0) {
    FlashLine("FWUpdate - FlashFirmwareBatchSprig Failed");
    return code;
  }
  GetClock().SleepMs(900);
  (void)FlashWaitUntil(10000, kSprigLookupPauseMs, [&] {
    uint32_t h = 0;
    return hid.FindDeviceHandle(kMakerVendorId, static_cast<uint16_t>(productId), kFlashUsage, kFlashUsagePage, &h);
  });
  FlashLine("FWUpdate - FlashFirmwareBatchSprig Success");
  return 0;
}

}  // namespace devicelib
