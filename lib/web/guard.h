// The browser defences and the key check that every listener applies before routing.
//
// Loopback is shared with every web page the user opens, so a request is refused with 403 when
//   - its Host names anything but 127.0.0.1, localhost or [::1] (at any port; DNS rebinding), or
//   - its Origin is not an http(s) origin on those hosts, nor exactly "file://", the origin of
//     the desktop client's own pages ("null" and "file://" with a host are refused).
// A request without Host or Origin passes these checks. A server may also require a key: the
// bearer of "Authorization", or on websocket hand-shakes (browsers cannot set headers there)
// the query parameter "token"; without an accepted key the answer is 401 "You're Unauthorized".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/ratelimit.h"
#include "lib/web/http.h"

namespace web {

struct GuardOptions {
  // Empty: no key is required. Otherwise called with the presented key (maybe empty); compare
  // with ConstantTimeEquals.
  std::function<bool(std::string_view key)> authorize;
  // Refusals are logged through this, per kind, so that a flood of them stays a few lines;
  // copies of the options share it.
  std::shared_ptr<base::LineLimiter> refusalLines = std::make_shared<base::LineLimiter>();
};

// Requires `key` on every request (compared in constant time); an empty key admits nobody.
GuardOptions RequireKey(std::string key);

bool AllowedHost(std::string_view host);
bool AllowedOrigin(std::string_view origin);

// The key a request presents: the "Authorization" value without a leading "Bearer ", or for a
// websocket hand-shake without that header, the query parameter "token".
std::string PresentedKey(const Request& request);

// Answers and returns false when the request must not go on.
bool GuardRequest(const GuardOptions& options, ResponseWriter& w, const Request& request);

}  // namespace web
