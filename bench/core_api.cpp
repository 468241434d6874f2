// The core UI API's costs: route matching on the core's own route table with every gate open
// (the tables as the core's start-up joins them), and one keep-alive HTTPS POST through the
// game-event request kind to a handler that returns at once (latency percentiles). The
// framework's figures: an exact path under 1 us, the last regular-expression route under 20 us.
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config/fake.h"
#include "core/frontend/frontend.h"
#include "core/frontend/tests/core_route_table.h"
#include "core/frontend/vyrel_internal/vyrel_internal.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace {

namespace web = core::frontend::web;

// The core's table, registered by a server with every gate open that is left serving on a
// free port for the benchmark's lifetime.
web::Server& Table() {
  static core::frontend::FrontendServer* server = [] {
    auto config = std::make_shared<core::config::FakeConfig>();
    config->DataDir = "/nonexistent-core-api-bench";
    config->ServerAddress = "127.0.0.1:0";
    config->ApiKey = "bench-key";
    config->Reelmark = true;
    config->AdminApis = true;
    config->DBEnv = "development";
    auto* s = new core::frontend::FrontendServer(config);
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    auto* tls = new certificate::ServerTlsConfig;
    tls->Context = certificate::SslContextRef(cert.ctx);
    auto* api = new core::frontend::DrevonAPI(core::frontend::route_testing::CoreRouteTables());
    std::thread([s, api, tls] { s->Routes(*api, *tls); }).detach();
    while (s->Port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s;
  }();
  return server->Server();
}

// A path that only `pattern` takes: each capture group replaced by a value it accepts.
std::string SamplePath(std::string pattern) {
  static const std::map<std::string, std::string> kValues = {
      {"([0-9]+)", "12"},
      {std::string(web::kUUIDGroup), "0a1b2c3d-4e5f-4a7b-8c9d-0e1f2a3b4c5d"},
      {"([a-zA-Z0-9_-]+)", "fn_1"},
      {"([a-zA-Z0-9]+)", "sw1"},
      {"([0-9a-fA-FxX]+)", "0x1038A001"},
      {"([0-9A-Fa-f\\-]+)", "ab-12"},
      {"([a-zA-Z0-9_]+)", "promo_1"},
  };
  for (const auto& [group, value] : kValues) {
    for (auto at = pattern.find(group); at != std::string::npos; at = pattern.find(group)) pattern.replace(at, group.size(), value);
  }
  return pattern;
}

void BM_MatchExact(benchmark::State& state) {
  web::Server& s = Table();
  const std::string method = "GET", path = "/reelmark/clips";
  for (auto _ : state) benchmark::DoNotOptimize(s.MatchedPattern(method, path));
  if (s.MatchedPattern(method, path) != path) state.SkipWithError("no match");
}
BENCHMARK(BM_MatchExact)->Unit(benchmark::kNanosecond);

// The regular-expression route registered last: every earlier route is tried first.
void BM_MatchLastRegex(benchmark::State& state) {
  web::Server& s = Table();
  std::string method, pattern;
  for (const auto& r : s.RouteTable()) {
    if (r.pattern.find('(') != std::string::npos) {
      method = r.method;
      pattern = r.pattern;
    }
  }
  const std::string path = SamplePath(pattern);
  for (auto _ : state) benchmark::DoNotOptimize(s.MatchedPattern(method, path));
  if (pattern.empty() || s.MatchedPattern(method, path) != pattern) state.SkipWithError("no match");
  state.counters["routes"] = static_cast<double>(s.RouteCount());
}
BENCHMARK(BM_MatchLastRegex)->Unit(benchmark::kMicrosecond);

void BM_GameEventPost(benchmark::State& state) {
  auto config = std::make_shared<core::config::FakeConfig>();
  config->DataDir = "/nonexistent-core-api-bench";
  config->ServerAddress = "127.0.0.1:0";
  config->ApiKey = "bench-key";
  core::frontend::FrontendServer server(config);
  const auto& cert = ::web::testing::SharedTestCert();
  SSL_CTX_up_ref(cert.ctx);
  certificate::ServerTlsConfig tls;
  tls.Context = certificate::SslContextRef(cert.ctx);
  core::frontend::DrevonAPI api;
  api.tables.push_back([](web::Server& s) {
    s.addRoute("/vyrelInternal/game_event/v1", "POST",
               core::frontend::vyrel_internal::gameEventHandler<vyrel_types::GameEvent>(
                   [](vyrel_types::GameEvent& e) -> core::frontend::communication::ShowOutcome {
                     return {"game_event", e, false, std::nullopt};
                   }));
  });
  std::thread serving([&] { server.Routes(api, tls); });
  while (server.Port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto client = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = "bench-key"});
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/vyrelInternal/game_event/v1";
  const std::string body = R"({"game":"GAME","event":"HEALTH","data":{"value":57}})";
  const ::web::HeaderList headers = {{"Content-Type", "application/json"}};
  (void)(*client)->Post(url, body, headers);  // the hand-shake, outside the measurement

  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = (*client)->Post(url, body, headers);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  server.Shutdown();
  serving.join();
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros.empty() ? 0.0 : micros[std::min(micros.size() - 1, static_cast<size_t>(q * static_cast<double>(micros.size())))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
}
BENCHMARK(BM_GameEventPost)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
