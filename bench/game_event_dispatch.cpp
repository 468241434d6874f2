// One posted game event end to end: JSON text to a frame, dispatch (sandbox, announcement,
// handler levels), a typical handler of the demo library (two data slots, ten keys of a
// 100-zone keyboard) and the device write that reaches the driver. Reports the latency
// percentiles of single events and the resident memory growth between 10^5 and 10^6 events,
// and over 1,000 games bound, posted to and removed through the core's internal routes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/device/support/api.h"
#include "core/device/support/forms.h"
#include "core/device/support/loading.h"
#include "core/device/support/raw.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/write.h"
#include "core/device/support/tests/fakes.h"
#include "core/game_events/binding_files.h"
#include "core/game_events/builtins.h"
#include "core/game_events/dispatch.h"
#include "core/game_events/sandbox.h"
#include "core/game_events/services.h"
#include "core/frontend/vyrel_internal/vyrel_internal.h"
#include "lib/web/http.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace {

namespace fs = std::filesystem;
namespace support = core::device::support;
using namespace core::game_events;

constexpr std::uint32_t kKeyboard = 0x1038B001;
constexpr std::uint32_t kMouse = 0x1038B002;

class CountingDriver : public core::device::driver::Driver {
 public:
  std::uint32_t Write(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    writes.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(p.size(), std::memory_order_relaxed);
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
  std::atomic<std::uint64_t> writes{0}, bytes{0};
};

class NullBroadcaster : public EventBroadcasterI {
 public:
  void BroadcastEvent(std::string_view, const std::string& payload) override { bytes += payload.size(); }
  std::uint64_t bytes = 0;
};

class Settings : public GameEventSettingsI {
 public:
  explicit Settings(std::string install) : install_(std::move(install)) {}
  std::string InstallDirPath() const override { return install_; }
  std::string Hax0rBindingsPath() const override { return install_ + "/data/hax0rBindings"; }
  std::string CustomGameBindingsPath() const override { return install_ + "/data/games"; }
  bool IsAllVyrelUnrestricted() const override { return false; }

