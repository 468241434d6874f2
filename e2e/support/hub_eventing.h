// A client of the hub's event socket "/eventing", as the hub's services and sub-applications
// join it, for end-to-end tests: it hears what every other client of the socket sends (the
// core's broadcasts among them: device status, settings and profile changes) and can send
// events of its own. The socket carries the {"event", "data"} envelopes of the client's push
// socket, so it is read through the same ClientSock (desktop_client.h).
//
//   auto client = e2e::DesktopClient::Connect(*suite);                 // after suite->StartHub()
//   auto eventing = e2e::OpenHubEventing(*suite, (*client)->Token(), (*client)->HubCertificate());
//   auto status = (*eventing)->WaitForEvent("EVENT_DEVICE_STATUS_CHANGED",
//       [](const nlohmann::json& data) { return data.value("device", "") == "torvik_k1"; });
//
// The token is any the hub accepts (the desktop client's, or a sub-application's); it goes on
// the opening hand-shake as "Authorization: Bearer", so the socket joins at once, and the hub
// welcomes it with EVENT_NEW_CLIENT_CONNECTED, which Open waits for. The dial trusts only the
// given certificate (the one the hub's main API presented first, see desktop_client.h).
#pragma once

#include <memory>
#include <string>

#include "e2e/support/desktop_client.h"
#include "lib/base/error.h"

namespace e2e {

class Suite;

// Joins the event socket of the hub that `suite` started, past its welcome.
base::Result<std::unique_ptr<ClientSock>> OpenHubEventing(const Suite& suite, const std::string& token,
                                                          const std::string& hubCertificatePem);

}  // namespace e2e
