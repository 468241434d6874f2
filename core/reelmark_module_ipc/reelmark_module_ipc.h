// The clip service's requests to the hub's timeline-event and automatic-clip-rule store, and the
// library rescan it asks for.
//
// Requests go to the hub address read from the configuration at each call (a changed address
// takes effect at once), trust exactly the hub's certificate text and carry the core's hub token
// as a bearer token. The token is never written to a log line or an error text; request URLs are
// logged without their query.
//
// The package keeps its own cache of HTTP clients, one per certificate text (70 s time-out),
// apart from the core's shared request cache (module_ipc::ClientCache: double-checked under a
// reader/writer lock, so concurrent first requests for one certificate share one client).
// Clients are never removed. Every function may be called from any task; no request is retried.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "core/utils/core_module_ipc/application_scanning.h"
#include "lib/base/error.h"
#include "lib/web/http_client/http_client.h"
#include "shared/module_ipc/module_ipc.h"
#include "shared/types/vyrel_types/types.h"

namespace core::reelmark_module_ipc {

namespace rd = ::core::reelmark_domains;
using SecurityOptions = ::module_ipc::SecurityOptions;
// The decoded answer (null for an empty body or a failure), the status (500 when no answer came)
// and the error.
using IpcResponse = ::module_ipc::IpcResponse;

// Empties the client cache; the core's start-up calls it once before the first request.
void InitClientCache();
// The cached client for the certificate text, made on first use. Error: "Error creating TLS
// client configuration for cert text %s: %s" (nothing cached then).
base::Result<std::shared_ptr<web::HttpClient>> GetClient(const std::string& certText);

// GET: 200 decodes a non-empty body (an empty one gives no value and no error); any other status
// fails with "Response code %d (%s) from URL %s"; no client or no answer gives status 500.
IpcResponse MakeIpcGetRequest(const std::string& url, const SecurityOptions& options);
// POST of an encoded body: 200 and 204 succeed; another status below 400 fails with "Unexpected
// response code %d from URL %s"; 400 and above with "HTTP Error - %v %v %v" (the status line,
// the body, the request's method and address).
base::Status MakeIpcPostRequestNoReturnData(const std::string& url, const SecurityOptions& options,
                                            base::Result<std::string> body);

class IReelmarkModuleIPC {
 public:
  virtual ~IReelmarkModuleIPC() = default;
  virtual IpcResponse GetAutoclipRulesInTova(const rd::GameName& game) = 0;
  virtual IpcResponse GetTimelineEventsInTova(const rd::GameName& game) = 0;
  virtual base::Status SetAutoclipRulesInTova(const rd::GameName& game, const std::vector<rd::AutoclipRuleData>& rules) = 0;
  virtual base::Status SetTimelineEventsInTova(const rd::GameName& game,
                                               const std::vector<rd::TimelineEventData>& events) = 0;
  // Registers a game and its events with the hub's game-event store, as a game registers
  // itself: the hub takes lists and toggles only for a game it knows, and timeline entries only
  // for its registered events.
  virtual base::Status RegisterGameInTova(const vyrel_types::GameMetadata& game,
                                          const std::vector<vyrel_types::GameEventPairWithEventMetadata>& events) = 0;
};

class ReelmarkModuleIPC final : public IReelmarkModuleIPC {
 public:
  // `address` gives the hub's base address at each request.
  ReelmarkModuleIPC(std::string tovaTLSCert, std::string authToken, std::function<std::string()> address)
      : TovaTLSCert(std::move(tovaTLSCert)), AuthToken(std::move(authToken)), address_(std::move(address)) {}

  // GET "/reelmark/autoclipRules/" and the game name, unchanged.
  IpcResponse GetAutoclipRulesInTova(const rd::GameName& game) override;
  // GET "/reelmark/timelineEvents/" and the game name, unchanged.
  IpcResponse GetTimelineEventsInTova(const rd::GameName& game) override;
  // POST "/reelmark/autoclipRules" with {"game", "rules"}.
  base::Status SetAutoclipRulesInTova(const rd::GameName& game, const std::vector<rd::AutoclipRuleData>& rules) override;
  // POST "/reelmark/timelineEvents" with {"game", "events"}.
  base::Status SetTimelineEventsInTova(const rd::GameName& game, const std::vector<rd::TimelineEventData>& events) override;
  // POST "/game_metadata" with the game, then "/register_game_event" with each event; the first
  // failure ends it.
  base::Status RegisterGameInTova(const vyrel_types::GameMetadata& game,
                                  const std::vector<vyrel_types::GameEventPairWithEventMetadata>& events) override;

  const std::string TovaTLSCert;
  const std::string AuthToken;  // a secret: never logged

 private:
  SecurityOptions Options() const { return {TovaTLSCert, AuthToken}; }
  std::function<std::string()> address_;
};

// A game the core feeds itself (its game-state integrations, the League client) registers with
// the hub, with the events it handles, as a game would, before its lists are sent: the hub
// keeps lists only for a game it knows, and timeline entries only for its registered events.
base::Status RegisterBuiltinGame(IReelmarkModuleIPC& hub, const std::string& game, const std::string& displayName,
                                 const std::vector<std::string>& handledEvents);

// The process-wide instance, installed by the core's start-up (null until then).
std::shared_ptr<IReelmarkModuleIPC> Instance();
void SetInstance(std::shared_ptr<IReelmarkModuleIPC> instance);

// The rescan request ("scanForApplications" through the core's hub API instance) is the core's
// own hub service.
using service = ::core::utils::core_module_ipc::service;

}  // namespace core::reelmark_module_ipc
