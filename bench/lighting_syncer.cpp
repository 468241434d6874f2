// The lighting syncer: one Step painting 10 devices of 200 zones with randomised stops, and the
// real syncer playing for 5 s on 10 simulated devices with a 10 ms gap (frames per second per
// device, process CPU per wall second).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driver/devicelib/device_lib.h"
#include "driver/devicelib/glim_syncer.h"
#include "driver/devicelib/sequencer.h"

namespace {

using namespace devicelib;
using Bytes = std::vector<uint8_t>;

constexpr int kDevices = 10;
constexpr int kZones = 200;

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One zone buffer: a HID chunk with 3 bytes per zone (600-byte report), zones on a 20 × 10 grid.
struct DeviceRecords {
  Bytes buffers, zones;
  DeviceRecords() {
    Bytes packet;
    Put32(packet, 0);
    Put32(packet, 1 + 3 * kZones);
    packet.push_back(0);
    packet.resize(packet.size() + 3 * kZones, 0);
    while (packet.size() % 4) packet.push_back(0);
    Put32(buffers, static_cast<uint32_t>(packet.size()));
    Put32(buffers, 0);
    buffers.insert(buffers.end(), packet.begin(), packet.end());
    for (int z = 0; z < kZones; ++z) {
      const uint16_t x = static_cast<uint16_t>(z % 20), y = static_cast<uint16_t>(z / 20);
      zones.push_back(static_cast<uint8_t>(x));
      zones.push_back(static_cast<uint8_t>(x >> 8));
      zones.push_back(static_cast<uint8_t>(y));
      zones.push_back(static_cast<uint8_t>(y >> 8));
      Put32(zones, 9 + 3 * z);
      Put32(zones, 10 + 3 * z);
      Put32(zones, 11 + 3 * z);
      Put32(zones, 0);
    }
  }
};

template <class Syncer>
void SetLayers(Syncer& s) {
  // The stop lengths add up to 255, not 256: four stops of 64 would end the last segment at the
  // 16-bit wrap, and the last quarter of every pass would hold the last stop's colour. A device
  // whose colours do not change is rightly not written, so that would measure the effect's holds,
  // not the cadence; here colours change on every step but for the last 256 phase positions.
  const uint8_t stops[] = {255, 0, 0, 64, 0, 255, 0, 64, 0, 0, 255, 64, 255, 255, 0, 63};
  const uint8_t randomized[] = {0, 2, 3};
  s.SetBaseLayerSync(stops, 16, 4, 2000, 40, 10, 5, 3, 3, randomized, 3);
  s.SetTriggerLayerSync(stops, 16, 4, 500, 0, 0, 0, 1, 1, randomized, 0);
  s.SetIdleLayerSync(0, stops, 16, 4, 1000, 0, 0, 0, 1, 1, randomized, 0);
}

void BM_StepTenDevicesOf200Zones(benchmark::State& state) {
  DeviceLib frame;  // no HID layer: the writers' sends fail at once
  Sequencer sequencer(&frame);
  GlimSyncer syncer(&frame, &sequencer);
  SetLayers(syncer);
  DeviceRecords r;
  for (uint32_t h = 1; h <= kDevices; ++h) {
    syncer.AddDevice(h, static_cast<uint16_t>(h * 25), 0, 0, 0, nullptr, 0, r.buffers.data(),
                     static_cast<uint32_t>(r.buffers.size()), r.zones.data(), kZones, 1);
  }
  uint64_t t = 1;
  for (auto _ : state) benchmark::DoNotOptimize(syncer.Step(t += 7));
}
BENCHMARK(BM_StepTenDevicesOf200Zones)->Unit(benchmark::kMicrosecond);

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void BM_RealSyncerPlaysFiveSeconds(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("lighting_bench_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(file);
    out << R"({"pollMs": 0, "devices": [)";
    for (int i = 0; i < kDevices; ++i) {
      out << (i ? "," : "") << R"({"id": "d)" << i << R"(", "vendorId": 19286, "productId": )" << (0x7100 + i)
          << R"(, "usages": [[1, 6]], "outputReportSize": )" << (1 + 3 * kZones) << "}";
    }
    out << "]}";
  }
  ::setenv("KVE_HID_SIM_FILE", file.c_str(), 1);
  ::unsetenv("KVE_HID_SIM_TRACE");
  // The library's own singletons, started in the core's order (sequencer, syncer, frame).
  Sequencer::Instance().Initialize(nullptr);
  GlimSyncer& syncer = GlimSyncer::Instance();
  syncer.Initialize();
  DeviceLib::Instance().Initialize();
  SetLayers(syncer);
  DeviceRecords r;
  DeviceInfo* list = nullptr;
  DeviceLib::Instance().GetDevices(&list);
  std::vector<uint32_t> handles;
  for (DeviceInfo* d = list; d; d = d->next) handles.push_back(d->handle);
  DeviceLib::Instance().FreeDevices(list);
  for (uint32_t h : handles) {
    syncer.AddDevice(h, static_cast<uint16_t>(h * 25), 0, 10, 0, nullptr, 0, r.buffers.data(),
                     static_cast<uint32_t>(r.buffers.size()), r.zones.data(), kZones, 0);
  }
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    syncer.Play();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    syncer.Stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    uint64_t writes = 0;
    for (uint32_t h : handles) writes += syncer.DeviceForTesting(h)->Writes();
    state.counters["devices"] = static_cast<double>(handles.size());
    state.counters["fps_per_device"] = handles.empty() ? 0 : writes / wall / handles.size();
    state.counters["cpu_per_wall_s"] = (CpuSeconds() - cpu0) / wall;
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_RealSyncerPlaysFiveSeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
