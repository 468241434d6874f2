// QCC DFU upgrade files: a sequence of sections, each an 8-byte ASCII tag, a big-endian u32
// body length and the body. A header section ("APPUHDR5") gives the variant (the first 8 bytes
// of its body), a partition section ("PARTDATA") one partition, a footer section ("APPUPFTR") the
// footer; a later header or footer replaces an earlier one. A section with another tag is
// stepped over by its 12-byte head only, so the walk goes on inside its body.
//
// The walk ends early, keeping what it read, at a section head or body that runs past the end of
// the file or at a partition body shorter than its 4-byte head. A file without any whole
// partition is absent. The variant of a file without a header is all zeros.
//
// No state, no locks: callers run it on their own thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace devicelib::qccdfu {

inline constexpr std::string_view APP_HEADER = "APPUHDR5";
inline constexpr std::string_view PART_DATA = "PARTDATA";
inline constexpr std::string_view APPUP_FTR = "APPUPFTR";

struct PartitionData {
  uint16_t prefix = 0;     // body bytes 0-1, big-endian
  uint16_t partition = 0;  // body bytes 2-3, big-endian: the partition number
  std::vector<uint8_t> data;  // the body after its first four bytes
};

struct DfuFile {
  std::array<uint8_t, 8> variant{};
  std::vector<PartitionData> partitions;  // in file order
  std::vector<uint8_t> footer;
};

// Reads the file at `path`; absent when it cannot be opened or read or holds no partition.
std::optional<DfuFile> parse_dfu_file(const char* path);

}  // namespace devicelib::qccdfu
