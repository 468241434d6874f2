// One device's batch of protocol-tagged write buffers: what a device function hands back when it
// does not write itself (custom initialisation and zone writes of the lighting set-up), and what
// the lighting syncer and sequencer bindings send. In the interpreter the batch travels as a host
// object of type name `kMultiWriteBufferTag`.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace core::device::driver {

inline constexpr std::string_view kMultiWriteBufferTag = "MultiWriteBufferWithProtocol";

struct WriteBufferWithProtocol {
  std::uint32_t Protocol = 0;  // the device library's library type of the command
  std::vector<std::uint8_t> Buffer;
};

struct MultiWriteBufferWithProtocol {
  std::vector<WriteBufferWithProtocol> WriteBuffers;
  bool MixesReadAndWriteChunks = false;
  bool NoPreempt = false;
};

}  // namespace core::device::driver
