// Motorola S-record files of S3 and S7 records: checking them, and gathering their data into an
// in-memory image of address-contiguous blocks (HandleS37Records with kS37Gather).
//
// Record rules (ParseS37Line applies them to one line):
// - characters 0-1 the type, the first compared without regard to case: "S3" a data record with
//   a 32-bit address, "S7" an end record (not looked at further); any other line, a blank one
//   included, is malformed;
// - characters 2-3 the count of the bytes that follow (address, data, checksum), at least 5;
//   4-11 the address; then count - 5 data bytes; then the checksum: the low byte of the sum of
//   the count, the address bytes, the data bytes and the checksum is 0xFF;
// - then nothing, or exactly one CR or LF and nothing after it (so CR LF is malformed).
// Every field is read by GetHexNumber: digits 0-9 and letters A-F in either case.
//
// The image: a 262144-byte buffer from malloc, released by the caller with free. It begins with
// the first block; each block is a 16-byte head (a pointer to the next block's head, null in the
// last; the start address; the number of data bytes), the data, fill to the next multiple of 4
// and the end marker DE AD BE EF; the next block's head follows the marker. Blocks that would
// not fit the buffer with their heads, fill and markers fail with kS37NoMemory; nothing is
// written past the buffer.
//
// Limits: file names of 256 bytes or more in UTF-8 and lines handed over in memory of more than
// 524 characters are refused (kS37BadArguments); file lines are read at most 524 characters at a
// time, so a longer line is read in pieces (and its second piece is malformed).
//
// No state, no locks: callers run it on their own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devicelib {

// Result codes of HandleS37Records and ParseS37Line.
inline constexpr uint32_t kS37Ok = 0;
inline constexpr uint32_t kS37BadArguments = 11;
inline constexpr uint32_t kS37NoMemory = 17;
inline constexpr uint32_t kS37OpenFailed = 26;
inline constexpr uint32_t kS37ReadFailed = 27;
inline constexpr uint32_t kS37CloseFailed = 29;
inline constexpr uint32_t kS37BadRecord = 30;

// The one flag with a meaning here: gather the data into an image.
inline constexpr uint32_t kS37Gather = 0x40;

inline constexpr uint32_t kS37ImageCapacity = 262144;
inline constexpr uint32_t kS37MaxLineChars = 524;
inline constexpr uint32_t kS37MaxPathBytes = 256;  // a file name must be shorter
inline constexpr uint32_t kS37BlockHeadBytes = 16;
inline constexpr uint8_t kS37EndMarker[4] = {0xDE, 0xAD, 0xBE, 0xEF};

// The descriptor of a gathered image, its fields without gaps between them.
#pragma pack(push, 1)
struct S37Image {
  uint8_t* buffer;       // the image buffer; its first block's head
  uint8_t* end;          // just past the last end marker written (buffer when no block)
  uint32_t capacity;     // kS37ImageCapacity
  uint32_t nextAddress;  // the address after the last data byte gathered
  uint32_t blockCount;
  uint8_t* lastBlock;    // the last block's head; null when no block
};
#pragma pack(pop)
static_assert(sizeof(S37Image) == 3 * sizeof(void*) + 12);

// One block of a gathered image, as S37ImageBlocks reads it back.
struct S37Block {
  uint32_t address;
  std::span<const uint8_t> data;
};

// One S3 record's address and data.
struct S37Record {
  uint32_t address = 0;
  std::vector<uint8_t> data;
};

// The wide file name in UTF-8, or false when that has kS37MaxPathBytes bytes or more.
bool S37PathToUtf8(const wchar_t* path, std::string* out);

// 1 with the value when each of exactly `length` characters (at most 8) of `text` is a
// hexadecimal digit, 0 otherwise. Reads no further than the first character that is not one.
int GetHexNumber(const char* text, uint32_t length, uint32_t* value);

// Checks one line (its line end included, if any) by the record rules: kS37Ok with *isEnd set for
// an S7 line, kS37Ok with the record for an S3 line, kS37BadRecord otherwise.
uint32_t ParseS37Line(std::string_view line, bool* isEnd, S37Record* record);

// Checks every line of the file at `path` (a wide-character name), or when `path` is null of the
// `lineCount` NUL-terminated `lines`. With kS37Gather in `flags` and success, copies as much of
// the S37Image descriptor as `imageSize` bytes hold to `image` (when both are given), and the
// caller then owns the buffer; in every other case the buffer is freed. Codes: kS37Ok,
// kS37BadArguments (no input, no lines, a name or line over its limit), kS37NoMemory, and for the
// file kS37OpenFailed, kS37ReadFailed, kS37CloseFailed; kS37BadRecord for the first malformed
// line, which ends the reading.
uint32_t HandleS37Records(uint32_t flags, const wchar_t* path, const char* const* lines, uint32_t lineCount,
                          void* image, uint32_t imageSize);

// The one line source of the S37 readers: checks the arguments as HandleS37Records does
// (kS37BadArguments), opens the named file (kS37OpenFailed), then calls `onOpened` (when given;
// a non-zero answer ends the reading with it) and hands every record in order to `onRecord` (an
// S7 line with isEnd set, its record untouched) until it answers non-zero, a line is malformed
// (kS37BadRecord) or the lines end (kS37Ok, or kS37ReadFailed when the file could not be read).
// A file that does not close gives kS37CloseFailed whatever the result was.
using S37RecordFn = std::function<uint32_t(bool isEnd, const S37Record& record)>;
uint32_t ReadS37Records(const wchar_t* path, const char* const* lines, uint32_t lineCount,
                        const std::function<uint32_t()>& onOpened, const S37RecordFn& onRecord);

// The blocks of a gathered image in buffer order.
std::vector<S37Block> S37ImageBlocks(const S37Image& image);

}  // namespace devicelib
