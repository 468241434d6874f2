// RealDriver::Write against the bare export, with one chunk that the library answers without
// I/O (library type 0, command 4: a pause of 0 ms), debug-trace off. The difference is what the
// bridge adds per call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/device/driver/real_driver.h"
#include "driver/devicelib/kvedevice.h"

namespace {

const std::vector<std::uint8_t> kSleepZero = {4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};

void Start() {
  static const bool started = [] {
    ::setenv("KVE_HID_BACKEND", "sim", 1);
    return DeviceLib_Initialize() == 0;
  }();
  if (!started) std::abort();
}

void BM_BareExport(benchmark::State& state) {
  Start();
  std::vector<std::uint8_t> buffer = kSleepZero;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DeviceLib_Write(1, 0, buffer.data(), static_cast<std::uint32_t>(buffer.size())));
  }
}
BENCHMARK(BM_BareExport);

void BM_RealDriverWrite(benchmark::State& state) {
  Start();
  auto driver = core::device::driver::TheRealDriver();
  for (auto _ : state) benchmark::DoNotOptimize(driver->Write(1, 0, kSleepZero));
}
BENCHMARK(BM_RealDriverWrite);

}  // namespace

BENCHMARK_MAIN();
