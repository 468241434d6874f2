// The memory patcher of CxAudioHidDevice: an S37 file or text lines streamed record by record to
// write, verify or only check a chip's memory, the process-wide EEPROM shadow and ignore ranges,
// and the analysis that tells what a file is for and which bytes belong to the device alone.
//
// The shadow and the ranges are shared by every device object: they sit under one mutex, taken
// for each short access and never across device I/O. Patches themselves run one at a time (the
// firmware frame's lock), so the ranges a check leaves are the ones the following write uses.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "driver/devicelib/cnxt/cx_audio_hid_device.h"
#include "driver/devicelib/fw_files/s37.h"

namespace devicelib {

namespace {

constexpr uint32_t kCxShadowBytes = 8192;
constexpr uint32_t kCxMaxRanges = 10;
constexpr uint32_t kCxMaxMismatches = 60;
constexpr uint32_t kCxVerifyChunk = 255;

// Patch flags.
constexpr uint32_t kCxPatchWrite = 0x01;
constexpr uint32_t kCxPatchVerify = 0x02;
constexpr uint32_t kCxPatchReset = 0x08;
constexpr uint32_t kCxPatchAnalyse = 0x10;  // also resets; adds the derived ranges after a check
constexpr uint32_t kCxPatchHonourRanges = 0x20;

struct CxIgnoreRange {
  uint32_t reserved;
  uint32_t first;
  uint32_t last;
  uint32_t reserved2;
};

struct CxPatchShared {
  std::mutex m;
  std::array<uint8_t, kCxShadowBytes> shadow{};     // guarded by m
  std::array<CxIgnoreRange, kCxMaxRanges> ranges{};  // guarded by m
  uint32_t rangeCount = 0;                           // guarded by m
};

CxPatchShared& CxShared() {
  static CxPatchShared shared;
  return shared;
}

bool CxInRanges(const std::vector<CxIgnoreRange>& ranges, uint32_t address) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const CxIgnoreRange& r) { return r.first <= address && r.last >= address; });
}

bool CxOverlaps(const std::vector<CxIgnoreRange>& ranges, uint32_t first, uint32_t last) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const CxIgnoreRange& r) { return r.last >= first && last >= r.first; });
}

// The first three data bytes of a record (fewer when it is shorter).
struct CxRecordHead {
  size_t length = 0;
  uint8_t bytes[3] = {};
  bool IsCx() const { return length >= 2 && bytes[0] == 'C' && bytes[1] == 'X'; }
  uint8_t Third() const { return length >= 3 ? bytes[2] : 0; }
};

struct CxFamily {
  int32_t layoutKind, deviceKind;
  bool recognised;
};

// By the "CX" family digit '1'-'9' of a file's last records.
constexpr CxFamily kCxFamilies[9] = {{0, 0, false}, {1, 2, true}, {2, 3, true}, {1, 2, true}, {3, 4, true},
                                     {1, 2, true},  {4, 5, true}, {5, 6, true}, {6, 7, true}};

void CxAddFeedback(_MEMOP_FEEDBACK& sum, const _MEMOP_FEEDBACK& part) {
  sum.mismatches += part.mismatches;
  sum.mismatches2 += part.mismatches2;
  sum.verified |= part.verified;
  sum.lastCount = part.lastCount;
  sum.firstAddress = part.firstAddress;
  sum.lastAddress = part.lastAddress;
  std::memcpy(sum.data, part.data, sizeof sum.data);
  std::memcpy(sum.entries, part.entries, sizeof sum.entries);
}

}  // namespace

uint8_t CxEepromShadowByte(uint32_t address) {
  CxPatchShared& s = CxShared();
  std::lock_guard lock(s.m);
  return address < kCxShadowBytes ? s.shadow[address] : 0;
}

std::vector<std::pair<uint32_t, uint32_t>> CxIgnoreRanges() {
  CxPatchShared& s = CxShared();
  std::lock_guard lock(s.m);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < s.rangeCount; ++i) out.emplace_back(s.ranges[i].first, s.ranges[i].last);
  return out;
}

uint32_t CxAudioHidDevice::MemoryPatchCheckFile(const wchar_t* file, __S37_FILE* summary) {
  if (!summary) return kCxNoOutput;
  return MemoryPatch(CXHID_MEMTYPE_EEPROM, 0, file, nullptr, 0, summary);
}

