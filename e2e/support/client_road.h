// A test fixture for the roads the desktop client drives: a suite installed in a fresh folder, its
// hub started and the stand-in desktop client connected; on a failure the hub's log is printed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "e2e/support/desktop_client.h"
#include "e2e/support/suite.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/testing/testing.h"
#include "lib/web/websocket.h"

namespace e2e {

class ClientRoadTest : public ::testing::Test {
 protected:
  // `folder` names the suite's folder below the temporary folder (the process id is added).
  explicit ClientRoadTest(std::string folder) : folder_(std::move(folder)) {}

  // Runs once the suite is installed, before its hub starts (an accounts stand-in, say).
  virtual void BeforeHubStarts() {}
  // How the hub is started (through the launcher, say).
  virtual HubOptions StartOptions() { return hubOptions_; }
  // Runs once the hub started, before the client connects (a hub that opens no client: the
  // test writes what a client would be given).
  virtual void AfterHubStarts() {}

  void SetUp() override {
    auto suite = Suite::Install(std::filesystem::temp_directory_path() / (folder_ + "_" + std::to_string(::getpid())));
    ASSERT_TRUE(suite) << suite.error().Text();
    suite_ = std::move(*suite);
    BeforeHubStarts();
    if (HasFatalFailure() || IsSkipped()) return;
    auto started = suite_->StartHub(StartOptions());
    ASSERT_TRUE(started) << started.error().Text();
    AfterHubStarts();
    if (HasFatalFailure()) return;
    auto client = DesktopClient::Connect(*suite_);
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::move(*client);
  }
  void TearDown() override {
    if (suite_ && HasFailure()) std::cerr << "hub log:\n" << Read(suite_->home() / "Logs" / "tova-errorlog.txt");
    suite_.reset();
  }

  // A request to the core's API as the client makes it: the core's certificate pinned as met, the
  // core API key as the bearer, a body sent as JSON. Retried for up to a minute while the core is
  // not listening yet or `done` refuses the answer (by default: until the key is accepted, since
  // a core of an earlier run may still own the address for a moment after a restart).
  base::Result<::web::HttpResponse> CoreCall(
      const std::string& method, const std::string& path, const std::string& body = "",
      const std::function<bool(const ::web::HttpResponse&)>& done = [](const ::web::HttpResponse& a) {
        return a.status != 401;
      }) {
    base::Result<::web::HttpResponse> last = base::Fail("the core did not register");
    WaitFor(
        [&] {
          const std::string address = suite_->CoreAddress();
          auto colon = address.rfind(':');
          if (colon == std::string::npos) return false;
          auto cert = ::web::testing::PresentedCertificate(address.substr(0, colon),
                                                           static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
          if (!cert) {
            last = base::Fail(cert.error());
            return false;
          }
          auto http = ::web::HttpClient::New({.pinnedPem = *cert, .bearerToken = client_->CoreApiKey()});
          if (!http) return false;
          ::web::HttpRequest r;
          r.method = method;
          r.url = "https://" + address + path;
          if (!body.empty()) {
            r.headers = {{"Content-Type", "application/json"}};
            r.body = body;
          }
          last = (*http)->Do(r);
          return last.has_value() && done(*last);
        },
        std::chrono::seconds(60));
    return last;
  }

  // A client for the server at `address` ("host:port": the core's or the lighting service's API)
  // that trusts the certificate it presents first and sends the core API key, which both take.
  std::shared_ptr<::web::HttpClient> KeyedClientFor(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return nullptr;
    const std::string host = address.substr(0, colon);
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
    std::string pem;
    EXPECT_TRUE(WaitFor([&] {
      auto presented = ::web::testing::PresentedCertificate(host, port);
      if (presented) pem = *presented;
      return presented.has_value();
    }));
    auto client = ::web::HttpClient::New({.pinnedPem = pem, .bearerToken = client_->CoreApiKey()});
    EXPECT_TRUE(client) << client.error().Text();
    return client ? *client : nullptr;
  }

  // The client's push socket on the core, as the desktop client opens it: its file:// origin and
  // the core API key, the core's certificate pinned as first met; past the core's greeting.
  base::Result<std::unique_ptr<ClientSock>> OpenCoreSock() {
    const std::string address = suite_->CoreAddress();
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return base::Fail("the core did not register");
    auto cert = ::web::testing::PresentedCertificate(address.substr(0, colon),
                                                     static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
    if (!cert) return base::Fail(cert.error());
    ::web::DialOptions dial;
    dial.trustedCertPem = *cert;
    dial.headers.Set("Authorization", "Bearer " + client_->CoreApiKey());
    dial.headers.Set("Origin", "file://");
    auto ws = ::web::DialWebSocket("wss://" + address + "/sock", dial);
    if (!ws) return base::Fail(ws.error());
    auto sock = std::make_unique<ClientSock>(*ws);
    // The core greets every client with its heartbeat.
    if (auto hb = sock->WaitForEvent("hb", std::chrono::seconds(10)); !hb) return base::Fail(hb.error());
    return sock;
  }

  // The hub's one core once it is another than `previous` (the hub started it again); 0 when it
  // is not within `limit`.
  int NextCore(int previous, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<int> cores;
    const bool started = WaitFor(
        [&] {
          cores = Children(suite_->hub().Pid(), suite_->coreProgram());
          return cores.size() == 1 && cores[0] != previous;
        },
        limit);
    return started ? cores[0] : 0;
  }

  // A main-API request as the desktop client makes it: the status and the decoded answer (a
  // discarded value when it is no JSON; 0 and null when the request failed).
  std::pair<int, nlohmann::json> Ask(const std::string& method, std::string_view path, std::string body = "") {
    auto res = client_->Do(method, path, std::move(body));
    EXPECT_TRUE(res) << res.error().Text();
    if (!res) return {0, nullptr};
    return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
  }

  // Shared with the other tests of a fixture that keeps one running suite for them all
  // (DemoSuiteReads); a test's own otherwise.
  std::shared_ptr<Suite> suite_;
  std::shared_ptr<DesktopClient> client_;
  // How SetUp starts the hub; BeforeHubStarts may change it.
  HubOptions hubOptions_;

 private:
  std::string folder_;
};

}  // namespace e2e
