// What the capturing lighting effects cost while a zone uses them: each standard effect with its
// live source, on its own Xvfb at 1920x1080 and a private pulseaudio whose default sink plays a
// 1 kHz tone, sampling 30 times a second for 10 s, with a keyboard-sized set of zones. Reports
// the lighting side's share of one core (cpu_pct: this process, which holds only the effect, its
// source and the layers it paints) and, beside it, the X server's and the sound server's
// (x_pct, pulse_pct). The screen-reactive effect is measured on a still desktop and on a moving
// picture (a quarter of the screen repainted 60 times a second, as a game or a video does, by a
// thread whose own CPU is not counted).
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <atomic>

#include "bench/proc_cpu.h"
#include "glimSync/audiovisualizer/audiovisualizer.h"
#include "glimSync/reflect/reflect.h"
#include "platform/audio/testing/pulse_server.h"
#include "platform/screen/x11_screen.h"
#include "platform/workspace/testing/x11_testing.h"

// Xlib last: its macros (Status, None, Bool) must not reach our headers.
#include <X11/Xlib.h>
#undef Status

namespace {

using namespace std::chrono_literals;
namespace es = glimSync::effect_service;

constexpr auto kRun = 10s;
constexpr auto kSampleInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// A 104-key keyboard as the effects see it: 18 columns, 6 rows, one zone a key.
std::vector<glimSync::reflect::CacheGlimSyncZone> Keys() {
  std::vector<glimSync::reflect::CacheGlimSyncZone> zones;
  for (int k = 0; k < 104; ++k) {
    glimSync::reflect::CacheGlimSyncZone z;
    z.UniqueID = "key" + std::to_string(k);
    z.DeviceHasBitmapCoordinates = true;
    z.DeviceBitmapXSize = 18;
    z.DeviceBitmapYSize = 6;
    z.DeviceBitmapYMax = 5;
    z.BitmapX = uint8_t(k % 18);
    z.BitmapY = uint8_t(k / 18);
    zones.push_back(z);
  }
  return zones;
}

struct Servers {
  std::unique_ptr<platform::x11_testing::Xvfb> x;
  std::unique_ptr<platform::audio::testing::PulseServer> pulse;
  int xPid = 0, pulsePid = 0;
};

base::Result<Servers> StartServers() {
  Servers s;
  auto x = platform::x11_testing::Xvfb::Start("1920x1080x24");
  if (!x) return base::Fail(x.error());
  s.x = std::move(*x);
  s.xPid = s.x->Pid();
  (void)platform::x11_testing::PaintRoot(s.x->Display(), [](int px, int py) -> uint32_t {
    return uint32_t(px & 0xff) << 16 | uint32_t(py & 0xff) << 8 | uint32_t((px + py) & 0xff);
  });
  auto pulse = platform::audio::testing::PulseServer::Start({{"bench", "Bench"}});
  if (!pulse) return base::Fail(pulse.error());
  s.pulse = std::move(*pulse);
  (void)s.pulse->SetDefaultSink("bench");
  (void)s.pulse->Control({"load-module", "module-sine", "sink=bench", "frequency=1000"});
  s.pulsePid = s.pulse->Pid();
  return s;
}

// Repaints a quarter of the screen in another colour 60 times a second until stopped, on a
// connection of its own; `cpuSeconds` is the thread's own CPU time once it ended.
struct Painter {
  std::atomic<bool> stop{false};
  double cpuSeconds = 0;
  std::thread thread;

  explicit Painter(const std::string& display) {
    thread = std::thread([this, display] {
      Display* d = XOpenDisplay(display.c_str());
      if (d == nullptr) return;
      const Window root = DefaultRootWindow(d);
      GC gc = XCreateGC(d, root, 0, nullptr);
      for (unsigned long n = 0; !stop.load(); ++n) {
        XSetForeground(d, gc, (n * 0x1f3d5b) & 0xffffff);
        XFillRectangle(d, root, gc, 480, 270, 960, 540);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::microseconds(16'667));
      }
      XFreeGC(d, gc);
      XCloseDisplay(d);
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      cpuSeconds = double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
    });
  }
  double Stop() {
    stop = true;
    thread.join();
    return cpuSeconds;
  }
};

template <class Start>
void Measure(benchmark::State& state, const Servers& servers, Start start, bool moving = false) {
  for (auto _ : state) {
    const double cpu = ProcessCpuSeconds(), x = bench::CpuSecondsOf(servers.xPid), pulse = bench::CpuSecondsOf(servers.pulsePid);
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<Painter> painter;
    if (moving) painter = std::make_unique<Painter>(servers.x->Display());
    auto stop = start();
    std::this_thread::sleep_for(kRun);
    stop();
    const double painted = painter ? painter->Stop() : 0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    state.counters["cpu_pct"] = 100 * (ProcessCpuSeconds() - cpu - painted) / wall;
    state.counters["x_pct"] = 100 * (bench::CpuSecondsOf(servers.xPid) - x) / wall;
    state.counters["pulse_pct"] = 100 * (bench::CpuSecondsOf(servers.pulsePid) - pulse) / wall;
  }
}

void ScreenReactive(benchmark::State& state, bool moving) {
  auto servers = StartServers();
  if (!servers) {
    state.SkipWithError(servers.error().Text().c_str());
    return;
  }
  const auto zones = Keys();
  std::unordered_map<std::string, glimSync::reflect::SamplingArea> areas;
  for (const auto& z : zones) areas[z.UniqueID] = 5;
  Measure(state, *servers, [&] {
    auto layers = glimSync::layers::NewLayers();
    auto effect = std::make_shared<glimSync::reflect::service>(
        nullptr, layers, es::kModeStandard, glimSync::reflect::FrameInterval(), kSampleInterval,
        glimSync::reflect::TimeSmooth(), &base::SystemClock(), platform::screen::NewX11Grabber(servers->x->Display()));
    effect->Initialize();
    effect->UpdateZones({}, zones, areas, {});
    effect->Start();
    return [effect] { effect->Shutdown(); };
  }, moving);
}
void BM_ScreenReactive(benchmark::State& state) { ScreenReactive(state, false); }
BENCHMARK(BM_ScreenReactive)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
void BM_ScreenReactiveMoving(benchmark::State& state) { ScreenReactive(state, true); }
BENCHMARK(BM_ScreenReactiveMoving)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_AudioVisualizer(benchmark::State& state) {
  auto servers = StartServers();
  if (!servers) {
    state.SkipWithError(servers.error().Text().c_str());
    return;
  }
  const auto zones = Keys();
  std::unordered_map<std::string, glimSync::audiovisualizer::AudioVisualizerData> data;
  for (const auto& z : zones) data[z.UniqueID] = {0};
  Measure(state, *servers, [&] {
    auto layers = glimSync::layers::NewLayers();
    auto sampler = std::make_shared<glimSync::audiovisualizer::sampling::platformAudioSampleService>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kSampleInterval), servers->pulse->Address());
    auto effect = std::make_shared<glimSync::audiovisualizer::service>(
        sampler, nullptr, layers, es::kModeStandard, glimSync::audiovisualizer::FrameInterval(), kSampleInterval);
    effect->Initialize();
    effect->UpdateZones({}, zones, data, {});
    effect->Start();
    return [effect] { effect->Shutdown(); };
  });
}
BENCHMARK(BM_AudioVisualizer)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
