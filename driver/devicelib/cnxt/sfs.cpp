// SFS images: block reads, the image walk, the combined header and the upgrade plan; and the
// CX20805's SFS file table over its SPI flash.
#include "driver/devicelib/cnxt/sfs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/devicelib/cnxt/cx20805.h"
#include "driver/devicelib/cnxt/cx_audio_hid.h"
#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/fw_files/s37.h"

namespace devicelib {

namespace {

constexpr uint32_t kSfsAbsent = 0xFFFFFFFF;

uint16_t SfsU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t SfsU32(const uint8_t* p) { return LoadU32(p); }
void SfsPut16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool SfsFirstFormPresent(const uint8_t* h) { return SfsU32(h + 28) != kSfsAbsent && SfsU32(h + 32) != kSfsAbsent; }
bool SfsSecondFormPresent(const uint8_t* h) { return SfsU32(h + 16) != kSfsAbsent && SfsU32(h + 20) != kSfsAbsent; }

struct SfsFileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

// The positions of a bank, in the record's order.
sfs_position_s* SfsPositions(sfs_bank_s& b) { return &b.l3; }
constexpr int kSfsPositionCount = 8;

}  // namespace

bool SfsIsHeader(const uint8_t* block) { return block && std::memcmp(block, "SFSE", 4) == 0; }

uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, uint32_t bufferLength) {
  if (!file || !buffer || block >= kSfsMaxBlocks || bufferLength < kSfsBlockBytes) return kCxNoCapeCommand;
  if (std::fseek(file, static_cast<long>(block) * kSfsBlockBytes, SEEK_SET) != 0) return kCxFileReadFailed;
  if (std::fread(buffer, 1, kSfsBlockBytes, file) != kSfsBlockBytes) return kCxFileReadFailed;
  return kCxOk;
}

uint32_t GenerateCombinedSfsInfo(const uint8_t* header, sfs_header_combined_s* out) {
  if (!header || !out) return kCxNoCapeCommand;
  if (!SfsIsHeader(header)) return kSfsBadImage;
  *out = {};
  if (SfsFirstFormPresent(header)) {
    out->size = SfsU32(header + 28);
    out->firstForm = 1;
    for (int i = 0; i < 8; ++i) out->blocks[i] = SfsU16(header + 12 + 2 * i);
    return kCxOk;
  }
  if (SfsSecondFormPresent(header)) {
    out->size = SfsU32(header + 16);
    out->secondForm = 1;
    out->blocks[0] = SfsU16(header + 12);
    out->blocks[1] = SfsU16(header + 10);
    out->blocks[2] = SfsU16(header + 24);
    out->blocks[3] = SfsU16(header + 26);
    return kCxOk;
  }
  return kSfsBadImage;
}

void MarkBlocksAsValid(uint32_t* table, uint32_t first, uint32_t last) {
  if (!table || first > last || first >= kSfsMaxBlocks) return;
  last = std::min(last, kSfsMaxBlocks - 1);
  for (uint32_t b = first; b <= last; ++b) table[b] |= 1;
}

bool IsPadding(const uint8_t* buffer, uint32_t from, uint32_t to) {
  if (!buffer) return false;
  for (uint32_t i = from; i < to; ++i)
    if (buffer[i] != 0xFF) return false;
  return true;
}

