// Games posting /game_event through the public API and the forwarding service to a fake core,
// over one keep-alive libcurl client. Run by hand, e.g. under `taskset -c 0`.
//   BM_PostGameEvent         events/s with the core answering
//   BM_PostGameEventHubOnly  events/s with no core (nothing is forwarded)
//   BM_PacedGameEvents       1,000 events/s for 2 s; p99_us is the 99th percentile latency
// cpu_us is the CPU time of the whole process (client, hub and fake core) per event: where the
// machine is shared, it tells the cost of an event apart from the time spent waiting for a CPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "lib/base/task.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "tova/publicapi/servers.h"
#include "tova/publicapi/vyrel/public_api.h"

namespace {

namespace ipc = tova::vyrel::vyrel_ipc;
using namespace tova::publicapi;
using namespace tova::publicapi::vyrel;

// Tells the forwarding service where the core is. Only the name "drevon" can be running, and only
// while the flag is set, but the data lookup returns the same app for any name.
class SubApps final : public ipc::SubAppsI {
 public:
  bool IsSubAppRunning(const std::string& name) override { return name == "drevon" && running; }
  base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string&) override { return app; }
  bool running = true;
  tova::sub_apps::SubApp app;
};

// Keeps the handlers it is given and never calls them, so no event reaches the service from this
// side. Every registration gets the same id, and unregistering removes nothing.
class Events final : public eventing::IEventManager {
 public:
  std::string Register(std::string, eventing::HandlerFunc h) override {
    handlers.push_back(std::move(h));
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string, eventing::eventHandler) override {}
  std::vector<eventing::HandlerFunc> handlers;
};

