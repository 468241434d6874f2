// The wireless base station and headset set: bootloader entry, the microcontroller and DSP
// images, and the QCC headset upgrade.
//
// Every report's first byte is its report id and is sent; unlisted bytes are 0; every transfer
// has 5 retries. Pieces and blocks go one after another: the microcontroller's bootloader is
// not read between pieces.
#include "driver/devicelib/kve_flash_ostler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/fw_files/ihex.h"
#include "driver/devicelib/fw_files/qccdfu.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "lib/base/hash.h"

namespace devicelib {

namespace {

constexpr uint32_t kOstlerRetries = 5;
constexpr uint32_t kOstlerReportBytes = 64;
constexpr uint32_t kOstlerPieceReportBytes = 1024;
constexpr uint32_t kOstlerPieceHeadBytes = 12;
constexpr uint32_t kOstlerDspBlockHeadBytes = 7;
constexpr uint32_t kOstlerLookupPauseMs = 10;
constexpr uint32_t kOstlerLookupLimitMs = 1000;
constexpr uint32_t kOstlerDspStatusPauseMs = 100;
constexpr uint32_t kOstlerDspStatusLimitMs = 300000;
constexpr uint16_t kOstlerBootUsagePage = 0xFFFF;
constexpr uint32_t kOstlerBootUsage = 0;

// The QCC protocol.
constexpr uint32_t kQccDataReportBytes = 250;
constexpr uint32_t kQccDataHeadBytes = 5;
constexpr uint32_t kQccCommandGapMs = 3;
constexpr uint32_t kQccConfigWord = 3;
constexpr uint32_t kQccSettleMs = 5000;
constexpr uint32_t kQccBeforePollMs = 3000;
constexpr uint32_t kQccPollPauseMs = 1000;

void OstlerPutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

template <size_t N>
std::array<uint8_t, N> OstlerReport(std::initializer_list<uint8_t> lead) {
  std::array<uint8_t, N> r{};
  std::copy(lead.begin(), lead.end(), r.begin());
  return r;
}

}  // namespace

base::Result<OstlerSegments> BuildOstlerSegments(const std::vector<std::string>& records) {
  OstlerSegments segments;
  uint32_t origin = 0;  // set by the address records
  bool any = false;
  uint32_t lastStart = 0;  // the segment the data added last went to
  uint32_t lastEnd = 0;    // the address after that data
  for (const std::string& text : records) {
    auto r = ihex::from_record_string(text);
    if (!r) return base::Fail(r.error());
    if (r->extendedSegmentAddress) {
      origin = uint32_t{r->extendedSegmentAddress->segment} * 16u;
    } else if (r->extendedLinearAddress) {
      origin = uint32_t{r->extendedLinearAddress->upper} << 16;
    } else if (r->data) {
      const uint32_t address = origin + r->data->address;
      const std::vector<uint8_t>& bytes = r->data->bytes;
      if (any && address == lastEnd) {
        std::vector<uint8_t>& segment = segments[lastStart];
        segment.insert(segment.end(), bytes.begin(), bytes.end());
      } else {
        segments[address] = bytes;
        lastStart = address;
      }
      any = true;
      lastEnd = address + static_cast<uint32_t>(bytes.size());
    }
  }
  return segments;
}

// ---- entry ----

uint64_t KVECmdLibBase::PrepareDeviceHalvernVeltraOstler(uint32_t handle, const uint8_t* payload,
                                                         const uint8_t* entry, uint32_t entryCount) {
  auto answer = [](uint32_t code, uint32_t h) { return uint64_t{h} << 32 | code; };
  HIDLibBase* hid = HID();
  if (!payload || !hid || entryCount > kOstlerReportBytes || (entryCount && !entry)) {
    return answer(kKVEEntryFailed, 0);
  }
  const uint16_t blPid = static_cast<uint16_t>(LoadU32(payload + 4));
  if (DeviceInfo* device = frame_.FindDeviceByHandle(handle)) {
    const bool inBootloader = static_cast<uint16_t>(device->pid) == blPid;
    FreeDeviceInfoList(device);
    if (inBootloader) return answer(0, handle);
  }
  std::array<uint8_t, kOstlerReportBytes> enter{};
  std::copy_n(entry, entryCount, enter.begin());
  if (hid->Write(handle, HRT_HIDIO, enter.data(), kOstlerReportBytes, kOstlerRetries) != 0) {
    return answer(kKVEEntryFailed, 0);
  }
  Clock& clock = GetClock();
  const auto start = clock.Now();
  uint32_t bootloader = 0;
  while (!hid->FindDeviceHandle(kMakerVendorId, blPid, kOstlerBootUsage, kOstlerBootUsagePage, &bootloader)) {
    if (clock.Now() - start >= std::chrono::milliseconds(kOstlerLookupLimitMs)) return answer(kKVEEntryFailed, 0);
    clock.SleepMs(kOstlerLookupPauseMs);
  }
  auto open = OstlerReport<kOstlerReportBytes>({0x06, 0xB0});
  if (hid->Write(bootloader, HRT_HIDIO, open.data(), kOstlerReportBytes, kOstlerRetries) != 0) {
    return answer(kKVEEntryFailed, 0);
  }
  return answer(0, bootloader);
}

// ---- the microcontrollers ----

namespace {
// Entry with the side's bytes, then the image through the bootloader found.
uint32_t OstlerEnterAndFlash(KVECmdLibBase& lib, uint32_t handle, DeviceChunk& chunk, const FirmwareProgress& progress,
                             std::span<const uint8_t> entry) {
  const uint64_t r =
      lib.PrepareDeviceHalvernVeltraOstler(handle, chunk.payload, entry.data(), static_cast<uint32_t>(entry.size()));
  if (static_cast<uint32_t>(r) != 0) return static_cast<uint32_t>(r);
  return lib.FlashFirmwareHalvernVeltraOstlerMCU(static_cast<uint32_t>(r >> 32), chunk, progress);
}
}  // namespace

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCUTX(uint32_t handle, DeviceChunk& chunk,
                                                              const FirmwareProgress& progress) {
  progress_ = progress;
  static constexpr uint8_t kEntry[] = {0x06, 0xEB};
  return OstlerEnterAndFlash(*this, handle, chunk, progress, kEntry);
}

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCURX(uint32_t handle, DeviceChunk& chunk,
                                                              const FirmwareProgress& progress) {
  progress_ = progress;
  static constexpr uint8_t kEntry[] = {0x07, 0x2C, 0xEF};
  return OstlerEnterAndFlash(*this, handle, chunk, progress, kEntry);
}

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerMCU(uint32_t bootloader, DeviceChunk& chunk,
                                                            const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  if (!hid || !chunk.payload || chunk.payloadLength < 8) return kKVEEntryFailed;
  std::vector<std::string> records;
  const std::string path = ReadFirmwarePath({chunk.payload + 8, chunk.payloadLength - 8u});
  ihex::read_ihex_file(path.c_str(), records);

  uint32_t code = 0;
  auto segments = BuildOstlerSegments(records);
  if (records.empty() || !segments) code = kKVEOpenFailed;  // no record, or a bad one
  if (code == 0) {
    uint64_t total = 0;
    for (const auto& [address, bytes] : *segments) total += bytes.size();
    uint64_t sent = 0;
    for (const auto& [address, bytes] : *segments) {
      for (size_t at = 0; at < bytes.size() && code == 0; at += kOstlerMaxPieceBytes) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kOstlerMaxPieceBytes, bytes.size() - at));
        const std::string_view piece(reinterpret_cast<const char*>(bytes.data() + at), n);
        auto report = OstlerReport<kOstlerPieceReportBytes>({0x06, 0xA1});
        OstlerPutBE32(report.data() + 2, address + static_cast<uint32_t>(at));
        report[6] = static_cast<uint8_t>(n >> 8);
        report[7] = static_cast<uint8_t>(n);
        OstlerPutBE32(report.data() + 8, base::hash::CRC32(piece));
        std::copy(piece.begin(), piece.end(), report.begin() + kOstlerPieceHeadBytes);
        if (hid->Write(bootloader, HRT_HIDFEATURE, report.data(), kOstlerPieceReportBytes, kOstlerRetries) != 0) {
          code = kKVEEntryFailed;
          break;
        }
        sent += n;
        Progress(static_cast<uint32_t>(sent * 100 / total));
      }
      if (code != 0) break;
    }
  }
  auto end = OstlerReport<kOstlerReportBytes>({0x06, 0xBB});
  (void)hid->Write(bootloader, HRT_HIDIO, end.data(), kOstlerReportBytes, kOstlerRetries);
  return code;
}

