// A client of the hub's event socket "/eventing", as the hub's services and sub-applications
// join it, for end-to-end tests: it hears what every other client of the socket sends (the
// core's broadcasts among them: device status, settings and profile changes) and can send
// events of its own.
//
//   auto client = e2e::DesktopClient::Connect(*suite);                 // after suite->StartHub()
//   auto eventing = e2e::HubEventing::Open(*suite, (*client)->Token(), (*client)->HubCertificate());
//   auto status = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED",
//       [](const nlohmann::json& data) { return data.value("device", "") == "torvik_k1"; });
//
// The token is any the hub accepts (the desktop client's, or a sub-application's); it goes on
// the opening hand-shake as "Authorization: Bearer", so the socket joins at once, and the hub
// welcomes it with EVENT_NEW_CLIENT_CONNECTED before anything else. The dial trusts only the
// given certificate (the one the hub's main API presented first, see desktop_client.h).
//
// One task reads a client at a time; the client closes its socket when destroyed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace web {
class WebSocketConn;
}

namespace e2e {

class Suite;

class HubEventing {
 public:
  // Joins the socket of the hub that `suite` started and waits for its welcome.
  static base::Result<std::unique_ptr<HubEventing>> Open(const Suite& suite, const std::string& token,
                                                         const std::string& hubCertificatePem);
  ~HubEventing();

  // The data of the next event named `name` for which `match` holds (every one when `match` is
  // empty), skipping the others; fails after `limit`.
  base::Result<nlohmann::json> WaitForEvent(std::string_view name, const std::function<bool(const nlohmann::json&)>& match = {},
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends {"event": name, "data": data} to the other clients of the socket.
  base::Status Send(std::string_view name, const nlohmann::json& data);
  // Every envelope read so far ({"event", "data"}), in arrival order.
  const std::vector<nlohmann::json>& Seen() const { return seen_; }

 private:
  explicit HubEventing(std::shared_ptr<web::WebSocketConn> conn) : conn_(std::move(conn)) {}
  std::shared_ptr<web::WebSocketConn> conn_;
  std::vector<nlohmann::json> seen_;
};

}  // namespace e2e
