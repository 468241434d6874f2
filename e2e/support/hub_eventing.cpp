// The hub's event socket as the end-to-end tests join it.
#include "e2e/support/hub_eventing.h"

#include <chrono>

#include "e2e/support/suite.h"
#include "lib/base/format.h"
#include "lib/web/websocket.h"

namespace e2e {

base::Result<std::unique_ptr<ClientSock>> OpenHubEventing(const Suite& suite, const std::string& token,
                                                          const std::string& hubCertificatePem) {
  const std::string address = suite.MainAddress();
  // The address is read once, without polling, so the hub must have written it before this call.
  if (address.empty()) return base::Fail("the hub wrote no main API address");
  web::DialOptions dial;
  dial.trustedCertPem = hubCertificatePem;
  // The token travels with the opening request, so unlike DesktopClient::OpenSock no token event
  // is sent afterwards.
  dial.headers.Set("Authorization", "Bearer " + token);
  auto ws = web::DialWebSocket("wss://" + address + "/eventing", dial);
  if (!ws) return base::Fail(base::Errorf("joining /eventing: %w", ws.error()));
  auto sock = std::make_unique<ClientSock>(*ws);
  // Returning only after the welcome means the caller's first wait starts past it; on failure
  // `sock` closes the connection.
  if (auto welcome = sock->WaitForEvent("EVENT_NEW_CLIENT_CONNECTED", std::chrono::seconds(10)); !welcome) {
    return base::Fail(welcome.error());
  }
  return sock;
}

}  // namespace e2e
