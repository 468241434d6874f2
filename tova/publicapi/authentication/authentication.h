// The hub's token service: one bearer token per client name and run, the check of every main
// API request (VerifyTokenMiddleware) and of every event socket's hand-shake, and the per-run
// core API key.
//
// Tokens are random version-4 UUIDs kept in memory only; the map from token to client name only
// grows. Enforcement is a start-up switch: while it is off every request and socket passes.
// The middleware hands the caller's client name to handlers (web::Request::callerName).
// The core API key is a separate per-run secret for the core service (its API and socket),
// never a hub token. Neither tokens nor the key are ever logged.
//
// Lock: tokensCacheMutex guards tokensCache; GetTokenFor holds the write side over both the
// search and the insertion, so two callers asking for one name get one token.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
#include "lib/base/sync.h"
#include "lib/web/http.h"
#include "shared/event_distribution/event_distributor.h"

namespace tova::publicapi::authentication {

inline constexpr std::string_view kFrontendClient = "Frontend";
inline constexpr std::string_view kDevTokenVariable = "TOVA_API_AUTH_TOKEN";

// What the main API router holds.
class apiAuthService {
 public:
  virtual ~apiAuthService() = default;
  virtual web::Handler VerifyTokenMiddleware(web::Handler next) const = 0;
};

// What the client manager, the sub-application host and the forwarding hold.
class ITokenIssuer {
 public:
  virtual ~ITokenIssuer() = default;
  virtual base::Result<std::string> GetTokenFor(std::string_view clientName) = 0;
  // The per-run core API key (ORVANE_API_KEY): drawn on first use, the same afterwards.
  virtual base::Result<std::string> CoreAPIKey() = 0;
};

class service final : public apiAuthService, public ITokenIssuer, public event_distribution::ISocketAuthentication {
 public:
  base::Result<std::string> GetTokenFor(std::string_view clientName) override;
  base::Result<std::string> CoreAPIKey() override;
  bool IsTokenValid(std::string_view token) const override;
  bool IsAuthenticationEnforced() const override { return enforceAuthentication_; }
  web::Handler VerifyTokenMiddleware(web::Handler next) const override;
  // The client name of an issued token.
  std::optional<std::string> ClientNameFor(std::string_view token) const;

 private:
  friend std::shared_ptr<service> NewService(bool isDevelopment, bool enforce);
  service() = default;

  mutable base::RWMutex tokensCacheMutex_;
  std::map<std::string, std::string, std::less<>> tokensCache_;  // token -> client name
  bool enforceAuthentication_ = true;
  std::set<std::string, std::less<>> whitelistedRoutes_;
  std::mutex keyMutex_;
  std::string coreAPIKey_;  // guarded by keyMutex_
  // Any local program can be refused at will: its lines stay few.
  mutable base::LineLimiter refusalLines_;
};

// Made once at start-up. In the development environment a non-empty TOVA_API_AUTH_TOKEN becomes
// the token of "Frontend".
std::shared_ptr<service> NewService(bool isDevelopment, bool enforce);

// The token an "Authorization" value presents: the first "Bearer" removed wherever it stands,
// then blanks trimmed at both ends.
std::string TokenFromAuthorization(std::string_view header);

}  // namespace tova::publicapi::authentication
