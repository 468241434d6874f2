// Test support for every relay built on the engine: the relay's socket routes behind a plain
// loopback server, raw websocket clients of it, and what those clients read. Test programs only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/task.h"
#include "lib/web/router.h"
#include "lib/web/server.h"
#include "lib/web/tests/support/raw_client.h"

namespace event_distribution::testing {

// The next data frame's text; "<close CODE>" for a close frame, "<reason>" when reading fails.
std::string Next(web::testing::RawWebSocket& ws);

// Waits up to 10 s until `count()` is `n`; the test fails otherwise.
void WaitForClients(const std::function<size_t()>& count, size_t n);

// A relay (the engine's EventDistributor or a program's wrapper of it: anything with Run,
// Shutdown and ClientCount) made from `args`, whose routes `routes` adds to the router; it runs
// and a server with `serverOptions` on 127.0.0.1, with a port of the system's choosing, serves
// the routes. The destructor shuts the relay down first, then the server.
template <class Distributor>
class RelayHost {
 public:
  template <class... Args>
  RelayHost(const std::function<void(Distributor&, web::Router&)>& routes, web::ServerOptions serverOptions,
            Args&&... args)
      : distributor(std::forward<Args>(args)...) {
    routes(distributor, router);
    distributor.Run();
    server = *web::HttpServer::Listen("127.0.0.1:0", router.AsHandler(), std::move(serverOptions));
    serve = base::StartTask("serve", [this] { (void)server->Serve(); });
  }
  ~RelayHost() {
    distributor.Shutdown();
    (void)server->Shutdown(std::chrono::seconds(5));
    serve.Join();
  }
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;

  // A raw client of `path`; null (and a failed test) when the hand-shake fails.
  std::unique_ptr<web::testing::RawWebSocket> Connect(std::string_view path, web::testing::RawConn::Options options = {}) {
    auto ws = web::testing::RawWebSocket::Connect(server->Port(), path, {}, options);
    EXPECT_TRUE(ws) << ws.error().Text();
    return ws ? std::move(*ws) : nullptr;
  }
  void WaitForClients(size_t n) {
    testing::WaitForClients([this] { return distributor.ClientCount(); }, n);
  }

  Distributor distributor;
  web::Router router;
  std::shared_ptr<web::HttpServer> server;
  base::Task serve;
};

}  // namespace event_distribution::testing
