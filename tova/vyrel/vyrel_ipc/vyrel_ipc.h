// Forwarding of the hub's game-event requests to the core: each request kind maps to one of the
// core's internal routes, sent over the pinned inter-process HTTPS channel with the core API key
// as bearer. The core's address and certificate are learned when it reports ready.
//
// Requests are dropped (status 200, nothing sent) before the core has first reported ready, or
// for a kind without a route; but game events then get 503 (ErrCoreStarting): nothing was lit,
// and a game that keeps its state (the Discord bridge does) sends it again. Once a core was ready, a request whose whole effect lies in the
// core (game events, handler source, clip requests) fails while none runs as it does while the
// core restarts (500, "Drevon 3 error: ..."): the game learns that nothing was lit. The others
// (what the hub stores and the next core reads, the client's reads) are still answered 200
// unsent. A posted game event waits at most kGameEventForwardTimeout for the core's answer.
//
// Any number of requests run at once: each takes the core's address under the read lock and
// sends without it, so neither a slow core nor learning a new address holds up other requests.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/json.h"
#include "lib/base/sync.h"
#include "shared/eventing/handler_gate.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/module_ipc/module_ipc.h"
#include "tova/sub_apps/sub_apps_service/service.h"

namespace tova::vyrel::vyrel_ipc {

enum VyrelDrevonRequestType : int {
  GameEventRequest = 0,
  GameEventRawDataRequest = 1,
  MultipleGameEventsRequest = 2,
  StopGameRequest = 3,
  BindGameEventRequest = 4,
  TovaInternalBindGameEventRequest = 5,
  OledActiveForDeviceRequest = 6,
  RemoveBindingsRequest = 7,
  AutoclipRequest = 8,
  LoadParenthHandlersRequest = 9,
  SetGameEnabledFlagRequest = 10,
  VyrelDevicesWithoutHandlersRequest = 11,
  RebindMultipleEventsRequest = 12,
  ScanAndAddFeaturedGamesRequest = 13,
};

// What forwarding needs of the sub-application service.
class SubAppsI {
 public:
  virtual ~SubAppsI() = default;
  virtual bool IsSubAppRunning(const std::string& name) = 0;
  virtual base::Result<tova::sub_apps::SubApp> GetSubAppDataForSubApp(const std::string& name) = 0;
};
// The hub's service seen through SubAppsI.
std::shared_ptr<SubAppsI> FromSubAppsService(tova::sub_apps::ISubAppsService& service);

// A request's result: the decoded body (null when there is none), the status and the error.
struct Response {
  nlohmann::json Body;
  long Status = 0;
  std::optional<base::Error> Err;
};

using Substitutions = std::map<std::string, std::string>;

// How long the forward of a game event (kinds 0, 1 and 2) waits for the core: a core that does
// not answer (stopped, or stuck) must not hold every post of a game for the client's 70 s; the
// request is abandoned and the game gets the restart error. The other kinds keep the client's
// time-out (a handler load may take long).
inline constexpr base::Duration kGameEventForwardTimeout = base::kSecond;

// The error of a request while no core runs, after one had been ready.
const base::Error& ErrCoreNotRunning();
// The error of a game event before the first core has been ready (503).
const base::Error& ErrCoreStarting();

// Every occurrence of "{name}" replaced by its text, escaped as one path segment so that a value
// can never reach another route.
std::string performPathSubstitutions(const std::string& path, const Substitutions& substitutions);

class ipcService {
 public:
  // Fills the route tables and registers for the core's ready event; `coreApiKey` is the bearer
  // of every request (the core refuses requests without it).
  ipcService(eventing::IEventManager& eventManager, std::shared_ptr<SubAppsI> subApps, std::string coreApiKey);
  // Waits for a ready handler under way; one dispatched later does nothing.
  ~ipcService();

