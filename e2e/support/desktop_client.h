// The desktop client's side of the running suite, for end-to-end tests: what the stand-in
// desktop client (standin_client_main.cpp) received when the hub opened it, and requests and
// the push socket on the hub's main API made with that client token, as the real client makes
// them.
//
//   auto client = e2e::DesktopClient::Connect(*suite);      // after suite->StartHub()
//   auto settings = (*client)->Get("/settings");
//   auto sock = (*client)->OpenSock();
//   auto changed = (*sock)->WaitForEvent("EVENT_APP_SETTING_CHANGED");
//
// Trust: the test pins the certificate the hub's main API presents at the first connection
// (the hub makes a new one at every start), so every later request and socket of this client
// talks to that hub only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/websocket.h"

namespace e2e {

class Suite;

// The client's push socket /sock, signed in with the client token (or another socket of the same
// envelopes, such as the hub's /eventing: hub_eventing.h).
class ClientSock {
 public:
  explicit ClientSock(std::shared_ptr<web::WebSocketConn> conn) : conn_(std::move(conn)) {}
  ~ClientSock();
  // The data of the next event named `name`, skipping the others; fails after `limit`.
  base::Result<nlohmann::json> WaitForEvent(std::string_view name,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The same for the next one whose data `match` holds for.
  base::Result<nlohmann::json> WaitForEvent(std::string_view name, const std::function<bool(const nlohmann::json&)>& match,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends {"event": name, "data": data} to the relay, as the client sends its own events.
  base::Status Send(std::string_view name, const nlohmann::json& data);
  // Every event read so far, as {"event": ..., "data": ...}, in arrival order.
  const std::vector<nlohmann::json>& Seen() const { return seen_; }

 private:
  std::shared_ptr<web::WebSocketConn> conn_;
  std::vector<nlohmann::json> seen_;
};

class DesktopClient {
 public:
  // Waits (up to `limit`) until the hub has opened the stand-in client, reads what it was
  // given and pins the certificate the hub's main API presents.
  static base::Result<std::unique_ptr<DesktopClient>> Connect(const Suite& suite,
                                                              std::chrono::milliseconds limit = std::chrono::seconds(60));

  // What the hub handed the client: its bearer token, the core API key, its arguments.
  const std::string& Token() const { return token_; }
  const std::string& CoreApiKey() const { return coreApiKey_; }
  const std::vector<std::string>& Args() const { return args_; }
  // The hub's main API certificate as pinned.
  const std::string& HubCertificate() const { return certificate_; }

  // A request to the main API with the client token.
  base::Result<web::HttpResponse> Do(const std::string& method, std::string_view path, std::string body = "");
  base::Result<web::HttpResponse> Get(std::string_view path) { return Do("GET", path); }
  base::Result<web::HttpResponse> Post(std::string_view path, std::string body) { return Do("POST", path, std::move(body)); }
  // /sock, past the sign-in exchange.
  base::Result<std::unique_ptr<ClientSock>> OpenSock();

 private:
  DesktopClient() = default;
  std::string address_;  // host:port of the main API
  std::string token_, coreApiKey_, certificate_;
  std::vector<std::string> args_;
  std::shared_ptr<web::HttpClient> http_;
};

}  // namespace e2e