// Posting needs no store.
class NoStore final : public vyrelModel {
 public:
  // Each method here that returns a status or result fails with "none", so a posting path that
  // came to depend on the store would see an error, not an invented value.
  base::Status CreateOrUpdateGameMetadata(const vyrel_types::GameMetadata&) override { return base::Fail("none"); }
  base::Result<vyrel_types::GameMetadata> GetGameMetadata(const vyrel_types::GameName&) override { return base::Fail("none"); }
  base::Status CreateOrUpdateRegisteredEvent(const vyrel_types::GameEventPairWithEventMetadata&, bool) override { return base::Fail("none"); }
  base::Status BindEventHandlers(vyrel_types::GameEventWithMultipleHandlers&) override { return base::Fail("none"); }
  base::Result<vyrel_types::GameEventWithBothHandlerLevels> GetEventWithAllHandlers(const vyrel_types::GameName&,
                                                                                     const vyrel_types::EventName&) override {
    return base::Fail("none");
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> GetAllGameEventPairsWithHandlerData() override {
    return base::Fail("none");
  }
  base::Status RemoveEvent(const vyrel_types::GameName&, const vyrel_types::EventName&) override { return base::Fail("none"); }
  base::Result<std::vector<vyrel_types::GameEventPair>> RemoveGameAndEvents(const vyrel_types::GameName&) override {
    return base::Fail("none");
  }
  void SendVyrelNewDataNotification(const vyrel_types::GameName&, const vyrel_types::EventName&) override {}
  base::Status SetTimelineEvents(const vyrel_types::TimelineEventList&, bool) override { return base::Fail("none"); }
  base::Status SetAutoclipRules(const vyrel_types::AutoclipRuleList&) override { return base::Fail("none"); }
  base::Result<vyrel_types::AutoclipRuleList> GetAutoclipRulesForCurrentUser(const vyrel_types::GameName&) override {
    return base::Fail("none");
  }
  base::Status EnableOrDisableGame(const vyrel_types::GameName&, bool) override { return base::Fail("none"); }
  base::Status SetAutoclipSettingsForCurrentUser(const vyrel_types::AutoclipSettingsData&) override {
    return base::Fail("none");
  }
  base::Result<std::vector<vyrel_types::AutoclipGameSettings>> GetAllAutoclipSettingsForCurrentUser() override {
    return base::Fail("none");
  }
  base::Result<std::map<std::string, nlohmann::json>> GetGameIntegrationGamesOptions(const vyrel_types::GameName&) override {
    return base::Fail("none");
  }
  base::Status SetGameIntegrationGamesOptions(const vyrel_types::GameName&,
                                              const std::map<std::string, nlohmann::json>&) override {
    return base::Fail("none");
  }
  base::Result<std::vector<vyrel_types::VyrelDevice>> FillInHandlersForDrevon3VyrelDevices(
      const vyrel_types::Drevon3VyrelDeviceList&) override {
    return base::Fail("none");
  }
  base::Result<vyrel_types::GameEventListWithBothHandlerLevels> SetUserHandlersForDeviceAndGame(
      const vyrel_types::HandlersForEventForGame&) override {
    return base::Fail("none");
  }
};

// Drops each broadcast, so the cost of delivering to listeners is not part of the figures.
class NoRelay final : public eventDistributor {
 public:
  void BroadcastToGroup(std::string_view, std::string_view, const base::JsonAny&) override {}
};

// The whole chain in one process: client, public API server, router, handler, forwarding service
// and a TLS fake core. Each benchmark function builds its own before its timed loop starts.
struct Hub {
  explicit Hub(bool withCore) {
    // The core keeps nothing of what it receives, as the real one does.
    core = std::move(*web::testing::TestServer::Start({.tls = true, .certificate = std::nullopt, .keepRequests = false}));
    core->SetHandler([](const web::testing::RecordedRequest&) { return web::testing::ScriptedResponse{.status = 200, .body = "{}"}; });
    // The flag, address and certificate are filled in before ipc::Init receives the object, so the
    // service finds them complete whenever it first asks.
    subApps = std::make_shared<SubApps>();
    subApps->running = withCore;
    subApps->app.Name = "drevon";
    subApps->app.Metadata.EncryptedWebServerAddress = core->Address();
    // The forwarding service is given the test server's own certificate, to go with the encrypted
    // address above.
    subApps->app.SecretMetadata.EncryptedWebServerAddressCertText = core->CertificatePem();
    forwarding = ipc::Init(events, subApps, "core-key");
    handler = std::make_shared<VyrelHandler>(std::make_shared<NoRelay>(), std::make_shared<NoStore>(), nullptr, forwarding);
    router = PublicVyrelAPI(handler).Routes();
    web::ServerLimits limits;
    limits.maxBodyBytes = kPublicAPIBodyCap;
    // Port 0 lets the system pick a free port, so runs do not collide on a fixed one. The number
    // is known only once the server is listening, which is why the url is built last.
    server = std::make_unique<Server>("127.0.0.1:0", router->AsHandler(), limits);
    // Serve occupies its thread, so it gets a task of its own while the constructor waits for the
    // port.
    serving = base::StartTask("serve", [this] { (void)server->Serve(); });
    while (!server->portReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client = *web::HttpClient::New({});
    url = "http://127.0.0.1:" + std::to_string(server->Port()) + "/game_event";
  }
  ~Hub() {
    (void)server->Shutdown();
    // The task reaches the server through this object, so it has to finish before the members are
    // destroyed.
    serving.Join();
  }
  // True only for a 200 answer; a transport failure and any other status both count as false. Each
  // call sends the same event.
  bool Post() {
    auto res = client->Post(url, R"({"game":"MYGAME","event":"HEALTH","data":{"value":75}})",
                            {{"Content-Type", "application/json"}});
    return res && res->status == 200;
  }
  // Members are destroyed in reverse order, so the order here matters: the client and server go
  // before the router and handler, and the forwarding service goes before the events object it was
  // given.
  std::unique_ptr<web::testing::TestServer> core;
  std::shared_ptr<SubApps> subApps;
  Events events;
  std::shared_ptr<ipc::ipcService> forwarding;
  std::shared_ptr<VyrelHandler> handler;
  std::unique_ptr<web::Router> router;
  std::unique_ptr<Server> server;
  base::Task serving;
  std::shared_ptr<web::HttpClient> client;
  std::string url;
};

double ProcessCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  // In microseconds: 2 s and 500,000 ns give 2,000,500.
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void Run(benchmark::State& state, bool withCore) {
  Hub hub(withCore);
  // Read after the hub is built, so starting the servers and making the certificate are not
  // charged to the events.
  double cpuStart = ProcessCpuMicros();
  for (auto _ : state) {
    if (!hub.Post()) state.SkipWithError("post failed");
  }
  // The lower bound of 1 avoids dividing by zero when no iteration ran.
  state.counters["cpu_us"] = (ProcessCpuMicros() - cpuStart) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations());
}

void BM_PostGameEvent(benchmark::State& state) { Run(state, true); }
// The fake core is started here too, but is reported as not running.
void BM_PostGameEventHubOnly(benchmark::State& state) { Run(state, false); }

void BM_PacedGameEvents(benchmark::State& state) {
  Hub hub(true);
  for (auto _ : state) {
    std::vector<double> latencies;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_until(next);
      auto start = std::chrono::steady_clock::now();
      if (!hub.Post()) state.SkipWithError("post failed");
      latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      // The schedule advances by a fixed 1 ms, not from the end of the last post. After a post
      // that took 3 ms the next ones start at once until the schedule is caught up, which keeps
      // the average at 1,000 a second. Latency runs from the actual start, so lateness against the
      // schedule is not in it.
      next += std::chrono::milliseconds(1);
    }
    std::sort(latencies.begin(), latencies.end());
    // With 2000 sorted samples this is index 1980, and the median below is index 1000.
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
    state.counters["p50_us"] = latencies[latencies.size() / 2];
  }
}

// The calling thread mostly waits while other threads do the work, so rates are taken from wall
// time and not from its own CPU time.
BENCHMARK(BM_PostGameEvent)->UseRealTime();
BENCHMARK(BM_PostGameEventHubOnly)->UseRealTime();
// One iteration already holds the 2000 posts, and a further one would overwrite the percentiles.
BENCHMARK(BM_PacedGameEvents)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
