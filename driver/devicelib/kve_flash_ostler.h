// The wireless base station and headset set: the base's and the receiving side's
// microcontrollers (Intel HEX images sent in CRC-32-checked pieces after a bootloader entry), the
// audio DSP behind the base's microcontroller (a raw image in 512-byte blocks) and the headset's
// QCC chip (a QCC DFU file over a command protocol of 64-byte reports). The procedures are
// members of KVECmdLibBase (kve_cmd_lib.h) and run on the caller's thread inside the firmware
// frame; this header holds what they share with their tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace devicelib {

// Codes of the wireless-base procedures beyond kve_cmd_lib.h's.
inline constexpr uint32_t kOstlerBlockFailed = 0xCA11FA11;  // a DSP block or its answer failed

inline constexpr uint32_t kOstlerMaxPieceBytes = 1012;  // microcontroller piece
inline constexpr uint32_t kOstlerDspBlockBytes = 512;
inline constexpr uint32_t kOstlerDspBaseAddress = 0x70000000;
inline constexpr uint32_t kOstlerQccMaxPieceBytes = 244;
inline constexpr uint32_t kOstlerQccMaxBusyPolls = 15;  // further status polls while the chip is busy

// A microcontroller image: start address -> bytes, in ascending address order.
using OstlerSegments = std::map<uint32_t, std::vector<uint8_t>>;

// Builds the segments from an Intel HEX file's record texts in file order: extended segment
// (x 16) and extended linear (x 65536) records set the base, a data record at the end of the
// data added last extends that segment, any other starts one (replacing a segment of that
// address). Fails when a record does not decode.
base::Result<OstlerSegments> BuildOstlerSegments(const std::vector<std::string>& records);

}  // namespace devicelib
