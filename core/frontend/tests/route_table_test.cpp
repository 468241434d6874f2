// The core's whole route table as its start-up joins it: with every gate open each route of the
// core's tables is registered exactly once, with the websocket endpoints as raw handlers; with
// this platform's gates (no clip feature, no admin APIs, a production release build) the gated
// routes are absent and the rest remain.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/config/fake.h"
#include "core/frontend/frontend.h"
#include "core/frontend/tests/core_route_rows.h"
#include "core/frontend/tests/core_route_table.h"
#include "lib/web/tests/support/test_cert.h"

namespace route_table_test {

using core::frontend::route_rows::AllRoutes;
using core::frontend::route_rows::Gated;
using core::frontend::route_rows::Route;

struct Registered {
  std::vector<Route> routes;
  std::vector<std::string> raw;
  // For each row of the list: the pattern of the route that takes the row's sample path.
  std::vector<std::string> sampled;
};

// The table a core with `config`'s gates serves.
Registered Serve(std::shared_ptr<core::config::FakeConfig> config) {
  config->ServerAddress = "127.0.0.1:0";
  config->ApiKey = "route-table-key";
  core::frontend::FrontendServer server(config);
  const auto& cert = ::web::testing::SharedTestCert();
  SSL_CTX_up_ref(cert.ctx);
  certificate::ServerTlsConfig tls;
  tls.Context = certificate::SslContextRef(cert.ctx);
  core::frontend::DrevonAPI api = core::frontend::route_testing::CoreRouteTables();
  std::thread serving([&] { server.Routes(api, tls); });
  // The tables are complete before the listener opens.
  for (int i = 0; i < 2000 && server.Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Registered out;
  if (server.Port() != 0) {
    for (const auto& e : server.Server().RouteTable()) out.routes.push_back({e.method, e.pattern});
    out.raw = server.Server().HandlerFunctionPatterns();
    for (const Route& r : AllRoutes()) {
      out.sampled.emplace_back(server.Server().MatchedPattern(r.method, core::frontend::route_rows::SamplePath(r.pattern)));
    }
  }
  server.Shutdown();
  serving.join();
  return out;
}

// What `expected` and `got` do not share, once per route: missing ones, then unexpected ones
// (a route registered twice counts as unexpected the second time).
std::string Differences(const std::vector<Route>& expected, const std::vector<Route>& got) {
  std::map<Route, int> count;
  for (const Route& r : expected) ++count[r];
  for (const Route& r : got) --count[r];
  std::string missing, unexpected;
  for (const auto& [r, n] : count) {
    if (n > 0) missing += "  " + r.method + " " + r.pattern + "\n";
    if (n < 0) unexpected += "  " + r.method + " " + r.pattern + "\n";
  }
  return (missing.empty() ? "" : "missing:\n" + missing) + (unexpected.empty() ? "" : "unexpected:\n" + unexpected);
}

std::map<std::string, int> PerMethod(const std::vector<Route>& routes) {
  std::map<std::string, int> n;
  for (const Route& r : routes) ++n[r.method];
  return n;
}

TEST(CoreRouteTable, TheListIsTheCoresWholeTable) {
  const auto all = AllRoutes();
  EXPECT_EQ(all.size(), 217u);
  EXPECT_EQ(PerMethod(all), (std::map<std::string, int>{{"DELETE", 6}, {"GET", 72}, {"POST", 132}, {"PUT", 7}}));
  std::vector<Route> always;
  for (const Route& r : all)
    if (!Gated(r)) always.push_back(r);
  EXPECT_EQ(always.size(), 171u);
  EXPECT_EQ(PerMethod(always), (std::map<std::string, int>{{"DELETE", 6}, {"GET", 53}, {"POST", 105}, {"PUT", 7}}));
}

// Every gate open: each row of the list is registered once, by method and pattern; a failure
// lists what is missing and what is not in the list.
TEST(CoreRouteTable, EveryGateOpenRegistersEachRouteOnce) {
  auto config = std::make_shared<core::config::FakeConfig>();
  config->Reelmark = true;
  config->AdminApis = true;
  config->DBEnv = "development";
  const Registered got = Serve(config);
  EXPECT_EQ(Differences(AllRoutes(), got.routes), "");
  EXPECT_EQ(got.routes.size(), 217u);
  EXPECT_EQ(got.raw, (std::vector<std::string>{"/sock", "/eventing"}));
  // The sample path of each row, which the end-to-end sweep asks, reaches that row's route.
  const auto all = AllRoutes();
  ASSERT_EQ(got.sampled.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(got.sampled[i], all[i].pattern) << all[i].method << " " << core::frontend::route_rows::SamplePath(all[i].pattern);
  }
}

// This platform's gates (no clip service, no administrator routes, a production release build)
// leave exactly the rows that are always registered.
TEST(CoreRouteTable, ThisPlatformsGatesLeaveTheAlwaysRegisteredRoutes) {
  auto config = std::make_shared<core::config::FakeConfig>();
  config->Reelmark = false;
  config->AdminApis = false;
  config->DBEnv = "production";
  config->PreRelease = false;
  const Registered got = Serve(config);
  std::vector<Route> always;
  for (const Route& r : AllRoutes())
    if (!Gated(r)) always.push_back(r);
  EXPECT_EQ(Differences(always, got.routes), "");
  EXPECT_EQ(got.routes.size(), 171u);
  EXPECT_EQ(got.raw, (std::vector<std::string>{"/sock", "/eventing"}));
}

}  // namespace route_table_test