namespace {

// The block walk from block 2 (step 5 of reading an image). Reads stay inside the file: the walk
// ends at its last block, and a length of 0 still moves on by one block.
void SfsWalkBlocks(std::FILE* file, uint32_t fileBlocks, uint8_t* buffer, std::vector<uint32_t>& valid,
                   sfs_info_s& info) {
  const bool banked = info.sizeValue >= kSfsBankedSize;
  const bool exact = info.flags & kSfsLayoutExact;
  const uint8_t* h0 = info.bank[0].header;
  uint32_t bank = 0;
  const uint32_t end = std::min(fileBlocks, kSfsMaxBlocks);
  for (uint32_t block = 2; fileBlocks >= 3 && block < end;) {
    if (ReadImageFileBlock(file, block, buffer, kSfsBlockBytes) != kCxOk) break;
    const bool tagged = std::memcmp(buffer, "SFS", 3) == 0;
    const uint8_t letter = tagged ? buffer[3] : 0;
    const uint32_t length16 = SfsU16(buffer + 4);
    sfs_bank_s& b = info.bank[bank];
    auto record = [&](sfs_position_s& p, uint32_t length) {
      p.block = static_cast<uint16_t>(block);
      p.length = static_cast<uint16_t>(length);
    };
    uint64_t skip = 1;
    switch (letter) {
      case 0x40: case 'A': case 'E': case 'G': case 'N': skip = length16; break;
      case 'B': case 'C': case 'D': case 'I': break;
      case 'F': {
        const sfs_bank_s& kBank = info.bank[exact && info.headerCount == 2 ? 1 : 0];
        if (banked && kBank.k.block != 0) {
          if (info.extraFCount == 0) info.extraFFirst = static_cast<uint16_t>(block);
          info.extraFLength = static_cast<uint16_t>(info.extraFLength + length16);
          ++info.extraFCount;
        } else {
          ++b.fCount;
        }
        skip = length16;
        break;
      }
      case 'H': case 'J': {
        const uint32_t length32 = SfsU32(buffer + 4);
        record(letter == 'H' ? b.h : b.j, length32);
        skip = length32;
        break;
      }
      case 'K':
        record(b.k, length16);
        skip = info.flags & kSfsLayoutBankedUneven ? 1 : length16;
        bank = 1;
        break;
      case 'L':
        if (info.flags & kSfsSecondForm) {
          if (block == SfsU16(h0 + 26)) record(b.l2, length16);
          else if (block == SfsU16(h0 + 24)) record(b.l1, length16);
          else record(b.l3, length16);
        } else if (info.flags & kSfsFirstForm) {
          if (block == SfsU16(h0 + 18)) record(b.l2, length16);
          else if (block == SfsU16(h0 + 16)) record(b.l1, length16);
        }
        skip = length16;
        break;
      case 'M':
        record(b.m, length16);
        b.fCount = 0;
        MarkBlocksAsValid(valid.data(), block, block);
        break;
      case 'O':
        record(b.o, 1);
        if (bank == 1) record(info.bank[0].o, 1);
        MarkBlocksAsValid(valid.data(), block, block);
        break;
      default: break;
    }
    block = static_cast<uint32_t>(std::min<uint64_t>(block + std::max<uint64_t>(skip, 1), end));
  }
}

}  // namespace

uint32_t HandleImageFile(const wchar_t* path, sfs_info_s* out) {
  sfs_info_s info{};
  auto answer = [&](uint32_t code) {
    if (out) *out = info;
    return code;
  };
  const uint32_t size = path ? CxUtilsFileSize(path) : 0;
  if (size == 0 || size % kSfsBlockBytes != 0) return answer(kCxImageTooBig);
  std::string name;
  if (!S37PathToUtf8(path, &name)) return answer(kCxFileOpenFailed);
  std::unique_ptr<std::FILE, SfsFileCloser> file(std::fopen(name.c_str(), "rbe"));
  if (!file) return answer(kCxFileOpenFailed);
  std::vector<uint8_t> buffer(kSfsBlockBytes);
  std::vector<uint32_t> valid(kSfsMaxBlocks, 0);
  const uint32_t fileBlocks = size / kSfsBlockBytes;

  bool header[2] = {false, false};
  for (uint32_t i = 0; i < 2; ++i) {
    if (uint32_t r = ReadImageFileBlock(file.get(), i, buffer.data(), kSfsBlockBytes)) return answer(r);
    if (!SfsIsHeader(buffer.data())) continue;
    std::memcpy(info.bank[i].header, buffer.data(), sizeof info.bank[i].header);
    header[i] = true;
    ++info.headerCount;
    MarkBlocksAsValid(valid.data(), i, i);
  }
  if (!header[0]) return answer(kSfsBadImage);
  const uint8_t* h0 = info.bank[0].header;
  if (GenerateCombinedSfsInfo(h0, &info.combined) != kCxOk) return answer(kSfsBadImage);
  info.flags |= info.combined.firstForm ? kSfsFirstForm : kSfsSecondForm;
  info.sizeValue = info.combined.size;
  info.declaredCount = SfsU16(h0 + 6);

  const bool banked = info.sizeValue >= kSfsBankedSize;
  if (info.declaredCount == fileBlocks) info.flags |= kSfsLayoutExact;
  else info.flags |= banked ? kSfsLayoutBankedUneven : kSfsLayoutSmallUneven;
  if (banked) {
    const uint32_t first = SfsU16(h0 + 44), last = SfsU16(h0 + 46);
    info.blocksPerBank = static_cast<uint16_t>(last >= first ? (last - first + 1) / info.headerCount : 0);
    info.bankCount = info.headerCount;
  } else {
    info.blocksPerBank = info.declaredCount;
    info.bankCount = 0;
  }

  SfsWalkBlocks(file.get(), fileBlocks, buffer.data(), valid, info);
  if (std::fclose(file.release()) != 0) return answer(kCxFileCloseFailed);

  if (info.headerCount == 2 && !(info.flags & kSfsLayoutExact)) {
    sfs_position_s* from = SfsPositions(info.bank[0]);
    sfs_position_s* to = SfsPositions(info.bank[1]);
    for (int i = 0; i < kSfsPositionCount; ++i) {
      // Only positions the walk found: an unset one stays unset in bank 1 too.
      to[i] = from[i];
      if (from[i].block != 0) to[i].block = static_cast<uint16_t>(from[i].block + info.blocksPerBank);
    }
    info.bank[1].fCount = info.bank[0].fCount;
  }
  return answer(kCxOk);
}