 private:
  std::string install_;
};

struct World {
  std::shared_ptr<CountingDriver> driver = std::make_shared<CountingDriver>();
  std::shared_ptr<support::DeviceSupportService> service;
};

// The installation: our keyboard model, and the demo library's lisp and game-integration folders.
World& Setup() {
  static World* world = [] {
    auto* w = new World;
    static const fs::path install = fs::temp_directory_path() / ("game-event-bench-" + std::to_string(::getpid()));
    fs::create_directories(install / "deviceSpecifications");
    fs::create_symlink(fs::path(KV_SOURCE_DIR) / "demo" / "lisp", install / "lisp");
    fs::create_symlink(fs::path(KV_SOURCE_DIR) / "demo" / "game-integration", install / "game-integration");
    std::ofstream(install / "deviceSpecifications" / "keyboard.device")
        << "(device " << kKeyboard
        << " (usage-page 65280) (usage 1)"
           " (define (is-counterfeit) #f) (define (interface) {lighting: 'per-key})"
           " (define (is-rgb-device) #t) (define (is-tactile-device) #f) (define (is-screened-device) #f)"
           " (define (device-type) '(\"keyboard\" rgb-per-key-zones))"
           " (define (number-of-lighting-zones) 100)"
           " (struct key-colors (unaligned) (field count uint8) (field r uint8) (field g uint8) (field b uint8)"
           "   (field keys uint8 (repeat 16)))"
           " (api key-colors (api-write HID (chunk 1 20 payload))))\n";
    // A mouse beside it, which the hub's keyboard documents pass over.
    std::ofstream(install / "deviceSpecifications" / "mouse.device")
        << "(device " << kMouse
        << " (usage-page 65280) (usage 1)"
           " (define (is-counterfeit) #f) (define (interface) {lighting: 'one-zone})"
           " (define (is-rgb-device) #t) (define (is-tactile-device) #f) (define (is-screened-device) #f)"
           " (define (device-type) '(\"mouse\"))"
           " (struct logo-color (unaligned) (field r uint8) (field g uint8) (field b uint8))"
           " (api logo-color (api-write HID (chunk 1 3 payload))))\n";

    parenth::InitLisp();
    support::InitDeviceLanguage();
    support::RegisterApiBuiltins();
    auto config = std::make_shared<support::testing::FakeConfig>();
    config->InstallDir = install.string();
    support::SetConfig(config);
    auto log = std::make_shared<support::testing::BridgeLog>();
    support::SetDriverBridge({std::make_shared<support::testing::FakeListenerFactory>(log),
                              std::make_shared<support::testing::RecordingSequencer>(),
                              std::make_shared<support::testing::RecordingGlimSyncer>(log),
                              std::make_shared<support::testing::RecordingDriverStart>(log)});
    support::ServiceFields fields;
    fields.driver = w->driver;
    w->service = std::make_shared<support::DeviceSupportService>(std::move(fields));
    if (auto st = w->service->Open(); !st) {
      std::fprintf(stderr, "open: %s\n", st.error().Text().c_str());
      std::abort();
    }
    std::uint64_t handle = 0;
    for (std::uint32_t pid : {kKeyboard, kMouse}) {
      core::device::driver::DeviceInfo info;
      info.VendorId = pid >> 16;
      info.ProductId = pid & 0xFFFF;
      info.UsagePage = 0xFF00;
      info.Usage = 1;
      info.DeviceHandle = ++handle;
      if (auto r = w->service->UpdateDeviceHandler(info); !r || !r->first) std::abort();
      support::GetDeviceWithPIDUnsafe(pid)->DefinitelyNotABootloader = true;
    }
    support::SetDeviceDriver(w->driver);

    DispatcherServices services;
    services.events = std::make_shared<NullBroadcaster>();
    services.settings = std::make_shared<Settings>(install.string());
    services.devices = w->service;
    if (!InitializeEventDispatcher(std::move(services))) std::abort();
    auto st = LoadParenthGameHandlers(
        "BENCH",
        "(handler \"HEALTH\" (lambda (data)"
        "  (let ((health (health: data)) (armor (armor: data)))"
        "    (for-each-unhandled-lighting-device"
        "      (lambda (pid) (when (== pid " + std::to_string(kKeyboard) + ")"
        "                      (show-on-keys pid '(0 1 2 3 4 5 6 7 8 9) (list health armor 0))))))))");
    if (!st) {
      std::fprintf(stderr, "handlers: %s\n", st.error().Text().c_str());
      std::abort();
    }
    // The hub's binding of the main-road benchmark: a gradient on the keyboard's WASD keys.
    st = CreateAndInstallHandlerForSpecificDeviceData(
        {R"({"device-type":"keyboard","zone":"wasd","mode":"color",)"
         R"("color":{"gradient":{"zero":{"red":0,"green":0,"blue":0},"hundred":{"red":200,"green":0,"blue":0}}}})"},
        {}, "ROAD", "HIT", 0, 0, 100, false, {});
    if (!st) {
      std::fprintf(stderr, "documents: %s\n", st.error().Text().c_str());
      std::abort();
    }
    // Kept until the program ends: every sandbox made later loads the library from it.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(install, ec);
    });
    return w;
  }();
  return *world;
}

void PostOne(std::uint64_t i) {
  const std::string json = "{\"health\":" + std::to_string(i % 256) + ",\"armor\":" + std::to_string((i * 7) % 256) + "}";
  auto data = parenth::JsonStringToLispWithFrames(json);
  dispatch("BENCH", "HEALTH", *data, true, true, nullptr);
}

std::int64_t ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Latency of single events posted by `post` (after a warm-up that makes the sandbox and fills
// the caches): p50, p99 and max in microseconds, and the device writes per event.
void MeasureEvents(benchmark::State& state, const std::function<void(std::uint64_t)>& post) {
  World& w = Setup();
  for (int i = 0; i < 1000; ++i) post(i);
  std::vector<double> micros;
  std::uint64_t i = 0;
  const std::uint64_t writesBefore = w.driver->writes.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    post(++i);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  state.counters["writes_per_event"] = static_cast<double>(w.driver->writes.load() - writesBefore) / static_cast<double>(micros.size());
}

void BM_GameEventDispatch(benchmark::State& state) { MeasureEvents(state, PostOne); }
BENCHMARK(BM_GameEventDispatch)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The same with the hub's handler document (the main road's binding) on a keyboard and a mouse.
void BM_DocumentHandlerDispatch(benchmark::State& state) {
  MeasureEvents(state, [](std::uint64_t i) {
    auto data = parenth::JsonStringToLispWithFrames("{\"value\":" + std::to_string(i % 100) + "}");
    dispatch("ROAD", "HIT", *data, true, true, nullptr);
  });
}
BENCHMARK(BM_DocumentHandlerDispatch)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The document runner alone, as dispatch runs it for the hub's binding above: in the game's
// sandbox, under the dispatch's bound and in its handled-device frame. The handler of another
// event of the same game hands its data to a built-in of this benchmark, which times the one
// application dispatch itself makes of the runner (`RunDocumentRunner`, also the function to
// count instructions in). The runner's device write reaches the counting driver as before; the
// same settings text written directly is timed beside it, event by event, so that
// `own_p50_us` is the runner's work without the write.
struct RunnerTimes {
  parenth::DataPtr runner;
  std::vector<double> micros;
};
RunnerTimes& Runner() {
  static RunnerTimes* times = new RunnerTimes;
  return *times;
}

