// The core UI API's costs: route matching on a table of the core's size (217 routes, literal
// and regular-expression ones mixed as in the real tables), and one keep-alive HTTPS POST
// through the game-event request kind to a handler that returns at once (latency percentiles).
#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config/fake.h"
#include "core/frontend/frontend.h"
#include "core/frontend/vyrel_internal/vyrel_internal.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace {

namespace web = core::frontend::web;

constexpr const char* kUuid =
    "([a-zA-Z0-9]{8}-[a-zA-Z0-9]{4}-[1-5][a-zA-Z0-9]{3}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{12})";

// 217 routes: for every fifth one a literal path, the others with capture groups; the last one
// is a regular expression that only its own paths match.
web::Server& Table() {
  static web::Server* s = [] {
    auto* server = new web::Server;
    auto answer = web::TextHandler(0, [](const std::vector<std::string>&) { return web::RouteAnswer{"{}", 200}; });
    for (int i = 0; i < 216; ++i) {
      std::string n = std::to_string(i);
      switch (i % 5) {
        case 0: server->addRoute("/literal/route" + n, "GET", answer); break;
        case 1: server->addRoute("/device/([0-9]+)/feature" + n, "GET", web::TextHandler(1, [](const auto&) { return web::RouteAnswer{}; })); break;
        case 2: server->addRoute(std::string("/configuration/") + kUuid + "/part" + n, "POST", web::TextHandler(1, [](const auto&) { return web::RouteAnswer{}; })); break;
        case 3: server->addRoute("/device/([0-9]+)/function/([a-zA-Z0-9_-]+)/v" + n, "POST", web::TextHandler(2, [](const auto&) { return web::RouteAnswer{}; })); break;
        default: server->addRoute("/product/([0-9a-fA-FxX]+)/op" + n, "PUT", web::TextHandler(1, [](const auto&) { return web::RouteAnswer{}; })); break;
      }
    }
    server->addRoute("/admin/productId/([0-9a-fA-FxX]+)/virtualDeviceEvents", "POST",
                     web::TextHandler(1, [](const auto&) { return web::RouteAnswer{}; }));
    return server;
  }();
  return *s;
}

void BM_MatchExact(benchmark::State& state) {
  web::Server& s = Table();
  const std::string method = "GET", path = "/literal/route105";
  for (auto _ : state) benchmark::DoNotOptimize(s.MatchedPattern(method, path));
  if (s.MatchedPattern(method, path).empty()) state.SkipWithError("no match");
}
BENCHMARK(BM_MatchExact)->Unit(benchmark::kNanosecond);

void BM_MatchLastRegex(benchmark::State& state) {
  web::Server& s = Table();
  const std::string method = "POST", path = "/admin/productId/0x1038A001/virtualDeviceEvents";
  for (auto _ : state) benchmark::DoNotOptimize(s.MatchedPattern(method, path));
  if (s.MatchedPattern(method, path).empty()) state.SkipWithError("no match");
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
