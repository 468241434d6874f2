// A UI API server for route tests: the real FrontendServer with the core key and the shared test
// certificate on a free loopback port, serving the tables it is given, and a pinned HTTPS client
// that sends the key. Start it in a test's SetUp; it stops when destroyed.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/config/fake.h"
#include "core/frontend/frontend.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/tests/support/test_cert.h"

namespace core::frontend::route_testing {

struct RouteAnswer {
  long status = 0;
  std::string body;
};

class RouteServer {
 public:
  static constexpr char kKey[] = "route-test-key";

  // Serves `api` with admin APIs on or off, after `configure` (when given) set the rest of the
  // configuration the gates read; false when the server or the client cannot start.
  bool Start(DrevonAPI api, bool adminApis = false, const std::function<void(config::FakeConfig&)>& configure = {}) {
    config_ = std::make_shared<config::FakeConfig>();
    config_->ServerAddress = "127.0.0.1:0";
    config_->ApiKey = kKey;
    config_->AdminApis = adminApis;
    if (configure) configure(*config_);
    api_ = std::move(api);
    server_ = std::make_unique<FrontendServer>(config_);
    const auto& cert = ::web::testing::SharedTestCert();
    SSL_CTX_up_ref(cert.ctx);
    tls_.Context = certificate::SslContextRef(cert.ctx);
    serving_ = std::thread([this] { server_->Routes(api_, tls_); });
    for (int i = 0; i < 2000 && server_->Port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (server_->Port() == 0) return false;
    auto client = ::web::HttpClient::New({.pinnedPem = cert.certPem, .bearerToken = kKey});
    if (!client) return false;
    client_ = *client;
    return true;
  }

  ~RouteServer() {
    if (server_) server_->Shutdown();
    if (serving_.joinable()) serving_.join();
  }

  // One request; a body goes with `contentType` (none when it is empty). Status 0 when the
  // request itself failed.
  RouteAnswer Call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& contentType = "application/json") {
    ::web::HttpRequest r;
    r.method = method;
    r.url = "https://127.0.0.1:" + std::to_string(server_->Port()) + path;
    if (!body.empty()) {
      if (!contentType.empty()) r.headers = {{"Content-Type", contentType}};
      r.body = body;
    }
    auto answer = client_->Do(r);
    if (!answer) return {0, answer.error().Text()};
    return {answer->status, answer->body};
  }

 private:
  std::shared_ptr<config::FakeConfig> config_;
  DrevonAPI api_;
  std::unique_ptr<FrontendServer> server_;
  certificate::ServerTlsConfig tls_;
  std::thread serving_;
  std::shared_ptr<::web::HttpClient> client_;
};

}  // namespace core::frontend::route_testing
