// Encode and decode of one frame batch holding a 200-zone device, with the descriptions already
// sent and held (the steady state of the frame stream).
#include <benchmark/benchmark.h>

#include "shared/framestream/framestream.h"

namespace {

struct Loopback : framestream::Writer {
  framestream::Decoder decoder;
  module_ipc::GlimSyncOutputBuffers out;
  base::Result<size_t> Write(std::span<const uint8_t> m) override {
    (void)decoder.Decode(m, out);
    return m.size();
  }
};

void BM_EncodeDecode200Zones(benchmark::State& state) {
  module_ipc::MultiWriteBufferWithProtocol buffers;
  buffers.WriteBuffers.push_back({1, std::vector<uint8_t>(8 + 600, 0x5A)});
  buffers.WriteBuffers.push_back({2, std::vector<uint8_t>(64, 0x01)});
  framestream::BatchEntry entry{42, &buffers, false};
  Loopback sink;
  framestream::Encoder enc(sink);
  (void)enc.Encode(std::span<const framestream::BatchEntry>(&entry, 1));
  for (auto _ : state) {
    buffers.WriteBuffers[0].Buffer.Bytes->at(8) ^= 1;
    auto st = enc.Encode(std::span<const framestream::BatchEntry>(&entry, 1));
    benchmark::DoNotOptimize(st);
    benchmark::DoNotOptimize(sink.out.Buffers.size());
  }
}
BENCHMARK(BM_EncodeDecode200Zones);

}  // namespace

BENCHMARK_MAIN();
