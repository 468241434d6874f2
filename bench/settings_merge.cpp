// Device sync events fold small changes into a lighting settings document of 100 zones: the
// merge against parsing and writing that document alone.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/utils/sync_settings_helper/sync_settings_helper.h"
#include "lib/base/format.h"
#include "lib/base/json.h"

namespace {

// Zones are joined with a comma before all but the first. Their colour values vary with i and stay
// within a byte: zone 37 gets blue 3, because 259 % 256 is 3.
std::string lightingDocument() {
  std::string zones;
  for (int i = 0; i < 100; ++i) {
    if (i) zones += ",";
    zones += base::Sprintf(
        R"({"zoneId":%d,"name":"Zone %d","effect":"static","brightness":80,"speed":50,"direction":"left",)"
        R"("color":{"r":%d,"g":%d,"b":%d},"gradient":[{"position":0,"color":{"r":255,"g":0,"b":0}},)"
        R"({"position":100,"color":{"r":0,"g":0,"b":255}}]})",
        i, i, i * 2 % 256, 255 - i, i * 7 % 256);
  }
  return base::Sprintf(R"({"schema":3,"lighting":{"globalBrightness":100,"mode":"perZone","zones":[%s]},)"
                       R"("performance":{"pollingRate":1000,"debounce":4}})",
                       zones);
}

// One array element that carries a colour and an effect but no zoneId.
const std::string kUpdate = R"({"lighting":{"zones":[{"color":{"r":12,"g":34,"b":56},"effect":"breathing"}]}})";

// The baseline for the merge. The document is built before the loop, so only the parse and the
// write are timed.
void BM_ParseAndWrite(benchmark::State& state) {
  const std::string doc = lightingDocument();
  for (auto _ : state) {
    auto tree = base::JsonParse(doc, base::JsonNumbers::kDouble);
    auto text = base::JsonMarshal(*tree);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ParseAndWrite);

void BM_MergeJSONStrings(benchmark::State& state) {
  const std::string doc = lightingDocument();
  for (auto _ : state) {
    auto merged = core::utils::sync_settings_helper::MergeJSONStrings(kUpdate, doc);
    // The second member of the pair carries the error, so a failed merge marks the benchmark as
    // failed.
    if (!merged.second) state.SkipWithError(merged.second.error().Text().c_str());
    benchmark::DoNotOptimize(merged);
  }
  // Counts the settings document alone, not the update, so the bytes per second compare directly
  // with those of BM_ParseAndWrite.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_MergeJSONStrings);

}  // namespace

BENCHMARK_MAIN();