// ---- the DSP ----

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerDSP(uint32_t handle, DeviceChunk& chunk,
                                                            const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  if (!hid || !chunk.payload || chunk.payloadLength < 8) return kKVEEntryFailed;
  // A start report that does not go out ends the update with nothing more sent.
  auto start = OstlerReport<kOstlerReportBytes>({0x06, 0x1B, 0xF1});
  if (hid->Write(handle, HRT_HIDIO, start.data(), kOstlerReportBytes, kOstlerRetries) != 0) return kKVEEntryFailed;

  Clock& clock = GetClock();
  const auto waitStart = clock.Now();
  std::array<uint8_t, kOstlerReportBytes> status{};
  for (;;) {
    if (hid->Read(handle, HRT_HIDIO, status.data(), kOstlerReportBytes, kOstlerRetries) != 0) return kKVEEntryFailed;
    if (status[3] == 3) break;
    // A DSP that never gets ready ends the wait rather than holding the update for ever.
    if (clock.Now() - waitStart >= std::chrono::milliseconds(kOstlerDspStatusLimitMs)) return kKVEEntryFailed;
    clock.SleepMs(kOstlerDspStatusPauseMs);
  }

  std::ifstream file(ReadFirmwarePath({chunk.payload + 8, chunk.payloadLength - 8u}), std::ios::binary);
  if (!file) return kKVEOpenFailed;
  file.seekg(0, std::ios::end);
  const auto length = static_cast<uint64_t>(file.tellg());
  file.seekg(0);

  uint32_t code = 0;
  std::array<uint8_t, kOstlerDspBlockBytes> block{};
  for (uint64_t offset = 0; offset < length;) {
    file.read(reinterpret_cast<char*>(block.data()), kOstlerDspBlockBytes);
    const auto n = static_cast<uint32_t>(file.gcount());
    if (n == 0) {
      code = kKVEBadData;
      break;
    }
    file.clear();  // a short last block sets eof; the loop's own count ends the reading
    const uint32_t address = kOstlerDspBaseAddress + static_cast<uint32_t>(offset);
    const bool blank = std::all_of(block.begin(), block.begin() + n, [](uint8_t b) { return b == 0xFF; });
    if (!blank) {
      auto report = OstlerReport<kOstlerPieceReportBytes>({0x06, 0x1B, 0xF4});
      OstlerPutBE32(report.data() + 3, address);
      std::copy_n(block.begin(), n, report.begin() + kOstlerDspBlockHeadBytes);
      std::array<uint8_t, kOstlerReportBytes> reply{};
      if (hid->Write(handle, HRT_HIDFEATURE, report.data(), kOstlerPieceReportBytes, kOstlerRetries) != 0 ||
          hid->Read(handle, HRT_HIDREADONLY, reply.data(), kOstlerReportBytes, kOstlerRetries) != 0 ||
          reply[0] != 0x06 || reply[1] != 0xB1 || reply[2] != 0xF3 || reply[3] != 0x00) {
        code = kOstlerBlockFailed;
        break;
      }
    }
    offset += n;
    Progress(static_cast<uint32_t>(offset * 100 / length));
  }
  auto end = OstlerReport<kOstlerReportBytes>({0x06, 0x1B, 0xEE});
  (void)hid->Write(handle, HRT_HIDIO, end.data(), kOstlerReportBytes, kOstlerRetries);
  return code;
}

