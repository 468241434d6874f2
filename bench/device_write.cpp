// WriteToDevice of a per-key lighting layout: a keyboard of 126 zones as one settings
// document, as game events send it many times a second.
#include <benchmark/benchmark.h>

#include <string>

#include "core/device/support/api.h"
#include "core/device/support/forms.h"
#include "core/device/support/raw.h"
#include "core/device/support/write.h"
#include "parenth/parenth.h"

namespace {

using namespace core::device::support;

constexpr std::uint32_t kKeyboard = 0x1234B001;
// The device definition in Setup fixes 9 chunks of 56 bytes, which is 504 = 126 * 4, so a new zone
// count needs a new chunk count there too.
constexpr int kZones = 126;

// Stands in for the hardware: calls succeed at once without I/O, so the timings hold only the work
// above the driver.
class NullDriver : public core::device::driver::Driver {
 public:
  std::uint32_t Write(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    bytes += p.size();
    return 0;
  }
  core::device::driver::PacketResult Read(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    return {p, 0};
  }
  core::device::driver::PacketResult SendCommand(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    return {p, 0};
  }
  core::device::driver::DeviceList GetDevices() override { return {}; }
  std::uint32_t SetCommandInterfaceListener() override { return 0; }
  std::uint32_t ActivateCommandInterfaceListener() override { return 0; }
  std::uint32_t RestoreDriverDefaults() override { return 0; }
  std::uint32_t Initialize() override { return 0; }
  void FetchMultimediaDevicesFromDeviceLib() override {}
  core::device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {}
  void SetEventListener(std::shared_ptr<core::device::driver::EventListener>) override {}
  std::size_t bytes = 0;
};

// The static initializer runs once, so both benchmarks share one device, its cached state and one
// driver. The language and its builtins are set up before the definition that uses them is
// evaluated.
std::shared_ptr<NullDriver> Setup() {
  static std::shared_ptr<NullDriver> drv = [] {
    parenth::InitLisp();
    InitDeviceLanguage();
    RegisterApiBuiltins();
    // 126 zones of 4 bytes, sent as 9 chunks of 56 bytes (14 zones each).
    std::string file = "(device " + std::to_string(kKeyboard) +
                       " (struct zone (unaligned) (field r uint8) (field g uint8) (field b uint8) (field w uint8))"
                       " (struct lighting (unaligned) (field mode uint8 (constant 1)) (field zones zone (repeat " +
                       std::to_string(kZones) +
                       ")))"
                       " (api lighting (api-write HID (chunk-loop 9 (chunk 0 56 (extract-bytes payload (+ 1 (* "
                       "loopcount 56)) 56))))))";
    // The payload is one mode byte followed by 504 zone bytes. The 1 in the chunk offset skips the
    // mode byte: loopcount 0 starts at byte 1, and loopcount 8 starts at 449 and ends with byte
    // 504.
    auto r = parenth::ParseAndEvalAllInEnvironment(file, parenth::GlobalEnvironment());
    if (!r) std::abort();
    auto d = GetDeviceWithPIDAllowLazyLoad(kKeyboard);
    // Both a failed lookup and an empty result abort, since the next step dereferences the device.
    if (!d || !*d) std::abort();
    (*d)->AddHandle(1);
    auto driver = std::make_shared<NullDriver>();
    SetDeviceDriver(driver);
    return driver;
  }();
  return drv;
}

// Red and blue move with the frame while green depends on the zone alone. Zone 3 of frame 7 gets r
// 10, g 9, b 7. The mask keeps values within a uint8 field: zone 100 has green 300 & 255 = 44.
std::string Document(int frame) {
  std::string doc = R"({"lighting":{"zones":[)";
  for (int z = 0; z < kZones; ++z) {
    if (z > 0) doc += ",";
    doc += "{\"r\":" + std::to_string((z + frame) & 255) + ",\"g\":" + std::to_string((z * 3) & 255) +
           ",\"b\":" + std::to_string(frame & 255) + ",\"w\":0}";
  }
  return doc + "]}}";
}

// A new frame each time: the diff finds a change and the whole layout is sent.
void BM_WriteToDeviceChangedFrame(benchmark::State& state) {
  auto drv = Setup();
  // The driver outlives a single run, and the library may call this function several times while
  // choosing an iteration count, so the total starts again from zero.
  drv->bytes = 0;
  std::vector<std::string> docs;
  // Built ahead so that string formatting stays out of the timing. Neighbouring frames differ in
  // every zone, and so do frames 63 and 0 where the index wraps.
  for (int i = 0; i < 64; ++i) docs.push_back(Document(i));
  std::size_t i = 0;
  for (auto _ : state) {
    auto st = WriteToDevice(kKeyboard, docs[i++ % docs.size()], false);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
  state.counters["bytes/write"] = benchmark::Counter(static_cast<double>(drv->bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WriteToDeviceChangedFrame);

// The same frame again: only the diff against the cache runs.
void BM_WriteToDeviceUnchangedFrame(benchmark::State& state) {
  Setup();
  // Written once before the loop to put this frame in the cache; otherwise the first timed write
  // could find a change and send the layout.
  const std::string doc = Document(7);
  (void)WriteToDevice(kKeyboard, doc, false);
  for (auto _ : state) {
    auto st = WriteToDevice(kKeyboard, doc, false);
    if (!st) state.SkipWithError(st.error().Text().c_str());
  }
}
BENCHMARK(BM_WriteToDeviceUnchangedFrame);

}  // namespace

BENCHMARK_MAIN();
