// The lighting frame stream end to end in one process: the lighting service's frame output
// renders 10 devices at a 10 ms step and posts each batch at its real cadence through its core
// client (SendEncodedOutputBuffers, loopback HTTPS with the core key); the core's UI API server
// hands the bodies to the frame executor, whose device tasks write to a driver that only counts.
//
// Reports, per device, the frames written each second against the step rate (100) and what
// became of the others. GLIMSYNC_STREAM_SECONDS shortens the run (default 60).
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "core/config/fake.h"
#include "core/device/driver/driver.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/declaration.h"
#include "core/device/support/raw.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/domains/device.h"
#include "core/frontend/frontend.h"
#include "core/utils/glimsync_executor/executor.h"
#include "core/utils/glimsync_executor/routes.h"
#include "glimSync/buffer/buffer.h"
#include "glimSync/config/fake.h"
#include "glimSync/layers/layers.h"
#include "glimSync/utils/glimsync_module_ipc/glimsync_module_ipc.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/web/tests/support/test_cert.h"
#include "parenth/parenth.h"
#include "shared/event_distribution/fake_event_distributor.h"

namespace {

namespace exec = core::utils::glimsync_executor;
using namespace std::chrono_literals;

constexpr int kDevices = 10;
constexpr int kZones = 20;
constexpr std::uint16_t kStepMs = 10;
constexpr std::uint32_t kFirstPid = 0x4B56E001;

class CountingDriver final : public core::device::driver::Driver {
 public:
  std::uint32_t Write(std::uint32_t h, std::uint32_t, const std::vector<std::uint8_t>&) override {
    writes[h % kDevices] += 1;
    return 0;
  }
  core::device::driver::PacketResult SendCommand(std::uint32_t h, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    writes[h % kDevices] += 1;
    return {p, 0};
  }
  core::device::driver::PacketResult Read(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>& p) override {
    return {p, 0};
  }
  std::uint32_t ActivateCommandInterfaceListener() override { return 0; }
  void FetchMultimediaDevicesFromDeviceLib() override {}
  core::device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  core::device::driver::DeviceList GetDevices() override { return {}; }
  std::uint32_t Initialize() override { return 0; }
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {}
  std::uint32_t RestoreDriverDefaults() override { return 0; }
  std::uint32_t SetCommandInterfaceListener() override { return 0; }
  void SetEventListener(std::shared_ptr<core::device::driver::EventListener>) override {}

  std::atomic<std::uint64_t> writes[kDevices] = {};
};

class QuietSequencer final : public core::device::driver::SequencerI {
 public:
  std::int32_t LockoutDeviceForGlimSyncV2(std::uint32_t) override { return 0; }
  std::int32_t UnlockDeviceForGlimSyncV2(std::uint32_t) override { return 0; }
  std::uint32_t DeleteSequence(std::uint32_t) override { return 0; }
  void Initialize(std::shared_ptr<core::device::driver::SequenceCallbackListenerI>) override {}
  std::uint32_t NewSequence(const std::string&, std::uint32_t, std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&,
                            const std::vector<std::uint16_t>&, const std::vector<std::uint8_t>&, std::uint32_t) override {
    return 1;
  }
  std::uint32_t ResumeSequence(std::uint32_t) override { return 0; }
  void SetSequenceListener(std::shared_ptr<core::device::driver::SequenceCallbackListenerI>) override {}
  std::uint32_t StartSequence(std::uint32_t) override { return 0; }
  std::uint32_t StopDevice(std::uint32_t) override { return 0; }
  std::uint32_t StopSequence(std::uint32_t) override { return 0; }
};

class Records final : public exec::DeviceRecords {
 public:
  base::Result<core::domains::Device> Find(std::int64_t id) override {
    core::domains::Device d;
    d.Id = id;
    d.ConnectedProductId = kFirstPid + static_cast<std::uint32_t>(id - 1);
    d.CurrentDeviceHandles = {static_cast<std::uint32_t>(id)};
    return d;
  }
};

struct NoUser final : exec::CurrentUser {
  base::Result<std::int64_t> GetCurrentUserId() override { return 1; }
};

struct NoDeploy final : exec::ConfigDeployer {
  bool AllowDeployingConfig(std::uint32_t, std::int64_t, std::int64_t) override { return false; }
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t, std::int64_t, bool, std::string_view) override { return {}; }
};