// ---- the QCC headset ----

namespace {

// One upgrade's traffic on the command's handle: the command buffer that every command shares
// and every answer fills, and the data reports.
class QccSession {
 public:
  QccSession(HIDLibBase& hid, uint32_t handle) : hid_(hid), handle_(handle) {}

  void Configure(uint32_t readTimeoutMs) {
    const DeviceConfig config{kQccCommandGapMs, kQccConfigWord, readTimeoutMs};
    (void)hid_.ConfigureDevice(handle_, &config);
  }
  // Sets the command's leading bytes (the rest keeps the last answer) and queries; true when the
  // query went through.
  bool Query(std::initializer_list<uint8_t> command) {
    std::copy(command.begin(), command.end(), buffer_.begin());
    return hid_.AtomicWriteRead(handle_, HRT_HIDIO, buffer_.data(), kOstlerReportBytes, kOstlerRetries) == 0;
  }
  bool Answered(std::initializer_list<uint8_t> expected) const {
    return std::equal(expected.begin(), expected.end(), buffer_.begin());
  }
  uint8_t Byte(size_t i) const { return buffer_[i]; }
  // A data report: opcode, n bytes and their exclusive-or. False when the write failed.
  bool WriteData(uint8_t opcode, std::span<const uint8_t> piece) {
    std::array<uint8_t, kQccDataReportBytes> report{};
    const auto n = static_cast<uint8_t>(piece.size());
    report[0] = 0x07;
    report[1] = 0x2E;
    report[2] = static_cast<uint8_t>(n + 4);
    report[3] = opcode;
    report[4] = n;
    uint8_t check = 0;
    for (size_t i = 0; i < piece.size(); ++i) {
      report[kQccDataHeadBytes + i] = piece[i];
      check ^= piece[i];
    }
    report[kQccDataHeadBytes + n] = check;
    return hid_.Write(handle_, HRT_HIDFEATURE, report.data(), kQccDataReportBytes, kOstlerRetries) == 0;
  }
  // The answer to a data report, into the command buffer.
  bool ReadAnswer() {
    return hid_.Read(handle_, HRT_HIDIO, buffer_.data(), kOstlerReportBytes, kOstlerRetries) == 0;
  }
  // Pieces of at most 244 bytes, each with its answer (07 E2 opcode 01) read; progress after each.
  // The first failure ends the pieces.
  void SendPieces(uint8_t opcode, std::span<const uint8_t> bytes, const std::function<void(uint32_t)>& sent) {
    for (size_t at = 0; at < bytes.size(); at += kOstlerQccMaxPieceBytes) {
      const size_t n = std::min<size_t>(kOstlerQccMaxPieceBytes, bytes.size() - at);
      if (!WriteData(opcode, bytes.subspan(at, n)) || !ReadAnswer() || !Answered({0x07, 0xE2, opcode, 0x01})) return;
      sent(static_cast<uint32_t>(n));
    }
  }
  bool Close() {
    auto close = OstlerReport<kOstlerReportBytes>({0x07, 0x2C, 0xFF});
    return hid_.Write(handle_, HRT_HIDIO, close.data(), kOstlerReportBytes, kOstlerRetries) == 0;
  }

