// One mouse input report through the mouse driver as the HID layer hands it over: the driver's
// report table, the trigger check over 256 stored macros (a button is held, so every report is
// checked), the platform's parse by the report descriptor, the pointer dispatch with
// acceleration and smoothing on, and the merged pointer event to a system input that drops it.
// BM_MouseReportToUinput is the same path into the Linux sink: the merged event becomes
// input_event records written to an open descriptor (/dev/null stands in for /dev/uinput).
// Run by hand, e.g. under `taskset -c 0-1`; the figure to hold is under 5 µs per report, with
// the Linux sink too.
//   BM_MouseReport          time per report
//   BM_MouseReportToUinput  time per report, with the uinput sink
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <fcntl.h>

#include "driver/kext/kv_mouse.h"
#include "platform/hid/sim_backend.h"
#include "platform/hid_event/uinput_system_input.h"

namespace kext_report_path_bench {

namespace hid = ::platform::hid;
namespace hid_event = ::platform::hid_event;
namespace kext = ::driver::kext;

class DropInput final : public hid_event::SystemInput {
 public:
  void DeliverEvent(std::string_view, const hid_event::Event& e, uint32_t) override {
    benchmark::DoNotOptimize(e.Fields().size());
  }
  void DeliverReport(std::string_view, std::span<const uint8_t>) override {}
};

void MouseReports(benchmark::State& state, std::shared_ptr<hid_event::SystemInput> sink) {
  hid::DeviceProperties props;
  props.path = "sim:mouse";
  props.reportDescriptor = hid::DefaultSimReportDescriptor({1, 2});
  hid_event::HIDInterface iface(props, sink);
  hid_event::DriverRef<kext::KVMouse> mouse(new kext::KVMouse());
  if (!mouse->init() || !mouse->start(iface)) {
    state.SkipWithError("the mouse did not start");
    return;
  }
  const uint32_t thresholds[10] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
  mouse->setMouseAccel(true, 50, thresholds);
  mouse->setSmoothingFactor(3);
  for (uint32_t i = 0; i < 256; ++i) {
    kext::KVEMacro m;
    // Buttons 5-8 on press, told apart by the trigger's identity bytes: none of them is pressed.
    m.trigger = {kext::kTriggerButton, 0, static_cast<uint16_t>(0x10 << (i % 4)), (1u << 24) | (i & 0xFFFF)};
    m.count = 2;
    m.steps[0] = {kext::kOpKey, 7, 4, 1};
    m.steps[1] = {kext::kOpKey, 7, 4, 0};
    mouse->addMacro(m);
  }
  // Button 1 held, moving right and down.
  const std::vector<uint8_t> reports[2] = {{0x01, 0x05, 0x00, 0x03, 0x00, 0x00}, {0x01, 0x04, 0x00, 0x02, 0x00, 0x00}};
  size_t n = 0;
  for (auto _ : state) {
    mouse->handleInterruptReport(mouse->now(), reports[n++ & 1], hid::ReportType::Input, 0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  mouse->stop(iface);
}

void BM_MouseReport(benchmark::State& state) { MouseReports(state, std::make_shared<DropInput>()); }
BENCHMARK(BM_MouseReport);

void BM_MouseReportToUinput(benchmark::State& state) {
  const platform::evdev::UinputSystem devNull{
      .open = [] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); },
      .ioctl = [](int, unsigned long, unsigned long) { return 0; },
  };
  auto sink = hid_event::UinputSystemInput::Create({BUS_USB, 0x4B56, 0xB002, 1}, "bench mouse", devNull);
  if (!sink) {
    state.SkipWithError(sink.error().Text().c_str());
    return;
  }
  MouseReports(state, *sink);
  if ((*sink)->Failed()) state.SkipWithError("a write failed");
}
BENCHMARK(BM_MouseReportToUinput);

}  // namespace kext_report_path_bench

BENCHMARK_MAIN();
