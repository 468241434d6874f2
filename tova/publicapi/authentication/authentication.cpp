#include "tova/publicapi/authentication/authentication.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <shared_mutex>

#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace tova::publicapi::authentication {

std::shared_ptr<service> NewService(bool isDevelopment, bool enforce) {
  std::shared_ptr<service> s(new service);
  s->enforceAuthentication_ = enforce;
  if (isDevelopment) {
    const char* fixed = std::getenv(std::string(kDevTokenVariable).c_str());
    if (fixed && *fixed) s->tokensCache_.emplace(fixed, std::string(kFrontendClient));
  }
  s->whitelistedRoutes_ = {"/healthCheck", "/eventing", "/sock"};
  return s;
}

std::string TokenFromAuthorization(std::string_view header) {
  std::string value = base::strings::Replace(header, "Bearer", "", 1);
  return std::string(base::strings::TrimSpace(value));
}

base::Result<std::string> service::GetTokenFor(std::string_view clientName) {
  std::unique_lock<base::RWMutex> lock(tokensCacheMutex_);
  for (const auto& [token, name] : tokensCache_) {
    if (name == clientName) return token;
  }
  // A random source that fails must fail the call: a fallback value would give every client
  // the same token.
  auto uuid = base::UUID::NewRandom();
  if (!uuid) return std::unexpected(uuid.error());
  std::string token = uuid->String();
  tokensCache_.emplace(token, std::string(clientName));
  return token;
}

base::Result<std::string> service::CoreAPIKey() {
  std::lock_guard<std::mutex> lock(keyMutex_);
  if (coreAPIKey_.empty()) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return base::Fail("could not draw the core API key");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
      key += kHex[b >> 4];
      key += kHex[b & 15];
    }
    coreAPIKey_ = std::move(key);
  }
  return coreAPIKey_;
}

bool service::IsTokenValid(std::string_view token) const {
  std::shared_lock<base::RWMutex> lock(tokensCacheMutex_);
  return tokensCache_.find(token) != tokensCache_.end();
}

std::optional<std::string> service::ClientNameFor(std::string_view token) const {
  std::shared_lock<base::RWMutex> lock(tokensCacheMutex_);
  auto it = tokensCache_.find(token);
  if (it == tokensCache_.end()) return std::nullopt;
  return it->second;
}

web::Handler service::VerifyTokenMiddleware(web::Handler next) const {
  return [this, next = std::move(next)](web::ResponseWriter& w, web::Request& r) {
    if (!enforceAuthentication_ || whitelistedRoutes_.count(r.path)) {
      next(w, r);
      return;
    }
    auto name = ClientNameFor(TokenFromAuthorization(r.headers.Get("Authorization")));
    if (name) {
      r.callerName = *name;
      next(w, r);
      return;
    }
    if (uint64_t held = 0; refusalLines_.Allow("unauthorized", held)) {
      base::LogError("Unauthorized caller to %s%s", r.URLForLog(), base::LineLimiter::Held(held));
    }
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(401);
    w.Write("You're Unauthorized");
  };
}

}  // namespace tova::publicapi::authentication