uint32_t CxAudioHidDevice::MemoryPatch(uint32_t memoryType, uint32_t options, const wchar_t* file,
                                       const char* const* lines, uint32_t lineCount, void* feedback) {
  const bool writing = options & kCxPatchWrite;
  const bool verifying = options & kCxPatchVerify;
  const bool checking = !writing && !verifying;
  if (checking) options |= kCxPatchAnalyse;
  CxPatchShared& shared = CxShared();

  __S37_FILE summary{};
  summary.size = sizeof summary;
  summary.layoutKind = -1;
  summary.deviceKind = -1;
  _MEMOP_FEEDBACK running{};
  running.size = kCxFeedbackSize;
  running.operation = writing ? CXHID_OP_WRITE : CXHID_OP_READ;
  running.memoryType = memoryType;
  uint32_t mismatchCount = 0;  // entries in running.mismatchList
  uint32_t markers = 0;
  bool anyData = false;
  CxRecordHead last, previous;
  std::vector<CxIgnoreRange> ranges;

  auto opened = [&]() -> uint32_t {
    std::lock_guard lock(shared.m);
    if (options & (kCxPatchReset | kCxPatchAnalyse)) {
      shared.rangeCount = 0;
      shared.shadow.fill(0);
    }
    ranges.assign(shared.ranges.begin(), shared.ranges.begin() + shared.rangeCount);
    return kCxOk;
  };

  auto writeRecord = [&](uint32_t address, const std::vector<uint8_t>& data, bool overlaps) -> uint32_t {
    const uint32_t writeOptions = verifying ? kCxOptVerify : 0;
    _MEMOP_FEEDBACK record{};
    record.size = kCxFeedbackSize;
    uint32_t written = 0;
    auto one = [&](uint32_t at, const uint8_t* bytes, uint32_t n) -> uint32_t {
      _MEMOP_FEEDBACK part{};
      part.size = kCxFeedbackSize;
      const uint32_t r = MemoryWrite(memoryType, writeOptions, at, n, const_cast<uint8_t*>(bytes), n, &part);
      CxAddFeedback(record, part);
      if (r == kCxOk) written += n;
      if (r == kCxOk && verifying && part.mismatches) return kCxVerifyMismatch;
      return r;
    };
    uint32_t r = kCxOk;
    const auto n = static_cast<uint32_t>(data.size());
    if (overlaps) {
      for (uint32_t i = 0; i < n && r == kCxOk; ++i) {
        if (CxInRanges(ranges, address + i)) {
          ++running.skipped;
          ++running.skipped2;
          continue;
        }
        r = one(address + i, &data[i], 1);
      }
    } else if (n > 0) {
      r = one(address, data.data(), n);
    }
    running.done += written;
    CxAddFeedback(running, record);
    record.done = written;
    if (r == kCxOk && PatchProgress(running.done, &record)) r = kCxStopped;
    return r;
  };

  auto verifyRecord = [&](uint32_t address, const std::vector<uint8_t>& data) -> uint32_t {
    const auto n = std::min<uint32_t>(static_cast<uint32_t>(data.size()), kCxVerifyChunk);
    if (n == 0) return kCxOk;
    std::vector<uint8_t> device(n);
    if (uint32_t r = MemoryRead(memoryType, 0, address, n, device.data(), n, nullptr)) return r;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = address + i;
      const uint8_t want = data[i], got = device[i];
      if (i < 60) running.entries[i] = {want != got ? 1u : 0u, at, want, got, {}};
      if (want == got) {
        // A later record that the device now matches settles an earlier mismatch at its address.
        auto* list = running.mismatchList;
        for (uint32_t k = 0; k < mismatchCount;) {
          if (list[k].address == at && list[k].deviceByte == want) {
            std::copy(list + k + 1, list + mismatchCount, list + k);
            list[--mismatchCount] = {};
            --running.mismatches;
            --running.mismatches2;
          } else {
            ++k;
          }
        }
      } else if ((options & kCxPatchHonourRanges) && CxInRanges(ranges, at)) {
        ++running.skipped;
        ++running.skipped2;
      } else {
        if (mismatchCount < kCxMaxMismatches) running.mismatchList[mismatchCount++] = {at, want, got, {}};
        ++running.mismatches;
        ++running.mismatches2;
      }
    }
    running.verified = 1;
    running.done += n;
    if (PatchProgress(running.done, &running)) return kCxStopped;
    return kCxOk;
  };

  uint32_t result = ReadS37Records(file, lines, lineCount, opened, [&](bool isEnd, const S37Record& rec) -> uint32_t {
    if (isEnd) {
      ++summary.s7Records;
      return kCxOk;
    }
    const auto n = static_cast<uint32_t>(rec.data.size());
    ++summary.s3Records;
    summary.dataBytes += n;
    if (n > 0) {
      const uint32_t end = rec.address + n - 1;
      summary.highestAddress = anyData ? std::max(summary.highestAddress, end) : end;
      anyData = true;
    }
    {
      std::lock_guard lock(shared.m);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = rec.address + i;
        if (at < kCxShadowBytes) shared.shadow[at] = rec.data[i];
      }
    }
    if (memoryType == CXHID_MEMTYPE_EEPROM) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = rec.address + i;
        if (rec.data[i] == 0x4C && (at == 32 || (at & 0x1F) == 1)) ++markers;
      }
    }
    previous = last;
    last = {};
    last.length = n;
    std::copy_n(rec.data.begin(), std::min<uint32_t>(n, 3), last.bytes);
    const bool overlaps =
        (options & kCxPatchHonourRanges) && !ranges.empty() && n > 0 && CxOverlaps(ranges, rec.address, rec.address + n - 1);
    if (writing) return writeRecord(rec.address, rec.data, overlaps);
    if (verifying) return verifyRecord(rec.address, rec.data);
    return kCxOk;
  });
  if (result == kS37BadArguments) return kCxBadArgument;

  if (checking) {
    bool recognised = false;
    std::lock_guard lock(shared.m);
    const auto& sh = shared.shadow;
    if (std::memcmp(&sh[2], "(C) CONEXANT", 12) == 0 && sh[14] == 0) {
      summary.layoutKind = summary.deviceKind = 1;
      recognised = true;
      summary.customFormat = sh[42];
    } else if (sh[20] == 'P') {
      summary.layoutKind = 1;
      summary.deviceKind = 2;
      recognised = true;
    } else {
      summary.layoutKind = summary.deviceKind = 0;
      summary.customFormat = sh[41] == 's' ? sh[42] : 0;
    }
    uint8_t digit = 0;
    if (last.IsCx()) digit = last.Third();
    else if (previous.IsCx()) digit = previous.Third();
    if (digit >= '1' && digit <= '9') {
      const CxFamily& f = kCxFamilies[digit - '1'];
      summary.layoutKind = f.layoutKind;
      summary.deviceKind = f.deviceKind;
      recognised = f.recognised;
      summary.customFormat = sh[42];
    }
    if (summary.customFormat != 0) {
      summary.customTag = sh[41];
      summary.customWord = static_cast<uint16_t>(sh[44] | sh[45] << 8);
      summary.customLong = uint32_t{sh[46]} | uint32_t{sh[47]} << 8 | uint32_t{sh[48]} << 16 | uint32_t{sh[49]} << 24;
      summary.serialNumberPointer = static_cast<uint16_t>(sh[56] | sh[57] << 8);
      if (summary.serialNumberPointer >= 1 && summary.serialNumberPointer < kCxShadowBytes) {
        summary.serialNumberLength = sh[summary.serialNumberPointer];
      }
    }
    if ((options & kCxPatchAnalyse) && result == kCxOk) {
      auto add = [&](uint32_t first, uint32_t lastAddress) {
        if (shared.rangeCount >= kCxMaxRanges) return false;
        shared.ranges[shared.rangeCount++] = {0, first, lastAddress, 0};
        return true;
      };
      bool room = add(43, 43);
      if (room && summary.serialNumberPointer != 0) {
        room = add(56, 57) &&
               add(summary.serialNumberPointer, uint32_t{summary.serialNumberPointer} + summary.serialNumberLength - 1);
      }
      if (room) add(0, 2);
    }
    if (markers != 0 && !recognised) {
      summary.markerCount = markers;
      if (result == kCxOk) result = kCxMarkers;
    }
  } else if (verifying && !writing && result == kCxOk && running.mismatches != 0) {
    // A verification that found differences is a failure, not a pass with a list attached.
    result = kCxVerifyMismatch;
  }

  if (feedback) {
    uint32_t room = 0;
    std::memcpy(&room, feedback, sizeof room);
    if (checking) {
      std::memcpy(feedback, &summary, std::min<uint32_t>(room, sizeof summary));
    } else {
      running.total = summary.dataBytes;
      running.remaining = running.total >= running.done ? running.total - running.done : 0;
      std::memcpy(feedback, &running, std::min(room, kCxFeedbackSize));
    }
  }
  return result;
}

}  // namespace devicelib