 private:
  HIDLibBase& hid_;
  uint32_t handle_;
  std::array<uint8_t, kOstlerReportBytes> buffer_{};
};

}  // namespace

uint32_t KVECmdLibBase::FlashFirmwareHalvernVeltraOstlerQCC(uint32_t handle, DeviceChunk& chunk,
                                                            const FirmwareProgress& progress) {
  progress_ = progress;
  HIDLibBase* hid = HID();
  if (!hid || !chunk.payload || chunk.payloadLength < 8) return kKVEEntryFailed;
  const std::string path = ReadFirmwarePath({chunk.payload + 8, chunk.payloadLength - 8u});
  const auto dfu = qccdfu::parse_dfu_file(path.c_str());
  if (!dfu) return kKVEBadData;

  uint64_t total = dfu->footer.size();
  for (const auto& p : dfu->partitions) total += p.data.size();
  uint64_t sent = 0;
  auto count = [&](uint32_t n) {
    sent += n;
    if (total) Progress(static_cast<uint32_t>(sent * 100 / total));
  };

  QccSession qcc(*hid, handle);
  // A step that goes through with another answer than its own: the chip is not following, so
  // the session is closed and the update fails.
  auto refused = [&] {
    (void)qcc.Close();
    return kKVEEntryFailed;
  };
  // A step's query: nothing when the chip answered as expected, else the update's answer.
  auto must = [&](std::initializer_list<uint8_t> command,
                  std::initializer_list<uint8_t> expected) -> std::optional<uint32_t> {
    if (!qcc.Query(command)) return kKVEEntryFailed;
    if (!qcc.Answered(expected)) return refused();
    return std::nullopt;
  };

  qcc.Configure(2000);
  qcc.Configure(20000);
  if (auto failed = must({0x07, 0x02, 0x01}, {0x07, 0xE2, 0xE5, 0x03, 0xF0})) return *failed;
  GetClock().SleepMs(kQccSettleMs);
  qcc.Configure(20000);
  if (auto failed = must({0x07, 0x2E, 0x02, 0xF0, 0x00}, {0x07, 0xE2, 0xF0, 0x01})) return *failed;
  qcc.Configure(5000);
  uint32_t carried = 0;

  for (size_t i = 0; i < dfu->partitions.size(); ++i) {
    const qccdfu::PartitionData& part = dfu->partitions[i];
    std::array<uint8_t, 4> first{};
    std::copy_n(part.data.begin(), std::min<size_t>(4, part.data.size()), first.begin());
    const bool queried = qcc.Query({0x07, 0x2E, 0x08, 0xF1, static_cast<uint8_t>(part.partition >> 8),
                                    static_cast<uint8_t>(part.partition), first[0], first[1], first[2], first[3]});
    if (!queried || !qcc.Answered({0x07, 0xE2, 0xF1, 0x01})) {
      if (qcc.Byte(3) == 0) return kKVEEntryFailed;
      if (!queried && i + 1 == dfu->partitions.size()) return kKVEEntryFailed;
      continue;  // the chip skips this partition
    }
    if (part.data.size() > 4) qcc.SendPieces(0xF2, std::span<const uint8_t>(part.data).subspan(4), count);
    if (!qcc.Query({0x07, 0x2E, 0x02, 0xF3})) return kKVEEntryFailed;
    if (!qcc.Answered({0x07, 0xE2, 0xF3, 0x01})) break;
  }

  const auto footerLength = static_cast<uint32_t>(dfu->footer.size());
  const bool footerQueried =
      qcc.Query({0x07, 0x2E, 0x06, 0xF8, static_cast<uint8_t>(footerLength >> 24), static_cast<uint8_t>(footerLength >> 16),
                 static_cast<uint8_t>(footerLength >> 8), static_cast<uint8_t>(footerLength)});
  if (footerQueried && qcc.Answered({0x07, 0xE2, 0xF8, 0x01})) {
    qcc.SendPieces(0xF9, dfu->footer, count);
    // The list names each partition by its low byte; a data report holds at most 244 of them.
    std::vector<uint8_t> list;
    for (const auto& p : dfu->partitions) {
      if (list.size() == kOstlerQccMaxPieceBytes) break;
      list.push_back(static_cast<uint8_t>(p.partition));
    }
    if (!qcc.WriteData(0xFA, list)) {
      carried = kKVEEntryFailed;
    } else {
      const bool read = qcc.ReadAnswer();
      if (qcc.Answered({0x07, 0xE2, 0xFA, 0x01})) carried = 0;
      else if (qcc.Byte(3) == 0 || qcc.Byte(3) == 2) carried = kKVEEntryFailed;
      else carried = read ? 0 : kKVEEntryFailed;
    }
  } else {
    carried = !footerQueried || qcc.Byte(3) == 0 ? kKVEEntryFailed : 0;
  }

  qcc.Configure(30000);
  if (auto failed = must({0x07, 0x2E, 0x02, 0xF4}, {0x07, 0xE2, 0xF4, 0x01})) return *failed;
  qcc.Configure(5000);
  if (auto failed = must({0x07, 0x2E, 0x02, 0xF5}, {0x07, 0xE2, 0xF5, 0x01})) return *failed;

  GetClock().SleepMs(kQccBeforePollMs);
  auto busy = [&] { return qcc.Answered({0x07, 0xC2, 0xE4, 0x03, 0xF0}); };
  bool polled = qcc.Query({0x07, 0x2C, 0xE4, 0x02, 0x00, 0x00});
  for (uint32_t further = 0; polled && busy() && further < kOstlerQccMaxBusyPolls; ++further) {
    GetClock().SleepMs(kQccPollPauseMs);
    polled = qcc.Query({0x07, 0x2C, 0xE4, 0x02, 0x00});
  }
  if (qcc.Byte(4) == 0xF0) return kKVEEntryFailed;

  if (auto failed = must({0x07, 0x02, 0x01}, {0x07, 0xE2, 0xE5, 0x03, 0xF0})) return *failed;
  if (auto failed = must({0x07, 0x2E, 0x02, 0xF6}, {0x07, 0xE2, 0xF6, 0x01})) return *failed;
  if (auto failed = must({0x07, 0x2E, 0x02, 0xF7}, {0x07, 0xE2, 0xF7, 0x01})) return *failed;
  if (!qcc.Close()) return kKVEEntryFailed;
  return carried;
}

}  // namespace devicelib