// Counts the posts of the frame output on their way to the core.
class CountingOutput final : public glimSync::buffer::streamOutputService {
 public:
  explicit CountingOutput(glimSync::buffer::streamOutputService& next) : next_(next) {}
  base::Status SendEncodedOutputBuffers(std::span<const uint8_t> body) override {
    auto st = next_.SendEncodedOutputBuffers(body);
    (st ? posts : failedPosts) += 1;
    return st;
  }
  std::atomic<std::uint64_t> posts{0}, failedPosts{0};

 private:
  glimSync::buffer::streamOutputService& next_;
};

glim::types::device_service_types::ActiveGlimSyncDevice LightingDevice(std::int64_t id) {
  glim::types::device_service_types::ActiveGlimSyncDevice d;
  d.ConnectionData.DeviceId = id;
  auto& g = d.ConnectionData.GlimSyncData;
  g.HasGlimSyncData = true;
  g.Whitelisted = true;
  g.StepMs = kStepMs;
  g.ZoneWriteBuffers.WriteBuffers.push_back({1, std::vector<uint8_t>(8 + 3 * kZones, 0)});
  for (int i = 0; i < kZones; ++i) {
    glim::types::device_service_types::ActiveGlimSyncZone z;
    z.UniqueID = std::to_string(id * 1000 + i);
    z.BaseZone.RedByteOffset = 8 + 3 * i;
    z.BaseZone.GreenByteOffset = 9 + 3 * i;
    z.BaseZone.BlueByteOffset = 10 + 3 * i;
    d.ActiveZones.push_back(z);
  }
  return d;
}

