// Fuzz target: the lighting frame stream's decoder. The first byte picks how the rest is read:
// by a fresh decoder, by one that already holds the descriptions of a sample batch, or after
// that sample's own messages in the same body. A body that decodes is encoded again and must
// decode to the same batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "shared/framestream/framestream.h"

namespace {

struct Collect final : framestream::Writer {
  base::Result<size_t> Write(std::span<const uint8_t> message) override {
    bytes.insert(bytes.end(), message.begin(), message.end());
    return message.size();
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Encoded(const module_ipc::GlimSyncOutputBuffers& batch) {
  Collect out;
  framestream::Encoder encoder(out);
  if (!encoder.Encode(batch)) std::abort();
  return out.bytes;
}

module_ipc::GlimSyncOutputBuffers Sample() {
  module_ipc::GlimSyncOutputBuffers batch;
  module_ipc::DeviceIdAndWriteBuffer device;
  device.DeviceId = 7;
  device.WriteBuffers.WriteBuffers.push_back({3, std::vector<uint8_t>{0x22, 0x28, 0xff}});
  device.WriteBuffers.WriteBuffers.push_back({1, {}});
  device.WriteBuffers.NoPreempt = true;
  batch.Buffers.push_back(device);
  batch.Buffers.push_back({-2, {}, true});
  return batch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  framestream::Decoder decoder;
  module_ipc::GlimSyncOutputBuffers out;
  switch (data[0] % 3) {
    case 1: {
      const auto sample = Encoded(Sample());
      if (!decoder.Decode(sample, out) || out != Sample()) std::abort();
      break;
    }
    case 2: {
      auto joined = Encoded(Sample());
      joined.insert(joined.end(), body.begin(), body.end());
      body = std::move(joined);
      break;
    }
    default:
      break;
  }
  if (!decoder.Decode(body, out)) return 0;
  framestream::Decoder again;
  module_ipc::GlimSyncOutputBuffers back;
  if (!again.Decode(Encoded(out), back) || back != out) std::abort();
  return 0;
}