uint32_t GenerateUpgradeInfo(uint32_t flags, const sfs_info_s* image, const sfs_flash_info_s* flash,
                             sfs_upgrade_info_s* plan) {
  if (!image || !flash) return kSfsBadPlan;
  const uint32_t imageKind = image->sizeValue < kSfsBankedSize ? 0 : image->headerCount;
  const uint32_t flashKind = flash->sizeValue < kSfsBankedSize ? 0 : flash->bankCount;
  if (imageKind > 2 || flashKind > 2) return kSfsBadPlan;
  uint32_t caseNumber = 3 * flashKind + imageKind + 1;
  if (caseNumber == 9 && image->blocksPerBank != flash->blocksPerBank) caseNumber = 10;
  if (!plan) return kCxOk;

  const bool w = flags & kSfsWrite, v = flags & kSfsVerify;
  const uint32_t K = image->bank[0].k.block, M = image->bank[0].m.block, O = image->bank[0].o.block;
  const uint32_t M1 = image->bank[1].m.block;
  const uint32_t n = K - M + 1;
  const uint32_t P = uint32_t{image->blocksPerBank} * image->headerCount + image->extraFLength + 2;

  struct Step {
    bool write;
    uint32_t code;
  };
  struct Range {
    uint32_t source, count;
    bool first, second;
    uint32_t firstAt, secondAt;
  };
  std::vector<Step> steps;
  std::vector<Range> ranges;
  uint32_t total = 0;
  auto to1 = [](uint32_t s, uint32_t c, uint32_t d) { return Range{s, c, true, false, d, 0}; };
  auto to2 = [](uint32_t s, uint32_t c, uint32_t d) { return Range{s, c, false, true, 0, d}; };
  const std::vector<Step> updateSecond = {{true, kSfsRetire1}, {true, kSfsWriteSecond}, {false, kSfsVerifySecond},
                                          {true, kSfsHeader1}};
  const std::vector<Step> updateFirst = {{true, kSfsRetire0}, {true, kSfsWriteFirst}, {false, kSfsVerifyFirst},
                                         {true, kSfsHeader0}};
  switch (caseNumber) {
    case 1: case 4: case 7:
      steps = {{true, kSfsRetire0}, {true, kSfsWriteFirstToo}, {false, kSfsVerifyFirstToo}, {true, kSfsHeader0}};
      ranges = {to1(0, O + 1, 0)};
      total = O + 1;
      break;
    case 2: case 5: case 8:
      steps = updateFirst;
      ranges = {to1(0, K + 1, 0), to1(O, 1, P)};
      total = K + 2;
      break;
    case 3: case 6: case 10:
      steps = updateSecond;
      steps.insert(steps.end(), updateFirst.begin(), updateFirst.end());
      ranges = {to2(1, 1, 1), to2(M, n, M1), to1(0, 1, 0), to1(M, n, M), to1(O, 1, P)};
      total = 2 * n + 3;
      break;
    case 9:
      if ((w && flash->activeBank == 0) || (!w && v && flash->activeBank == 1)) {
        steps = updateSecond;
        steps.push_back({true, kSfsRetire0});
        ranges = {to2(1, 1, 1), to2(M, n, M1)};
        total = n + 1;
      } else if ((w && flash->activeBank == 1) || (!w && v && flash->activeBank == 0)) {
        steps = updateFirst;
        steps.push_back({true, kSfsRetire1});
        ranges = {to1(0, 1, 0), to1(M, n, M)};
        total = n + 1;
      }
      break;
    default: break;
  }
  if (plan->rangeCount > kSfsMaxRanges || plan->rangeCount + ranges.size() > kSfsMaxRanges) return kSfsBadPlan;

  plan->caseNumber = caseNumber;
  plan->stepCount = static_cast<uint32_t>(steps.size());
  std::fill(std::begin(plan->steps), std::end(plan->steps), 0u);
  for (size_t i = 0; i < steps.size(); ++i) plan->steps[i] = (steps[i].write ? w : v) ? steps[i].code : 0;
  for (const Range& r : ranges) {
    sfs_range_s& out = plan->ranges[plan->rangeCount++];
    out.source = static_cast<uint16_t>(r.source);
    out.sourceCount = static_cast<uint16_t>(r.count);
    out.first = static_cast<uint16_t>(r.firstAt);
    out.firstCount = static_cast<uint16_t>(r.first ? r.count : 0);
    out.second = static_cast<uint16_t>(r.secondAt);
    out.secondCount = static_cast<uint16_t>(r.second ? r.count : 0);
  }
  plan->flags = caseNumber == 9 ? 1 : 0;
  plan->total = static_cast<uint16_t>(w && v ? 2 * total : total);
  return kCxOk;
}

}  // namespace devicelib

