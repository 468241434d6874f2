// A fired universal trigger as the input library delivers it: the slot-0 entry point, called on
// the benchmark's thread as on the library's listener thread, hands the record to its task, whose
// listener broadcasts EVENT_KVE_COMMAND_BINDING on a running relay (with the hub's in-process
// event manager attached), and returns once the task has ended. The library's thread waits for
// all of it, so its latency is what input waits for. Run by hand, e.g. under `taskset -c 0-1`.
//   BM_TriggerCallback  p50_us and p99_us: the entry point's latency per fired trigger
//   BM_TriggerHandover  the same with a listener that does nothing: the task's cost alone
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "driver/keyloom/share/inc/keyloom.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "tova/keyloom/event_recording.h"
#include "tova/keyloom/keyloom.h"
#include "tova/keyloom/listener.h"

namespace keyloom_callback_bench {

namespace kl = tova::keyloom;

class NoListener final : public kl::InputEventListener {
 public:
  void OnKVECommandBinding(std::int64_t) override {}
  void OnKeyboardShortcut(std::int64_t) override {}
  void OnHIDEvent(const ::keyloom::DeviceEvent&) override {}
  void OnGlimSyncTrigger(std::uint8_t, std::uint16_t) override {}
  void OnGlimSyncResetIdleTimer() override {}
};

void Measure(benchmark::State& state) {
  UnivTrigger record{};
  record.kind = 0;
  std::vector<double> micros;
  micros.reserve(state.max_iterations);
  for (auto _ : state) {
    ++record.target;
    const auto start = std::chrono::steady_clock::now();
    kl::UniversalTriggerCallback(&record);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

void BM_TriggerHandover(benchmark::State& state) {
  kl::RealKeyloom(std::make_shared<kl::LibKeyloom>()).SetEventListener(std::make_shared<NoListener>());
  Measure(state);
  kl::RealKeyloom(std::make_shared<kl::LibKeyloom>()).SetEventListener(nullptr);
}
BENCHMARK(BM_TriggerHandover)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TriggerCallback(benchmark::State& state) {
  auto relay = std::make_shared<event_distribution::EventDistributor>();
  relay->Run();
  auto manager = std::make_shared<eventing::LocalEventManager>();
  manager->Run();
  relay->SetLocalEventManager(manager);
  auto recorder = std::make_shared<kl::EventsRecorder>(relay, kl::Instance());
  // Only the listener slot is written: the library itself is not started.
  kl::RealKeyloom(std::make_shared<kl::LibKeyloom>())
      .SetEventListener(std::make_shared<kl::RealInputEventListener>(recorder, relay));

  Measure(state);
  kl::RealKeyloom(std::make_shared<kl::LibKeyloom>()).SetEventListener(nullptr);
  relay->Shutdown();
  manager->Shutdown();
}
BENCHMARK(BM_TriggerCallback)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace keyloom_callback_bench

BENCHMARK_MAIN();