  Response Drevon3VyrelGetRequest(int kind) { return Drevon3VyrelGetRequestWithPathSubstitutions(kind, {}); }
  Response Drevon3VyrelPostRequest(int kind, base::Result<std::string> payload) {
    return Drevon3VyrelPostRequestWithPathSubstitutions(kind, {}, std::move(payload));
  }
  Response Drevon3VyrelGetRequestWithPathSubstitutions(int kind, const Substitutions& substitutions);
  Response Drevon3VyrelPostRequestWithPathSubstitutions(int kind, const Substitutions& substitutions,
                                                        base::Result<std::string> payload);

  // What the public API's handlers call: the core request on a task of its own, under crash
  // protection; its error wrapped as "Drevon 3 error: %w".
  Response MultiAppVyrelGetWithPathSubstitutions(int kind, const Substitutions& substitutions);
  Response MultiAppVyrelPostEncoded(int kind, base::Result<std::string> payload);
  template <class T>
  Response MultiAppVyrelPost(int kind, const T& payload) {
    return MultiAppVyrelPostEncoded(kind, base::JsonMarshal(payload));
  }

  // Learning the core's address (also run by the ready event).
  void onSubAppReady(const nlohmann::json& data);
  void onDrevon3Ready();

 private:
  // Where one request goes, or the answer it gets without being sent.
  struct Target {
    std::string url;
    module_ipc::SecurityOptions options;
  };
  void registerSubAppEvents(eventing::IEventManager& eventManager);
  std::variant<Target, Response> Resolve(bool get, int kind, const Substitutions& substitutions);

  // A game event's forward through a prepared post (its handle, headers, trust and time-out set
  // once per address), taken from the idle ones of its kind for the exchange and given back.
  module_ipc::IpcResponse PostGameEvent(int kind, const Target& target, base::Result<std::string> payload);

  // Lock: held shared while a request takes the address, exclusively while a new one is stored;
  // never across an exchange.
  base::RWMutex lock_;
  // The handlers this service registers, closed by its destructor.
  eventing::HandlerGate handlers_;
  // Guards idleGameEventPosts_ (only taking and giving back, never across an exchange).
  std::mutex postsMu_;
  std::map<int, std::vector<std::unique_ptr<module_ipc::PreparedPost>>> idleGameEventPosts_;
  std::shared_ptr<SubAppsI> subApps_;
  std::string drevon3EncryptedAddress_;                       // guarded by lock_
  std::optional<module_ipc::SecurityOptions> drevon3SecurityOptions_;  // guarded by lock_
  const std::string coreApiKey_;
  std::atomic<bool> everReady_{false};  // a core has been ready (its address known) once
  std::map<int, std::string> drevon3GetRequestTypeToPathMap_;
  std::map<int, std::string> drevon3PostRequestTypeToPathMap_;

  // Changes of what the hub stores (bindings, registrations, removals, switches) made while no
  // core is known are kept and sent, once each and in order, when a core is ready: a core that
  // read the store before the change was stored would miss it until the game bound again.
  // While any is kept, later ones queue behind it, so the core sees them in the order made.
  struct KeptPost {
    int kind;
    std::string payload;
  };
  static bool IsStoreChange(int kind);
  // True when the post was queued behind kept ones (it is answered as unsent).
  bool QueueBehindKept(int kind, const base::Result<std::string>& payload);
  void Keep(int kind, const base::Result<std::string>& payload);
  void SendKept(std::stop_token stop);
  std::mutex keptMu_;
  std::condition_variable_any keptChanged_;
  std::deque<KeptPost> kept_;  // guarded by keptMu_
  bool coreReadyAgain_ = false;  // guarded by keptMu_; set by the ready event
  base::Task sender_;          // declared last: stopped and joined first
};

// Builds the one forwarding record.
std::shared_ptr<ipcService> Init(eventing::IEventManager& eventManager, std::shared_ptr<SubAppsI> subApps,
                                 std::string coreApiKey);

}  // namespace tova::vyrel::vyrel_ipc