[[gnu::noinline]] base::Result<parenth::DataPtr> RunDocumentRunner(parenth::Data* runner, parenth::Data* args,
                                                                   parenth::SymbolTableFrame* env) {
  return parenth::ApplyWithoutEval(runner, args, env);
}

void BM_DocumentRunner(benchmark::State& state) {
  World& w = Setup();
  static const bool bound = [] {
    parenth::MakePrimitiveFunction("bench-document-runner", "1", [](parenth::Data* args, parenth::SymbolTableFrame*) {
      const std::shared_ptr<GameSandbox> sb = FindSandbox("ROAD");
      const auto start = std::chrono::steady_clock::now();
      auto r = RunDocumentRunner(Runner().runner.get(), args, sb->Env.get());
      Runner().micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      return r;
    });
    Runner().runner = HandlerAt(GameSpecificLevel, "ROAD", "HIT");
    return Runner().runner != nullptr &&
           Bind(GameSpecificLevel, "ROAD", "RUN", "(lambda (data) (bench-document-runner data))", "").has_value();
  }();
  if (!bound) {
    state.SkipWithError("the runner's timing handler could not be bound");
    return;
  }
  auto post = [](std::uint64_t i) {
    auto data = parenth::JsonStringToLispWithFrames("{\"value\":" + std::to_string(i % 100) + "}");
    dispatch("ROAD", "RUN", *data, true, true, nullptr);
  };
  for (int i = 0; i < 1000; ++i) post(i);
  Runner().micros.clear();
  std::vector<double> writes, own;
  std::uint64_t i = 0;
  const std::uint64_t writesBefore = w.driver->writes.load();
  for (auto _ : state) {
    post(++i);
    // What the runner writes for this value: a gradient from black to red 200 on the WASD keys.
    const std::string doc = "{\"key-colors\":{\"r\":" + std::to_string(2 * (i % 100)) +
                            ",\"g\":0,\"b\":0,\"count\":4,\"keys\":[26,4,22,7]}}";
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(support::WriteToDevice(kKeyboard, doc, true));
    writes.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<double>& runs = Runner().micros;
  if (runs.size() != writes.size()) {
    state.SkipWithError("the runner did not run once per event");
    return;
  }
  for (std::size_t k = 0; k < runs.size(); ++k) own.push_back(runs[k] - writes[k]);
  auto p50 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["p50_us"] = p50(runs);
  state.counters["write_p50_us"] = p50(writes);
  state.counters["own_p50_us"] = p50(own);
  // The runner's write and the one beside it.
  state.counters["writes_per_event"] =
      static_cast<double>(w.driver->writes.load() - writesBefore) / static_cast<double>(runs.size());
}
BENCHMARK(BM_DocumentRunner)->Iterations(20000)->Unit(benchmark::kMicrosecond);

// The parts on their own: a dispatch whose event has no handler (sandbox, announcement), the
// handler's write through the global helper, and the device write alone.
void BM_DispatchWithoutHandler(benchmark::State& state) {
  Setup();
  auto data = parenth::JsonStringToLispWithFrames("{\"health\":1,\"armor\":2}");
  for (auto _ : state) dispatch("BENCH", "NO-HANDLER", *data, true, true, nullptr);
}
BENCHMARK(BM_DispatchWithoutHandler)->Unit(benchmark::kMicrosecond);

void BM_HelperWrite(benchmark::State& state) {
  Setup();
  const std::string call = "(vyrel-show-on-keys " + std::to_string(kKeyboard) + " '(0 1 2 3 4 5 6 7 8 9) '(1 2 3))";
  auto form = parenth::Parse(call);
  for (auto _ : state) benchmark::DoNotOptimize(parenth::Eval(*form, parenth::GlobalEnvironment()));
}
BENCHMARK(BM_HelperWrite)->Unit(benchmark::kMicrosecond);

void BM_DeviceWrite(benchmark::State& state) {
  Setup();
  const std::string doc = "{\"key-colors\":{\"b\":3,\"count\":10,\"g\":2,\"keys\":[0,1,2,3,4,5,6,7,8,9],\"r\":1}}";
  for (auto _ : state) benchmark::DoNotOptimize(support::WriteToDevice(kKeyboard, doc, true));
}
BENCHMARK(BM_DeviceWrite)->Unit(benchmark::kMicrosecond);

// Resident memory after 10^5 and after 10^6 events.
void BM_GameEventMemory(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    std::uint64_t i = 0;
    for (; i < 100000; ++i) PostOne(i);
    const std::int64_t at1e5 = ResidentKiB();
    for (; i < 1000000; ++i) PostOne(i);
    const std::int64_t at1e6 = ResidentKiB();
    state.counters["rss_1e5_KiB"] = static_cast<double>(at1e5);
    state.counters["rss_1e6_KiB"] = static_cast<double>(at1e6);
    state.counters["growth_KiB"] = static_cast<double>(at1e6 - at1e5);
  }
}
BENCHMARK(BM_GameEventMemory)->Iterations(1)->Unit(benchmark::kSecond);

