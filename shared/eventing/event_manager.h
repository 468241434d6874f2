// The event-socket client: a websocket client of a parent process's "/eventing" socket. It
// answers the server's token request, hands each envelope's data to the handlers of its event
// (one task per handler call), reconnects after a broken connection (181 dials, 1 s apart, by
// default) and can send envelopes of its own.
//
// The dial trusts only the given certificate and uses no proxy: a token must never reach
// another server that happens to hold a publicly issued certificate. A bearer key, when given,
// goes on the opening hand-shake ("Authorization: Bearer"); it is never logged.
//
// Messages are read and handed to the handlers' tasks on the connection's I/O strand.
//
// Subscription: on each new connection, and whenever the events its handlers take change, the
// client sends EVENT_SOCKET_SUBSCRIPTION with those events (less those it hears only from its
// own program, `localEvents`), so the server relays it nothing else; it also asks whether anyone
// takes the events it sends (`announces`), and keeps the server's answers (PeerListens). A
// registration or removal on a connected client returns once the server has said that the new
// subscription holds (at most kSubscribeWait later), so a handler gets every message the server
// relays after its registration returned, whichever way the program asked for them. A server
// that never confirms (not our relay) costs one such wait per connection, at its first change.
//
// Locks: `mutex_` guards the handler map and the replacement of the connection; `writeLock_`
// makes every socket write exclusive. Shutdown takes mutex_ first, then writeLock_; nothing else
// takes both. A message's handling holds the inbound lock, then mutex_; Shutdown takes the
// inbound lock alone, before the others. A subscription is made and written under
// subscriptionMu_, taken before mutex_ (read side, to make it), then before writeLock_.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/base/sync.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"
#include "shared/eventing/local_event_manager.h"

namespace web {
class WebSocketConn;
}

namespace eventing {

struct AuthenticationConfig {
  std::string Token;
  bool UseApiAuthentication = false;
};

struct ClientOptions {
  int maxReconnectAttempts = 180;
  std::chrono::nanoseconds reconnectDelay = std::chrono::seconds(1);
  // Sent as "Authorization: Bearer <key>" on the opening hand-shake when not empty.
  std::string bearerKey{};
  // The registry the client is installed in and whose pending registrations it takes over on
  // start; null: the default registry.
  Registry* registry = nullptr;
  // Events whose handlers here hear them from this program itself (DeliverLocally), never
  // through the socket: the subscription leaves them out.
  std::vector<std::string> localEvents{};
  // Events this client sends whose listeners it asks the server about (PeerListens).
  std::vector<std::string> announces{};
};

// How long a registration waits for the server to confirm the subscription it changed.
inline constexpr std::chrono::seconds kSubscribeWait{2};

class eventManager final : public IEventManager {
 public:
  eventManager(std::string address, std::string certText, AuthenticationConfig auth, std::function<void()> onError,
               ClientOptions options);
  ~eventManager() override;

  // Connects (with retries) and starts the read loop; then takes over the pending registrations.
  base::Status ConnectAndRun();
  // Success without sending once shut down, and on a client that never connected.
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data);

  std::string Register(std::string event, HandlerFunc handler) override;
  void Shutdown() override;
  void Unregister(const std::string& event, const std::string& id) override;
  void registerWithHandler(std::string event, eventHandler handler) override;

  // Whether, as the server last said, some other client of the server or its in-process manager
  // takes `event` (one of `announces`). True until the server has said otherwise on the current
  // connection, and for events not asked about: the sender then makes and sends as before.
  bool PeerListens(std::string_view event) const;
  // Hands `data` to this client's handlers of `event` as if the server had sent it (one of
  // `localEvents`, which the server never sends here); nothing once shut down.
  void DeliverLocally(std::string_view event, const base::JsonAny& data);
  // A handler of `event` is registered here.
  bool Takes(std::string_view event) { return Wants(event); }

 private:
  base::Status connect();
  // Sends the subscription when it differs from the one the current connection has (`force`: in
  // any case, for a new connection). Failures are left to the read loop, which reconnects.
  void Subscribe(bool force);
  void runLoop();
  // A handler of `event` is registered: a message of an event that none takes is passed over
  // without being decoded.
  bool Wants(std::string_view event);
  // One message to the handlers of its event, each on a task of its own.
  void Handle(std::string_view frame);

  // What the connections' message handlers reach the client through: `owner` is cleared by
  // Shutdown under `mu`, which every call holds while it runs.
  struct Inbound {
    std::mutex mu;
    eventManager* owner = nullptr;  // guarded by mu
  };
  std::shared_ptr<Inbound> inbound_ = std::make_shared<Inbound>();
  void authenticate();

  base::RWMutex mutex_;
  std::map<std::string, std::vector<eventHandler>, std::less<>> eventHandlers_;  // guarded by mutex_
  std::shared_ptr<web::WebSocketConn> socketConnection_;            // guarded by mutex_
  std::mutex writeLock_;
  std::atomic<bool> shouldShutdown_{false};
  std::once_flag shutdownOnce_;
  std::string certText_;
  std::string socketServerAddress_;
  AuthenticationConfig authConfig_;
  std::function<void()> onErrorCallback_;
  ClientOptions options_;
  base::TaskSet handlerTasks_;
  base::Task loop_;

  std::mutex subscriptionMu_;
  std::string subscribed_;    // guarded by subscriptionMu_: the subscription the connection has
  std::int64_t serial_ = 0;   // guarded by subscriptionMu_: of the last subscription sent
  std::int64_t firstSerial_ = 0;  // guarded by subscriptionMu_: of the connection's first one
  // Guarded by subscriptionMu_: whether the server confirms subscriptions (unknown until its
  // first confirmation or the wait for it ends).
  std::optional<bool> serverConfirms_;
  std::mutex confirmedMu_;
  std::condition_variable confirmedCv_;  // with confirmedMu_: confirmed_ moved
  std::int64_t confirmed_ = 0;           // guarded by confirmedMu_: the last serial the server confirmed
  mutable std::mutex listenersMu_;
  std::map<std::string, bool, std::less<>> listeners_;  // guarded by listenersMu_
};

// Error: "Error parsing socket address: %s". The client becomes the manager of its registry
// (options.registry, else the default one: the process-wide event manager).
base::Result<std::shared_ptr<eventManager>> BuildEventManager(const std::string& address, const std::string& certText,
                                                             const std::string& token, bool useAuthentication,
                                                             std::function<void()> onError, ClientOptions options = {});

}  // namespace eventing
