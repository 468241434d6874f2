// Command chunks.
#include "shared/serializer/serializer.h"

namespace serializer {

// The id goes in the first four bytes, lowest byte first, then four zeros: 0x01020304 gives 04 03
// 02 01 00 00 00 00.
std::array<std::uint8_t, 8> ClearChunkBytes(std::uint32_t commandId) {
  return {static_cast<std::uint8_t>(commandId),
          static_cast<std::uint8_t>(commandId >> 8),
          static_cast<std::uint8_t>(commandId >> 16),
          static_cast<std::uint8_t>(commandId >> 24),
          0,
          0,
          0,
          0};
}

}  // namespace serializer
