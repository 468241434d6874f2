/*
 * Decides whether a request may go on to routing, and answers it when it may not. GuardRequest
 * checks Host, then Origin, then the key, and the first failure sends the response and ends the
 * checks, so authorize is never called for a foreign Host or Origin. Both address checks come down
 * to the same comparison against a short list of loopback names.
 */
#include "lib/web/guard.h"

#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace web {

namespace {

bool LoopbackName(std::string_view host) {
  return host == "127.0.0.1" || base::strings::EqualFold(host, "localhost") || host == "[::1]";
}

// "name" or "name:port" with a decimal port.
bool LoopbackAuthority(std::string_view authority) {
  if (LoopbackName(authority)) return true;
  // The last colon is the one before the port, since an IPv6 host has its own: "[::1]:8080" splits
  // into "[::1]" and "8080".
  size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return LoopbackName(authority.substr(0, colon));
}

}  // namespace

GuardOptions RequireKey(std::string key) {
  GuardOptions options;
  options.authorize = [key = std::move(key)](std::string_view presented) {
    // The empty test is needed because a request without a key presents an empty string, which
    // would equal an empty key.
    return !key.empty() && ConstantTimeEquals(presented, key);
  };
  return options;
}

bool AllowedHost(std::string_view host) { return LoopbackAuthority(host); }

bool AllowedOrigin(std::string_view origin) {
  // The desktop client's pages are local files, whose origin has no host; "file://" with a host
  // is a page from another machine (or a forged header) and gets no further than any other.
  if (origin == "file://") return true;
  std::string_view rest;
  if (base::strings::HasPrefix(origin, "http://")) {
    rest = origin.substr(7);
  } else if (base::strings::HasPrefix(origin, "https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  return LoopbackAuthority(rest);
}

std::string PresentedKey(const Request& request) {
  // The header wins by being present, even when empty; the query is then not looked at.
  if (request.headers.Has("Authorization")) {
    std::string header = request.headers.Get("Authorization");
    std::string_view value = base::strings::TrimSpace(header);
    return std::string(base::strings::TrimSpace(base::strings::TrimPrefix(value, "Bearer ")));
  }
  if (request.isWebSocketUpgrade) return base::url::Get(request.Query(), "token");
  return {};
}

bool GuardRequest(const GuardOptions& options, ResponseWriter& w, const Request& request) {
  uint64_t held = 0;
  // Decides only about the log line; the refusal is sent either way. Without a limiter each
  // refusal is logged.
  auto logged = [&](std::string_view kind) { return !options.refusalLines || options.refusalLines->Allow(kind, held); };
  if (request.headers.Has("Host") && !AllowedHost(request.headers.Get("Host"))) {
    if (logged("host")) {
      base::LogWarn("Refused a request to %s with a foreign Host%s", request.URLForLog(), base::LineLimiter::Held(held));
    }
    WritePlainText(w, 403, "Forbidden");
    return false;
  }
  if (request.headers.Has("Origin") && !AllowedOrigin(request.headers.Get("Origin"))) {
    if (logged("origin")) {
      base::LogWarn("Refused a request to %s with a foreign Origin%s", request.URLForLog(), base::LineLimiter::Held(held));
    }
    WritePlainText(w, 403, "Forbidden");
    return false;
  }
  if (options.authorize && !options.authorize(PresentedKey(request))) {
    if (logged("unauthorized")) {
      base::LogError("Unauthorized caller to %s%s", request.URLForLog(), base::LineLimiter::Held(held));
    }
    WritePlainText(w, 401, "You're Unauthorized");
    return false;
  }
  return true;
}

}  // namespace web
