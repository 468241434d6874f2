// SFS flash images of the CX20805: 4096-byte blocks, one or two "SFSE" header blocks at the start
// and typed blocks tagged "SFS" plus a letter after them, possibly in two banks. This unit reads an
// image file (HandleImageFile), builds the combined header of a header block
// (GenerateCombinedSfsInfo) and plans an upgrade: which image blocks go to which flash blocks in
// which order (GenerateUpgradeInfo). The CX20805's flash patch (cx20805.cpp) carries the plan out.
//
// Integers in blocks are little-endian. Header block fields read here, by byte offset: 6 the
// declared block count (u16); 10 a block value of the second form (u16); 12-27 eight block values
// of the first form (u16 each; 16 and 18 also the two L places of the first form, 24 and 26 those
// of the second); 16 and 20 the second form's size value and a second word, 28 and 32 the first
// form's (u32; 0xFFFFFFFF is absent, and a form needs both); 44 and 46 the first and last block
// of the banked area (u16).
//
// No state, no locks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace devicelib {

inline constexpr uint32_t kSfsBlockBytes = 4096;
inline constexpr uint32_t kSfsMaxBlocks = 4096;  // block numbers 0-4095
inline constexpr uint32_t kSfsBankedSize = 0x30000;  // size values from here on are banked images
inline constexpr uint32_t kSfsMaxRanges = 16;

// Result codes of this unit (beside the family's).
inline constexpr uint32_t kSfsBadImage = 49;   // block 0 is no header, or it has neither form
inline constexpr uint32_t kSfsBadPlan = 50;    // a missing input, or a kind out of range
inline constexpr uint32_t kSfsHeaderWriteFailed = 51;
inline constexpr uint32_t kSfsOtherHeaderMissing = 52;
inline constexpr uint32_t kSfsHeaderCheckFailed = 53;
inline constexpr uint32_t kSfsNoFlashHeader = 54;
inline constexpr uint32_t kSfsBadBank = 55;
inline constexpr uint32_t kSfsZeroSize = 56;
inline constexpr uint32_t kSfsBadIndex = 57;
inline constexpr uint32_t kSfsZeroFileId = 58;
inline constexpr uint32_t kSfsAlreadyOpen = 59;
inline constexpr uint32_t kSfsOpenFailed = 60;
inline constexpr uint32_t kSfsNoRoom = 61;
inline constexpr uint32_t kSfsTableFull = 62;

struct sfs_header_combined_s {
  uint32_t size;        // the size value
  uint32_t secondForm;  // 1 for the second form
  uint32_t firstForm;   // 1 for the first form
  uint16_t blocks[8];
};

// One block position found by the walk: a block number and a length in blocks (0 0: not found).
struct sfs_position_s {
  uint16_t block;
  uint16_t length;
};

struct sfs_bank_s {
  uint8_t header[64];  // the first 64 bytes of the bank's header block
  sfs_position_s l3, j, h, l1, l2, m, k, o;
  uint32_t fCount;
};

// Flag bits of sfs_info_s.
inline constexpr uint8_t kSfsLayoutSmallUneven = 0x01;   // size value below 0x30000, counts differ
inline constexpr uint8_t kSfsLayoutBankedUneven = 0x02;  // banked, counts differ
inline constexpr uint8_t kSfsLayoutExact = 0x04;         // declared count = the file's block count
inline constexpr uint8_t kSfsSecondForm = 0x08;
inline constexpr uint8_t kSfsFirstForm = 0x10;

struct sfs_info_s {
  uint8_t flags;
  uint32_t sizeValue;
  uint32_t bankCount;    // 0 below 0x30000, else the header count
  uint32_t headerCount;  // "SFSE" blocks among blocks 0 and 1
  uint16_t blocksPerBank;
  uint16_t declaredCount;
  sfs_bank_s bank[2];
  sfs_header_combined_s combined;
  // F blocks met in a banked image while bank 0's K position is set.
  uint16_t extraFFirst;
  uint16_t extraFLength;
  uint32_t extraFCount;
};

// One range of a plan: source blocks and their two destinations (a count of 0: none).
struct sfs_range_s {
  uint16_t source, sourceCount;
  uint16_t first, firstCount;
  uint16_t second, secondCount;
};

// Step codes of a plan (0: a step whose flag was off).
enum : uint32_t {
  kSfsVerifyFirst = 0x100,   // verify ranges to their first destination
  kSfsVerifySecond = 0x110,  // ... to their second destination
  kSfsVerifyFirstToo = 0x120,
  kSfsWriteFirst = 0x200,
  kSfsWriteSecond = 0x210,
  kSfsWriteFirstToo = 0x220,
  kSfsHeader0 = 0x300,  // write image header 0 to flash block 0 and check its tag
  kSfsHeader1 = 0x310,
  kSfsRetire0 = 0x400,  // flash block 1 must be a header; write header 0 with its tag replaced
  kSfsRetire1 = 0x410,
};

struct sfs_upgrade_info_s {
  uint32_t caseNumber;  // 1-10
  uint32_t stepCount;
  uint32_t steps[8];
  uint32_t rangeCount;
  sfs_range_s ranges[kSfsMaxRanges];
  uint16_t total;  // blocks to transfer (doubled for write plus verify)
  uint8_t flags;   // bit 0: the plan switches banks
};

// The flash's own description (filled by the CX20805's SpimemInfo).
struct sfs_flash_info_s {
  uint32_t sizeValue;
  uint32_t bankCount;
  uint32_t headerCount;
  uint16_t blocksPerBank;
  uint16_t declaredCount;
  uint32_t activeBank;  // 0 when flash block 0 holds "SFSE", 1 when only block 1 does
  uint16_t firstBlock;
  uint16_t secondFirstBlock;  // 0xFFFF: the flash has no second bank of its own start
  uint16_t endBlock;
  uint16_t secondEndBlock;
  uint16_t lastBlock;
  uint16_t spareBlocks;
};

// Upgrade flags: bit 0 write, bit 1 verify.
inline constexpr uint32_t kSfsWrite = 1;
inline constexpr uint32_t kSfsVerify = 2;

// True when `block` begins with "SFSE".
bool SfsIsHeader(const uint8_t* block);

// 12: missing file or buffer, block above 4095, buffer below 4096 bytes; 27: not read whole.
uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, uint32_t bufferLength);
// 0; 31 size 0 or not whole blocks, 26 cannot open, 5 no memory, 12 or 27 a header block read, 49
// no header or no form, 29 cannot close. `info` (when given) is filled also on failure.
uint32_t HandleImageFile(const wchar_t* path, sfs_info_s* info);
// 12 missing argument, 49 not "SFSE" or neither form; else 0.
uint32_t GenerateCombinedSfsInfo(const uint8_t* header, sfs_header_combined_s* out);
// 50 missing input or kind above 2 (or a plan whose ranges would not fit); else 0. With no plan
// record the call only checks. Ranges are appended after those already in the plan.
uint32_t GenerateUpgradeInfo(uint32_t flags, const sfs_info_s* image, const sfs_flash_info_s* flash,
                             sfs_upgrade_info_s* plan);
// Sets bit 0 of the 4-byte entries first..last, never beyond entry 4095.
void MarkBlocksAsValid(uint32_t* table, uint32_t first, uint32_t last);
// True when the bytes from `from` up to (not including) `to` are all 0xFF.
bool IsPadding(const uint8_t* buffer, uint32_t from, uint32_t to);

}  // namespace devicelib
