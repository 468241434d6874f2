// The websocket relay: every message a connected client sends goes to every other client of the
// same relay (never back to its sender) and then to the attached in-process event manager (when
// a handler of that manager takes its event); services push their own events to all clients or
// to one group.
//
// Threading: one relay loop per relay owns the client set. Senders (services, read pumps, start
// tasks) hand items over at capacity-0 points and wait until the loop takes them; after
// Shutdown they return at once and their items are dropped. A relay adds to client queues (each
// client's connection's own write queue, written by the I/O thread) and to the manager's queue
// without waiting, so a slow socket never delays the others: a client whose queue is full, or
// whose connection failed, is dropped, a full manager queue detaches the manager for the rest of
// the run. Per client: a start task (registration), then a read pump and a write pump, each a
// task of its own; the read pump relays each message on the connection's I/O strand as it is
// read and itself waits for the end of the reads; the write pump sends the pings, and the close
// frame once the client is dropped (after what was queued before). A client lives until both
// pumps end.
//
// Tokens, while the policy enforces them: a hand-shake may present the token ("Authorization:
// Bearer", or the query parameter "token" for browser clients); a valid one joins at once, a
// wrong one is answered 401. Without one, the socket is asked for the token in band. Such a
// socket waits on the request's own task, so it keeps its place in the server's connection
// count; it waits at most authWait, at most maxUnauthenticated of them wait at once (more are
// answered 503 before the upgrade), and Shutdown closes those still waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/channel.h"
#include "lib/base/json_any.h"
#include "lib/web/http.h"
#include "shared/eventing/local_event_manager.h"

namespace event_distribution {

inline constexpr std::string_view ServiceGroup = "ServiceGroup";
inline constexpr std::string_view FrontendGroup = "FrontendGroup";

// What hub services hold of a relay.
class IEventDistributor {
 public:
  virtual ~IEventDistributor() = default;
  virtual void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) = 0;
  virtual void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) = 0;
};

// The token policy of the sockets.
class ISocketAuthentication {
 public:
  virtual ~ISocketAuthentication() = default;
  virtual bool IsAuthenticationEnforced() const = 0;
  virtual bool IsTokenValid(std::string_view token) const = 0;
};


struct RelayOptions {
  std::chrono::nanoseconds pingPeriod = std::chrono::seconds(54);
  std::chrono::nanoseconds pongWait = std::chrono::seconds(60);  // moved only by pongs
  std::chrono::nanoseconds writeWait = std::chrono::seconds(10);
  std::chrono::nanoseconds authWait = std::chrono::seconds(10);
  int maxUnauthenticated = 32;
  uint64_t readLimit = 512 * 1024;
  size_t queueCapacity = 256;
  // Whether a joining client first gets EVENT_NEW_CLIENT_CONNECTED (the hub's relays).
  bool welcome = true;
  // Logged at error level with the reason when a request to a socket route is no upgrade (or
  // is refused); with `upgradeFailureNamesGroup` the format takes the group first.
  std::string upgradeFailureFormat = "Failed to upgrade websocket connection: %s";
  bool upgradeFailureNamesGroup = false;
  // A hand-shake that carries an Origin is taken only when the origin's host:port is the
  // request's Host (one without Origin is taken); refused ones get 403.
  bool sameHostOrigin = false;
};

class EventDistributor final : public IEventDistributor {
 public:
  explicit EventDistributor(RelayOptions options = {});
  ~EventDistributor() override;  // Shutdown
  EventDistributor(const EventDistributor&) = delete;
  EventDistributor& operator=(const EventDistributor&) = delete;

  // Starts the relay loop on a task of its own; returns at once.
  void Run();
  // Ends the relay loop; sockets that have joined are left as they are, those still waiting for
  // their token are closed.
  void Shutdown();
  // Attaches the manager whose queue receives the relayed messages (null detaches).
  void SetLocalEventManager(std::shared_ptr<eventing::LocalEventManager> manager);

  void BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) override;
  void BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) override;

  // The HTTP handler of one socket route: upgrades the request and makes the socket a client of
  // this relay in `group`, signed in (see above) while `auth` (if any) enforces tokens. A
  // request that is no upgrade is answered 400.
  web::Handler HandlerFunc(std::string group, std::shared_ptr<ISocketAuthentication> auth);

  // Clients registered right now (for tests and diagnostics).
  size_t ClientCount() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The encoded Message {event, payload}; a payload without JSON form logs an error and gives the
// empty text, which is relayed like any other message.
std::string buildMessage(std::string_view event, const base::JsonAny& payload);

// Handler-shaped: a web::Handler for `group` on `distributor` with `auth` (what the route tables
// bind for /eventing, /sock and /externalSock).
struct EventRegistrationHandler {
  EventDistributor* Distributor = nullptr;
  std::shared_ptr<ISocketAuthentication> AuthenticationService;
  web::Handler HandlerFunc(std::string group) const { return Distributor->HandlerFunc(std::move(group), AuthenticationService); }
};

}  // namespace event_distribution
