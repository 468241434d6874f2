// Device screen output as a game-event handler makes it: two lines of text and a progress bar
// drawn on a 128 x 40 screen with the installed bitmap font, turned monochrome and packed into
// pages, through the evaluator (reported: mean and the p99 of single draws, goal under 200 us);
// and loading the installed font with its combining list (goal under 1 s). The font is Debian's
// GNU Unifont (/usr/share/unifont, package unifont), gzipped as an installation holds it.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/utils/builtins.h"
#include "lib/unifont/unifont.h"
#include "parenth/parenth.h"

namespace {

namespace fs = std::filesystem;

// An installation folder with fonts/ made from the system's font; empty when it is missing.
std::string Installation() {
  static const std::string folder = []() -> std::string {
    const fs::path hex = "/usr/share/unifont/unifont.hex", combining = "/usr/share/unifont/plane00-combining.txt";
    if (!fs::exists(hex) || !fs::exists(combining)) return "";
    const fs::path dir = fs::temp_directory_path() / ("screen-text-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "fonts");
    const auto gz = [](const fs::path& from, const fs::path& to) {
      std::ifstream in(from, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      gzFile f = gzopen(to.c_str(), "wb");
      gzwrite(f, text.str().data(), static_cast<unsigned>(text.str().size()));
      gzclose(f);
    };
    gz(hex, dir / "fonts" / "unifont_all-15.1.04.hex.gz");
    gz(combining, dir / "fonts" / "combining.txt.gz");
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("screen-text-bench-" + std::to_string(::getpid()))); });
    return dir.string();
  }();
  return folder;
}

void BM_TwoLinesAndABarPacked(benchmark::State& state) {
  if (Installation().empty()) {
    state.SkipWithError("no /usr/share/unifont (package unifont)");
    return;
  }
  core::utils::InitCoreBuiltins(Installation());
  auto form = parenth::Parse(
      "(convert-to-column-packed-byte-format"
      " (get-bw-bitpacked-icon-image-reverse-bytepacking-from-rgba-image-data"
      "  (multiline-text-to-rgba-image-data"
      "   (list {text: \"Health 87 Armor 40\" wrap: 0} {text: \"Round 12 of 30\"} {progress-bar: #t})"
      "   128 40 0 3 '(64)))"
      " 128 40)");
  if (!form) std::abort();
  // The first draw loads the font.
  if (!parenth::Eval(form->get(), parenth::GlobalEnvironment())) std::abort();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = parenth::Eval(form->get(), parenth::GlobalEnvironment());
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->get());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_TwoLinesAndABarPacked)->Unit(benchmark::kMicrosecond);

void BM_LoadInstalledFont(benchmark::State& state) {
  if (Installation().empty()) {
    state.SkipWithError("no /usr/share/unifont (package unifont)");
    return;
  }
  const fs::path fonts = fs::path(Installation()) / "fonts";
  for (auto _ : state) {
    auto font = unifont::ParseHexGzFile((fonts / "unifont_all-15.1.04.hex.gz").string(), true);
    if (!font || !(*font)->CombiningInfoGzFile((fonts / "combining.txt.gz").string())) {
      state.SkipWithError("the font did not load");
      break;
    }
    benchmark::DoNotOptimize(font->get());
  }
}
BENCHMARK(BM_LoadInstalledFont)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
