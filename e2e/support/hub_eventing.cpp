// The hub's event socket as the end-to-end tests join it.
#include "e2e/support/hub_eventing.h"

#include "e2e/support/suite.h"
#include "lib/base/format.h"
#include "lib/web/websocket.h"

namespace e2e {

base::Result<std::unique_ptr<HubEventing>> HubEventing::Open(const Suite& suite, const std::string& token,
                                                             const std::string& hubCertificatePem) {
  const std::string address = suite.MainAddress();
  if (address.empty()) return base::Fail("the hub wrote no main API address");
  web::DialOptions dial;
  dial.trustedCertPem = hubCertificatePem;
  dial.headers.Set("Authorization", "Bearer " + token);
  auto ws = web::DialWebSocket("wss://" + address + "/eventing", dial);
  if (!ws) return base::Fail(base::Errorf("joining /eventing: %w", ws.error()));
  std::unique_ptr<HubEventing> client(new HubEventing(*ws));
  if (auto welcome = client->WaitForEvent("EVENT_NEW_CLIENT_CONNECTED", {}, std::chrono::seconds(10)); !welcome) {
    return base::Fail(welcome.error());
  }
  return client;
}

HubEventing::~HubEventing() {
  if (conn_) conn_->Close();
}

base::Result<nlohmann::json> HubEventing::WaitForEvent(std::string_view name,
                                                       const std::function<bool(const nlohmann::json&)>& match,
                                                       std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    conn_->SetReadDeadline(end);
    auto frame = conn_->ReadMessage();
    if (!frame) return base::Fail(base::Errorf("waiting for %s on /eventing: %w", name, frame.error()));
    nlohmann::json message = nlohmann::json::parse(frame->data, nullptr, false);
    if (!message.is_object()) continue;
    seen_.push_back(message);
    if (message.value("event", "") != name) continue;
    nlohmann::json data = message.contains("data") ? message["data"] : nlohmann::json();
    if (!match || match(data)) return data;
  }
}

base::Status HubEventing::Send(std::string_view name, const nlohmann::json& data) {
  const nlohmann::json message = {{"event", name}, {"data", data}};
  conn_->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  return conn_->WriteMessage(web::MessageType::kText, message.dump());
}

}  // namespace e2e