// ---- the CX20805's SFS file table ----
//
// A file is a region of the flash: a head block ("SFSN", its size in blocks, 0, the file id) and
// the blocks after it. Writes go to the blocks after the head, from the file's write offset on,
// and never beyond the region.

namespace devicelib {

namespace {

constexpr uint32_t kSfsOpenFiles = 8;

struct SfsOpenFile {
  uint32_t fileId = 0;
  bool inUse = false;
  uint32_t writeOffset = 0;
  uint32_t remaining = 0;
  uint32_t head = 0;
  uint32_t size = 0;
  bool hasPrevious = false;
  uint32_t previousBlock = 0;
  uint32_t previousLength = 0;
};

// The process's open files. The lock guards the table only; flash traffic runs outside it.
std::mutex sfsTableMutex;
SfsOpenFile sfsTable[kSfsOpenFiles];

// The first 12 bytes of a block: tag, length, a u16, the file id.
struct SfsBlockHead {
  bool tagged;
  uint8_t letter;
  uint32_t length;
  uint32_t fileId;
};

// How far the walk moves past a block of this letter that it does not stop at.
uint32_t SfsSkip(const SfsBlockHead& h) {
  if (!h.tagged) return 1;
  switch (h.letter) {
    case 0x40: case 'A': case 'E': case 'F': case 'G': case 'H': case 'J': case 'L': case 'N':
      return std::max<uint32_t>(h.length, 1);
    default: return 1;
  }
}

bool SfsEntryValid(uint32_t index) {
  std::lock_guard lock(sfsTableMutex);
  return index < kSfsOpenFiles && sfsTable[index].inUse;
}

}  // namespace

uint32_t CxAudioHidDev20805::SfsBankStart(uint32_t flags, bool create, uint32_t* start, uint32_t* limit) {
  sfs_flash_info_s info{};
  if (uint32_t r = SpimemInfo(&info)) return r;
  *start = flags & 1 ? info.firstBlock : info.secondFirstBlock;
  if (*start == 0xFFFF && (create || flags & 2)) return kSfsBadBank;
  *limit = info.declaredCount;
  if (eepromSize_ != kCxUnknown) *limit = std::min(*limit, eepromSize_ / kSfsBlockBytes);
  return kCxOk;
}

uint32_t CxAudioHidDev20805::SfsWriteMarker(uint32_t block, const char* tag, uint32_t length, uint32_t fileId) {
  std::vector<uint8_t> data(kSfsBlockBytes, 0xFF);
  std::memcpy(data.data(), tag, 4);
  SfsPut16(data.data() + 4, length);
  SfsPut16(data.data() + 6, 0);
  StoreU32(data.data() + 8, fileId);
  return SpimemWriteBlock(block, data.data(), kSfsBlockBytes, nullptr);
}

namespace {

uint32_t SfsReadHead(ICxAudioHidDevSpimem& flash, uint32_t block, SfsBlockHead& out) {
  uint8_t h[12] = {};
  if (uint32_t r = flash.SpimemRead(block * kSfsBlockBytes, sizeof h, h, sizeof h, nullptr)) return r;
  out.tagged = std::memcmp(h, "SFS", 3) == 0;
  out.letter = h[3];
  out.length = (h[3] == 'H' || h[3] == 'J') ? SfsU32(h + 4) : SfsU16(h + 4);
  out.fileId = SfsU32(h + 8);
  return kCxOk;
}

// The argument checks shared by Create and Open, in their order.
uint32_t SfsCheckOpenArguments(uint32_t flags, uint32_t fileId) {
  const uint32_t bank = flags & 3;
  if (bank == 0 || bank == 3) return kSfsBadBank;
  if (fileId == 0) return kSfsZeroFileId;
  return kCxOk;
}

uint32_t SfsCheckTable(uint32_t fileId) {
  std::lock_guard lock(sfsTableMutex);
  bool free = false;
  for (const SfsOpenFile& f : sfsTable) {
    if (f.inUse && f.fileId == fileId) return kSfsAlreadyOpen;
    free = free || !f.inUse;
  }
  return free ? kCxOk : kSfsTableFull;
}

// A free entry receives the file; kSfsTableFull when none is left.
uint32_t SfsTakeEntry(const SfsOpenFile& file, uint32_t* index) {
  std::lock_guard lock(sfsTableMutex);
  for (uint32_t i = 0; i < kSfsOpenFiles; ++i) {
    if (sfsTable[i].inUse) continue;
    sfsTable[i] = file;
    sfsTable[i].inUse = true;
    *index = i;
    return kCxOk;
  }
  return kSfsTableFull;
}

}  // namespace

uint32_t CxAudioHidDev20805::SfsFileCreate(uint32_t flags, uint32_t fileId, uint32_t blocks, uint32_t* index) {
  if (!flashAvailable_) return kCxBadArgument;
  if (uint32_t r = SfsCheckOpenArguments(flags, fileId)) return r;
  if (blocks == 0) return kSfsZeroSize;
  if (!index) return kSfsBadIndex;
  if (uint32_t r = SfsCheckTable(fileId)) return r;
  uint32_t start = 0, limit = 0;
  if (uint32_t r = SfsBankStart(flags, true, &start, &limit)) return r;

  SfsOpenFile file;
  file.fileId = fileId;
  file.size = blocks;
  bool noted = false;
  uint32_t notedLength = 0;
  uint32_t marker = 0, markerLength = 0;
  const char* markerTag = nullptr;
  for (uint32_t b = start; b < limit && !markerTag;) {
    SfsBlockHead h{};
    if (uint32_t r = SfsReadHead(*this, b, h)) return r;
    if (h.tagged && (h.letter == 'K' || h.letter == 'O')) {
      // A free region seen before the end marker is only noted: nothing is placed in it.
      if (noted) return kSfsNoRoom;
      if (h.letter == 'K') {
        if (h.length <= blocks) return kSfsNoRoom;
        markerTag = "SFSK";
        markerLength = h.length - blocks;
      } else {
        if (uint64_t{b} + blocks >= limit) return kSfsNoRoom;
        markerTag = "SFSO";
        markerLength = 1;
      }
      file.head = b;
      marker = b + blocks;
      break;
    }
    if (h.tagged && (h.letter == 0x40 || h.letter == 'N') && h.length >= blocks) {
      if (!noted || (notedLength > blocks && h.length == blocks)) notedLength = h.length;
      noted = true;
    }
    if (h.tagged && h.letter == 'F' && h.fileId == fileId) {
      file.hasPrevious = true;
      file.previousBlock = b;
      file.previousLength = h.length;
    }
    b += SfsSkip(h);
  }
  if (!markerTag) return kSfsNoRoom;

  uint32_t r = SpimemProtect(0);
  if (!r) r = SfsWriteMarker(marker, markerTag, markerLength, 0);
  if (!r) r = SfsWriteMarker(file.head, "SFSN", blocks, fileId);
  if (!r) {
    file.remaining = (blocks - 1) * kSfsBlockBytes;
    r = SfsTakeEntry(file, index);
  }
  const uint32_t p = SpimemProtect(1);
  return r ? r : p;
}

uint32_t CxAudioHidDev20805::SfsFileOpen(uint32_t flags, uint32_t fileId, uint32_t* index) {
  if (!flashAvailable_) return kSfsOpenFailed;
  if (SfsCheckOpenArguments(flags, fileId) || !index || SfsCheckTable(fileId)) return kSfsOpenFailed;
  uint32_t start = 0, limit = 0;
  if (SfsBankStart(flags, false, &start, &limit)) return kSfsOpenFailed;
  for (uint32_t b = start; b < limit;) {
    SfsBlockHead h{};
    if (SfsReadHead(*this, b, h)) return kSfsOpenFailed;
    if (h.tagged && (h.letter == 'K' || h.letter == 'O')) return kSfsOpenFailed;
    if (h.tagged && h.letter == 'F') {
      if (h.fileId != fileId) return kSfsOpenFailed;
      SfsOpenFile file;
      file.fileId = fileId;
      file.head = b;
      file.size = h.length;
      file.remaining = h.length > 0 ? (h.length - 1) * kSfsBlockBytes : 0;
      return SfsTakeEntry(file, index) ? kSfsOpenFailed : kCxOk;
    }
    b += SfsSkip(h);
  }
  return kSfsOpenFailed;
}

uint32_t CxAudioHidDev20805::SfsFileWrite(uint32_t index, uint8_t* data, uint32_t length, uint32_t* written) {
  if (!flashAvailable_) return kCxBadArgument;
  if (!SfsEntryValid(index)) return kSfsBadIndex;
  if (!data) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  if (!written) return kCxNoCapeCommand;
  *written = 0;
  SfsOpenFile file;
  {
    std::lock_guard lock(sfsTableMutex);
    file = sfsTable[index];
  }
  const uint32_t n = std::min(length, file.remaining);
  std::vector<uint8_t> block(kSfsBlockBytes);
  uint32_t r = n ? SpimemProtect(0) : kCxOk;
  uint32_t done = 0;
  while (!r && done < n) {
    // Blocks after the head, inside the file's own region, rewritten whole.
    const uint32_t offset = file.writeOffset + done;
    const uint32_t target = file.head + 1 + offset / kSfsBlockBytes;
    const uint32_t at = offset % kSfsBlockBytes;
    const uint32_t part = std::min(n - done, kSfsBlockBytes - at);
    r = SpimemReadBlock(target, block.data(), kSfsBlockBytes, nullptr);
    if (r) break;
    std::memcpy(block.data() + at, data + done, part);
    r = SpimemWriteBlock(target, block.data(), kSfsBlockBytes, nullptr);
    if (!r) done += part;
  }
  if (n) {
    const uint32_t p = SpimemProtect(1);
    if (!r) r = p;
  }
  {
    std::lock_guard lock(sfsTableMutex);
    if (sfsTable[index].inUse) {
      sfsTable[index].writeOffset += done;
      sfsTable[index].remaining -= done;
    }
  }
  *written = done;
  return r;
}

uint32_t CxAudioHidDev20805::SfsFileRead(uint32_t index, uint8_t* buffer, uint32_t length, uint32_t* read) {
  if (!flashAvailable_) return kCxBadArgument;
  if (!SfsEntryValid(index)) return kSfsBadIndex;
  if (!buffer) return kCxNoBuffer;
  if (length == 0) return kCxZeroLength;
  if (!read) return kCxNoCapeCommand;
  *read = 0;
  return kCxOk;
}

uint32_t CxAudioHidDev20805::SfsFileClose(uint32_t index) {
  if (!flashAvailable_) return kCxBadArgument;
  if (!SfsEntryValid(index)) return kSfsBadIndex;
  SfsOpenFile file;
  {
    std::lock_guard lock(sfsTableMutex);
    file = sfsTable[index];
    sfsTable[index] = {};
  }
  if (!file.hasPrevious) return kCxOk;
  // The file's previous data block is retired: its tag becomes "SFS@".
  uint8_t tag[4] = {'S', 'F', 'S', 0x40};
  uint32_t r = SpimemProtect(0);
  if (!r) r = SpimemWrite(file.previousBlock * kSfsBlockBytes, 4, tag, 4, nullptr);
  const uint32_t p = SpimemProtect(1);
  return r ? r : p;
}

uint32_t CxAudioHidDev20805::SfsFileSeek(uint32_t, uint32_t) { return kCxNotSupported; }
uint32_t CxAudioHidDev20805::SfsFileDelete(uint32_t, uint32_t) { return kCxNotSupported; }
uint32_t CxAudioHidDev20805::SfsInfo(uint32_t) { return kCxNotSupported; }

}  // namespace devicelib