// The core's internal game-event routes, served in this process without a socket.
core::frontend::web::Server& InternalRoutes() {
  static auto* server = [] {
    auto* s = new core::frontend::web::Server;
    core::frontend::vyrel_internal::RegisterVyrelInternalRoutes(*s, {});
    return s;
  }();
  return *server;
}

void PostRoute(const std::string& route, const std::string& body) {
  ::web::Request request;
  request.method = "POST";
  request.path = request.target = "/vyrelInternal/" + route;
  request.headers.Set("Content-Type", "application/json");
  request.body = body;
  ::web::BufferedResponse response;
  InternalRoutes().ServeHTTP(response, request);
  if (response.Status() != 200) {
    std::fprintf(stderr, "%s: %d %s\n", route.c_str(), response.Status(), response.Body().c_str());
    std::abort();
  }
}

// What the hub sends the core for a game that binds an event, posts it and is removed: each
// time the core makes the game's sandbox afresh and removes it again.
void BindPostRemove(std::uint64_t i) {
  PostRoute("bind_game_event/v1",
            R"({"metadata":{"game":"CYCLE","event":"HIT","min_value":0,"max_value":100},"gameLevelHandlerStrings":[)"
            R"("{\"device-type\":\"keyboard\",\"zone\":\"wasd\",\"mode\":\"color\",\"color\":{\"red\":200,\"green\":0,\"blue\":0}}"]})");
  PostRoute("game_event/v1", R"({"game":"CYCLE","event":"HIT","data":{"value":)" + std::to_string(i % 100) + "}}");
  PostRoute("remove_bindings/v1", R"({"game":"CYCLE","events":["HIT"],"removeGame":true})");
}

// Resident memory over 1,000 cycles of bind, event and game removal, after 100 to warm up.
void BM_GameRemovalMemory(benchmark::State& state) {
  World& w = Setup();
  for (auto _ : state) {
    std::uint64_t i = 0;
    for (; i < 100; ++i) BindPostRemove(i);
    const std::int64_t before = ResidentKiB();
    const std::uint64_t writesBefore = w.driver->writes.load();
    for (; i < 1100; ++i) BindPostRemove(i);
    const std::int64_t after = ResidentKiB();
    state.counters["rss_100_KiB"] = static_cast<double>(before);
    state.counters["rss_1100_KiB"] = static_cast<double>(after);
    state.counters["growth_per_cycle_KiB"] = static_cast<double>(after - before) / 1000.0;
    state.counters["writes_per_cycle"] = static_cast<double>(w.driver->writes.load() - writesBefore) / 1000.0;
  }
}
BENCHMARK(BM_GameRemovalMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