void BM_GlimSyncStream(benchmark::State& state) {
  base::DefaultLogger().RemoveFilter("stdout");  // the per-request lines would measure the console
  const char* env = std::getenv("GLIMSYNC_STREAM_SECONDS");
  const auto seconds = std::chrono::seconds(env ? std::atoi(env) : 60);

  // The core's device runtime: 10 lighting devices, each on a handle of its own.
  parenth::InitLisp();
  core::device::support::InitDevicePackage();
  auto driver = std::make_shared<CountingDriver>();
  auto coreConfig = std::make_shared<core::config::FakeConfig>();
  coreConfig->Whitelisted = false;
  core::device::support::SetConfig(coreConfig);
  core::device::support::SetDeviceDriver(driver);
  core::device::support::SetService(std::make_shared<core::device::support::DeviceSupportService>(nullptr, driver));
  core::device::support::SetSequencer(std::make_shared<QuietSequencer>());
  for (int i = 0; i < kDevices; ++i) {
    const std::uint32_t pid = kFirstPid + i;
    auto r = parenth::ParseAndEvalAll(base::Sprintf(
        "(device %d (supports-glim-sync #t) (define (get-pid-for-device-write) %d))", pid, pid));
    auto decl = core::device::support::GetDeviceWithPIDAllowLazyLoad(pid);
    if (!r || !decl || !*decl) {
      state.SkipWithError("device declarations");
      return;
    }
    (*decl)->AddHandle(static_cast<std::uint32_t>(i + 1));
  }

  event_distribution::FakeEventDistributor events;
  auto executor = exec::NewService({coreConfig, exec::NewRequestService(events), std::make_shared<Records>(), nullptr,
                                    std::make_shared<NoUser>(), std::make_shared<NoDeploy>(), nullptr});

  // The core's UI API on a free loopback port.
  coreConfig->DataDir = std::filesystem::temp_directory_path().string();
  coreConfig->ServerAddress = "127.0.0.1:0";
  coreConfig->ApiKey = "bench-core-key";
  core::frontend::FrontendServer server(coreConfig);
  core::frontend::DrevonAPI api;
  auto handler = std::make_shared<exec::GlimSyncV2Handler>(executor);
  api.tables.push_back([handler](core::frontend::web::Server& s) { exec::RegisterGlimSyncV2Routes(s, handler); });
  const auto& cert = web::testing::SharedTestCert();
  SSL_CTX_up_ref(cert.ctx);
  certificate::ServerTlsConfig tls;
  tls.Context = certificate::SslContextRef(cert.ctx);
  std::thread serving([&] { server.Routes(api, tls); });
  for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(5ms);

  // The lighting service's side: its core client and its frame output over painted zones.
  auto glimConfig = std::make_shared<glimSync::config::FakeConfig>();
  glimConfig->drevonAddress = "https://127.0.0.1:" + std::to_string(server.Port());
  glimConfig->drevonCert = cert.certPem;
  glimConfig->coreApiKey = "bench-core-key";
  glimSync::utils::glimsync_module_ipc::glimSyncModuleIPC ipc(glimConfig);
  CountingOutput output(ipc);
  auto layers = glimSync::layers::NewLayers();
  auto merging = glimSync::layers::NewLayerMerging(layers);
  merging->SetPriorities({0});
  for (int d = 1; d <= kDevices; ++d) {
    module_ipc::DeviceConnectionData data = LightingDevice(d).ConnectionData;
    if (auto st = executor->ConnectDevice(data); !st) {
      state.SkipWithError(st.error().Text().c_str());
      server.Shutdown();
      serving.join();
      return;
    }
    for (int z = 0; z < kZones; ++z) {
      layers->AddColors(0, {{std::to_string(d * 1000 + z), glimSync::layers::LayerColor::Opaque({10, 20, 30})}});
    }
  }

  for (auto _ : state) {
    std::stop_source stop;
    glimSync::buffer::realBufferService frames(stop.get_token(), merging, output);
    for (int d = 1; d <= kDevices; ++d) (void)frames.AddDevice(LightingDevice(d));
    std::this_thread::sleep_for(seconds);
    stop.request_stop();
  }

  std::uint64_t written = 0, taken = 0, early = 0, replaced = 0, queueFull = 0, failed = 0;
  for (int d = 1; d <= kDevices; ++d) {
    auto c = executor->FrameCounts(d).value_or(exec::DeviceFrameCounts{});
    written += c.Written;
    taken += c.Taken;
    early += c.Early;
    replaced += c.Replaced;
    queueFull += c.QueueFull;
    failed += c.Failed;
  }
  const double s = static_cast<double>(seconds.count());
  state.counters["written_fps_per_device"] = static_cast<double>(written) / kDevices / s;
  state.counters["step_rate"] = 1000.0 / kStepMs;
  state.counters["posts_per_s"] = static_cast<double>(output.posts.load()) / s;
  state.counters["failed_posts"] = static_cast<double>(output.failedPosts.load());
  state.counters["taken_fps_per_device"] = static_cast<double>(taken) / kDevices / s;
  state.counters["dropped_early_per_device_s"] = static_cast<double>(early) / kDevices / s;
  state.counters["replaced"] = static_cast<double>(replaced);
  state.counters["queue_full"] = static_cast<double>(queueFull);
  state.counters["failed_writes"] = static_cast<double>(failed);
  std::uint64_t driverWrites = 0;
  for (auto& w : driver->writes) driverWrites += w.load();
  state.counters["driver_writes"] = static_cast<double>(driverWrites);

  executor->Shutdown();
  server.Shutdown();
  serving.join();
}

BENCHMARK(BM_GlimSyncStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
