// merge-lists-with-offsets-over-bytearray through the evaluator: 120 key colours (3 bytes each)
// patched into a per-key report through a key-to-slot map, as a game-event handler does on
// every event.
#include <benchmark/benchmark.h>

#include <string>

#include "core/device/support/builtins.h"
#include "parenth/parenth.h"

namespace {

constexpr int kPairs = 120;
constexpr int kSlots = 128;

void Setup() {
  static const bool done = [] {
    parenth::InitLisp();
    core::device::support::RegisterBufferBuiltins();
    std::string indices, values, map;
    for (int i = 0; i < kPairs; ++i) {
      indices += " " + std::to_string(i);
      values += " (" + std::to_string(i & 255) + " " + std::to_string((i * 7) & 255) + " " + std::to_string(255 - i) + ")";
    }
    // The map reverses the slot order and skips every 16th key.
    for (int i = 0; i < kSlots; ++i) map += " " + std::to_string(i % 16 == 15 ? 255 : kSlots - 1 - i);
    std::string zeros;
    for (int i = 0; i < kSlots * 3 + 8; ++i) zeros += " 0";
    std::string setup = "(define report (list->bytearray '(" + zeros + ")))" +
                        "(define keys '(" + indices + "))" + "(define colours '(" + values + "))" +
                        "(define keymap (list->bytearray '(" + map + ")))";
    if (!parenth::ParseAndEvalAll(setup)) std::abort();
    return true;
  }();
  (void)done;
}

void BM_MergeListsWithOffsets120Pairs(benchmark::State& state) {
  Setup();
  auto form = parenth::Parse("(merge-lists-with-offsets-over-bytearray report keys colours keymap 3)");
  if (!form) std::abort();
  for (auto _ : state) {
    auto r = parenth::Eval(form->get(), parenth::GlobalEnvironment());
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->get());
  }
}
BENCHMARK(BM_MergeListsWithOffsets120Pairs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
