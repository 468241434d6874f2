// The hub's three local listening addresses, chosen before anything else at start-up.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "tova/config/config.h"

namespace tova::config {

struct PortRange {
  int first = 6327;
  int last = 6336;
};
inline constexpr PortRange kHubPortRange{6327, 6336};
// The variable that moves the hub's range for a run: its first port, the range then being that
// port and the nine after it. Test runs give each hub a range of its own this way, so hubs of
// several runs can start side by side.
inline constexpr const char* kPortBaseVariable = "TOVA_PORT_BASE";

// kHubPortRange, or the range TOVA_PORT_BASE names when it holds a whole number from 1024 to
// 65526; any other value is passed over.
PortRange HubPortRange(const EnvLookup& env = ProcessEnv());

struct WebServerAddresses {
  std::string tls;         // the main API (TLS)
  std::string external;    // the external event socket
  std::string publicAddr;  // the public game-event API (plain)
};

// True when `text` matches the loopback pattern, has a colon, and the part after its last
// colon is a whole number within `range`.
bool validateAddress(std::string_view text, PortRange range = kHubPortRange);
// The loopback pattern alone (anchored at the start only).
bool MatchesLoopbackPattern(std::string_view text);

// Probes the two override variables (TOVA_ENCRYPTED_WEB_SERVER_ADDRESS, VYREL_SERVER_ADDRESS)
// and the port range. Every probe listener stays open until the function returns, so the three
// addresses are distinct; all are closed before it returns. An override counts only with the
// host 127.0.0.1 or localhost; "localhost" is written as 127.0.0.1 in the results.
base::Result<WebServerAddresses> GenerateWebServerAddresses(PortRange range = kHubPortRange,
                                                            const EnvLookup& env = ProcessEnv());

}  // namespace tova::config
