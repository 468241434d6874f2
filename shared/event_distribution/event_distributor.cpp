#include "shared/event_distribution/event_distributor.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/task.h"
#include "lib/base/task_set.h"
#include "lib/base/utf8.h"
#include "lib/web/guard.h"
#include "lib/web/websocket.h"
#include "shared/eventing/message.h"

namespace event_distribution {

// Types that the file's classes hold as fields: named, so that those classes may keep them.
namespace distributor_internals {

using Clock = std::chrono::steady_clock;

struct eventClient {
  std::shared_ptr<EventDistributor::Core> eventDistributor;
  std::shared_ptr<web::WebSocketConn> conn;
  // Closed once when the client is dropped; its write pump then says goodbye. Messages go
  // straight onto the connection's own write queue (see Send).
  std::shared_ptr<base::Channel<std::string>> sendChannel;
  std::string groupName;
  std::chrono::nanoseconds pingPeriod{0};  // zero: the relay's period
  std::shared_ptr<ISocketAuthentication> authenticationService;
  std::string remote;
  // Its subscription (see eventing::SocketSubscriptionData). Set by its start task before it
  // joins, then guarded by the relay's clientMapMutex. `takes` empty: every event.
  std::optional<std::set<std::string, std::less<>>> takes;
  std::vector<std::string> asks;
  std::map<std::string, bool, std::less<>> told;  // what EVENT_SOCKET_LISTENERS last said

  // Whether a message of `event` is relayed to it (a message whose name cannot be read without
  // parsing goes to everyone).
  bool Takes(std::optional<std::string_view> event) const { return !takes || !event || takes->contains(*event); }
  // Takes the subscription `data` (unreadable data: every event, nothing asked); the answer
  // that says it holds.
  std::string Subscribe(const nlohmann::json& data) {
    eventing::SocketSubscriptionData sub;
    const bool read = data.is_object() && base::JsonFromValue(data, sub).has_value();
    if (read && data.contains("events")) {
      takes.emplace(sub.Events.begin(), sub.Events.end());
    } else {
      takes.reset();
    }
    asks = read ? sub.Listeners : std::vector<std::string>{};
    told.clear();
    return buildMessage(eventing::EVENT_SOCKET_SUBSCRIBED, eventing::SocketSubscribedData{sub.Serial});
  }
};

struct broadcastMessage {
  std::string message;
  std::shared_ptr<eventClient> sourceClient;  // null when a service sent it
};

struct groupMessage {
  std::string name;
  std::string message;
};

// The origin's host:port equals the request's Host (letter case aside).
bool SameHostOrigin(const web::Request& r) {
  const std::string origin = r.headers.Get("Origin");
  const size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return false;
  std::string_view authority = std::string_view(origin).substr(scheme + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  return !authority.empty() && base::strings::EqualFold(authority, r.headers.Get("Host"));
}

}  // namespace distributor_internals
using namespace distributor_internals;

struct EventDistributor::Core {
  explicit Core(RelayOptions o) : options(std::move(o)) {}

  // Hands `item` to the loop and waits until it is taken; false (item dropped) once the relay
  // has been shut down.
  template <class T>
  bool Hand(base::Channel<T>& ch, T item) {
    bool sent = false;
    base::Select().Send(ch, std::move(item), [&](bool ok) { sent = ok; }).Recv(done, [] {}).Run();
    return sent;
  }

  void Loop();
  void OnRegister(const std::shared_ptr<eventClient>& c);
  void OnUnregister(const std::shared_ptr<eventClient>& c);
  void OnBroadcast(const broadcastMessage& m);
  void OnGroup(const groupMessage& m);
  // clientMapMutex held: drops a client and closes its queue, once.
  void DropLocked(eventClient* c);
  // Queues `message` on the client's connection without waiting; false when its queue is full
  // or its connection failed (logged), and the client must go.
  bool Send(eventClient& c, const std::string& message);
  // clientMapMutex held: adds to the manager's queue without waiting, unless no handler of the
  // manager takes the message's event; a full queue detaches the manager.
  void FeedManager(const std::string& message, base::LogLevel failureLevel);
  // clientMapMutex held: tells each client that asked whether anyone else (another client, or a
  // handler of the manager) takes the events it asked about, when that changed since it was
  // last told.
  void TellListenersLocked();
  // A subscription message of `c`, read after it joined.
  void Subscribe(const std::shared_ptr<eventClient>& c, std::string_view frame);

  void Start(const std::shared_ptr<eventClient>& c);
  // False when the socket did not sign in; the caller then closes it.
  bool Authenticate(const std::shared_ptr<eventClient>& c);
  // A place among the sockets waiting for their token; false when all are taken or the relay
  // has been shut down.
  bool TakeWaitingPlace();
  void LeaveWaitingPlace(const std::shared_ptr<web::WebSocketConn>& conn);
  // Closed by Shutdown while it waits.
  void WaitsWithPlace(const std::shared_ptr<web::WebSocketConn>& conn);
  void ReadMessages(const std::shared_ptr<eventClient>& c);
  // One message of `c` to the others and the manager (on the connection's strand, or on its
  // reading task for a message read before the strand took over).
  void Relay(const std::shared_ptr<eventClient>& c, web::WebSocketMessage& frame);
  void WriteMessages(const std::shared_ptr<eventClient>& c);

  const RelayOptions options;
  base::Channel<std::shared_ptr<eventClient>> registerChannel{0};
  base::Channel<std::shared_ptr<eventClient>> unregisterChannel{0};
  base::Channel<broadcastMessage> broadcast{0};
  base::Channel<groupMessage> groupBroadcast{0};
  base::Channel<int> done{0};

  // Lock order: clientMapMutex, then managerMutex, then the manager's handler lock (a relay, on
  // the loop or on a client's reading task, holds the first while it feeds the manager after
  // walking the clients, and asks the manager whether it takes the event).
  mutable std::mutex clientMapMutex;
  std::map<eventClient*, std::shared_ptr<eventClient>> clients;  // guarded by clientMapMutex
  std::mutex managerMutex;
  std::shared_ptr<base::Channel<std::string>> manager;              // guarded by managerMutex
  std::shared_ptr<eventing::LocalEventManager> managerOwner;         // guarded by managerMutex

  std::mutex waitingMutex;
  int waitingPlaces = 0;                                   // guarded by waitingMutex
  std::set<std::shared_ptr<web::WebSocketConn>> waiting;  // guarded by waitingMutex
  bool stopped = false;                                    // guarded by waitingMutex

  // Set once the relay is shut down: a client's messages are then no longer relayed.
  std::atomic<bool> relayStopped{false};
  std::once_flag shutdownOnce;
  base::Task loop;
  base::TaskSet clientTasks;
};

std::string buildMessage(std::string_view event, const base::JsonAny& payload) {
  auto built = eventing::BuildMessage(event, payload);
  if (!built) {
    base::LogError("Could not build event distribution message with the JSON encoder: %v", built.error().Text());
    return {};
  }
  return *built;
}

EventDistributor::EventDistributor(RelayOptions options) : core_(std::make_shared<Core>(std::move(options))) {}

EventDistributor::~EventDistributor() { Shutdown(); }

void EventDistributor::Run() {
  if (core_->loop.Joinable()) return;
  core_->loop = base::StartTask("event distributor", [core = core_] { core->Loop(); });
}

void EventDistributor::Shutdown() {
  std::call_once(core_->shutdownOnce, [&] {
    core_->relayStopped.store(true);
    (void)core_->done.Close();
    std::lock_guard<std::mutex> lock(core_->waitingMutex);
    core_->stopped = true;
    for (const auto& conn : core_->waiting) conn->Close();
  });
  core_->loop.Join();
}

void EventDistributor::SetLocalEventManager(std::shared_ptr<eventing::LocalEventManager> manager) {
  if (manager) {
    // The manager's handlers count among those who take an event.
    manager->SetHandlersChanged([weak = std::weak_ptr<Core>(core_)] {
      auto core = weak.lock();
      if (!core) return;
      std::lock_guard<std::mutex> lock(core->clientMapMutex);
      core->TellListenersLocked();
    });
  }
  {
    std::lock_guard<std::mutex> lock(core_->managerMutex);
    if (core_->managerOwner && core_->managerOwner != manager) core_->managerOwner->SetHandlersChanged(nullptr);
    core_->manager = manager ? manager->GetSendChannel() : nullptr;
    core_->managerOwner = std::move(manager);
  }
  std::lock_guard<std::mutex> lock(core_->clientMapMutex);
  core_->TellListenersLocked();
}

void EventDistributor::BroadcastToAllGroups(std::string_view event, const base::JsonAny& payload) {
  core_->Hand(core_->broadcast, broadcastMessage{buildMessage(event, payload), nullptr});
}

void EventDistributor::BroadcastToGroup(std::string_view group, std::string_view event, const base::JsonAny& payload) {
  core_->Hand(core_->groupBroadcast, groupMessage{std::string(group), buildMessage(event, payload)});
}

size_t EventDistributor::ClientCount() const {
  std::lock_guard<std::mutex> lock(core_->clientMapMutex);
  return core_->clients.size();
}

web::Handler EventDistributor::HandlerFunc(std::string group, std::shared_ptr<ISocketAuthentication> auth) {
  return [core = core_, group = std::move(group), auth = std::move(auth)](web::ResponseWriter& w, web::Request& r) {
    auto refuse = [&](int status, const std::string& reason) {
      base::LogError("websocket error (%d): %v", status, reason);
      if (core->options.upgradeFailureNamesGroup) {
        base::LogError(core->options.upgradeFailureFormat, group, reason);
      } else {
        base::LogError(core->options.upgradeFailureFormat, reason);
      }
    };
    if (core->options.sameHostOrigin && r.headers.Has("Origin") && !SameHostOrigin(r)) {
      std::string reason = "request origin not allowed by Upgrader.CheckOrigin";
      refuse(403, reason);
      web::WritePlainText(w, 403, "Forbidden");
      return;
    }
    bool signedIn = !auth || !auth->IsAuthenticationEnforced();
    if (!signedIn) {
      const std::string presented = web::PresentedKey(r);
      if (!presented.empty()) {
        if (!auth->IsTokenValid(presented)) {
          base::LogError("Unauthorized caller to %s", r.URLForLog());
          web::WritePlainText(w, 401, "You're Unauthorized");
          return;
        }
        signedIn = true;
      }
    }
    if (!signedIn && !core->TakeWaitingPlace()) {
      base::LogWarn("Refused a socket to %s: %d sockets already wait for their token", r.URLForLog(),
                    core->options.maxUnauthenticated);
      web::WritePlainText(w, 503, "Service Unavailable");
      return;
    }
    // Gives the place back however the handler ends.
    struct Place {
      Core* core;
      std::shared_ptr<web::WebSocketConn> conn;
      ~Place() {
        if (core) core->LeaveWaitingPlace(conn);
      }
    } place{signedIn ? nullptr : core.get(), nullptr};
    auto conn = w.UpgradeWebSocket({.readLimit = core->options.readLimit});
    if (!conn) {
      refuse(400, conn.error().Text());
      web::WritePlainText(w, 400, "Bad Request");
      return;
    }
    auto client = std::make_shared<eventClient>();
    client->eventDistributor = core;
    client->conn = *conn;
    client->sendChannel = std::make_shared<base::Channel<std::string>>(0);
    client->groupName = group;
    client->authenticationService = auth;
    client->remote = (*conn)->RemoteAddr();
    if (!signedIn) {
      // Here, on the request's task: the server counts the socket until it has signed in.
      place.conn = *conn;
      core->WaitsWithPlace(*conn);
      const bool authenticated = core->Authenticate(client);
      // The place is free before a refused socket closes, so that a client seeing the close can
      // come back at once.
      core->LeaveWaitingPlace(place.conn);
      place.core = nullptr;
      if (!authenticated) {
        (*conn)->Close();
        return;
      }
    }
    core->clientTasks.Start("event client", [client] { client->eventDistributor->Start(client); });
  };
}

bool EventDistributor::Core::TakeWaitingPlace() {
  std::lock_guard<std::mutex> lock(waitingMutex);
  if (stopped || waitingPlaces >= options.maxUnauthenticated) return false;
  ++waitingPlaces;
  return true;
}

void EventDistributor::Core::WaitsWithPlace(const std::shared_ptr<web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(waitingMutex);
  if (stopped) {
    conn->Close();  // the hand-shake then fails at once
    return;
  }
  waiting.insert(conn);
}

void EventDistributor::Core::LeaveWaitingPlace(const std::shared_ptr<web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(waitingMutex);
  --waitingPlaces;
  if (conn) waiting.erase(conn);
}

void EventDistributor::Core::Loop() {
  for (;;) {
    bool stop = false;
    base::Select()
        .Recv(done, [&] { stop = true; })
        .Recv(registerChannel, [&](std::optional<std::shared_ptr<eventClient>> c) {
          if (c) OnRegister(*c);
        })
        .Recv(unregisterChannel, [&](std::optional<std::shared_ptr<eventClient>> c) {
          if (c) OnUnregister(*c);
        })
        .Recv(broadcast, [&](std::optional<broadcastMessage> m) {
          if (m) OnBroadcast(*m);
        })
        .Recv(groupBroadcast, [&](std::optional<groupMessage> m) {
          if (m) OnGroup(*m);
        })
        .Run();
    if (stop) {
      base::LogDebug("Event distributor message done received");
      return;
    }
  }
}

void EventDistributor::Core::OnRegister(const std::shared_ptr<eventClient>& c) {
  base::LogDebug("Event distributor client registered: %v", c->remote);
  std::lock_guard<std::mutex> lock(clientMapMutex);
  if (options.welcome) {
    (void)Send(*c, buildMessage(eventing::EVENT_NEW_CLIENT_CONNECTED, base::JsonAny::FromEncoded("{}")));
  }
  clients[c.get()] = c;
  TellListenersLocked();
}

void EventDistributor::Core::OnUnregister(const std::shared_ptr<eventClient>& c) {
  base::LogDebug("Event distributor client unregistered: %v", c->remote);
  std::lock_guard<std::mutex> lock(clientMapMutex);
  if (clients.count(c.get())) DropLocked(c.get());
  TellListenersLocked();
}

void EventDistributor::Core::DropLocked(eventClient* c) {
  auto it = clients.find(c);
  if (it == clients.end()) return;
  (void)it->second->sendChannel->Close();
  clients.erase(it);
}

void EventDistributor::Core::FeedManager(const std::string& message, base::LogLevel failureLevel) {
  {
    std::lock_guard<std::mutex> lock(managerMutex);
    if (!manager) return;
    // A message of an event that no handler of the manager takes would only wake its loop to be
    // decoded and dropped.
    if (auto name = eventing::PeekEventName(message); name && !managerOwner->Wants(*name)) return;
    if (manager->TrySend(message)) return;
    base::DefaultLogger().Logf(failureLevel, "Event distributor failed to send message locally");
    (void)manager->Close();
    manager.reset();
    managerOwner->SetHandlersChanged(nullptr);
    managerOwner.reset();
  }
  // clientMapMutex is held by the caller: the manager's events are taken by nobody now.
  TellListenersLocked();
}

bool EventDistributor::Core::Send(eventClient& c, const std::string& message) {
  c.conn->SetWriteDeadline(Clock::now() + options.writeWait);
  auto st = c.conn->QueueMessage(web::MessageType::kText, message, options.queueCapacity);
  if (st) return true;
  if (st.error().Is(web::ErrWriteQueueFull)) {
    base::LogWarn("Event distributor failed to send message to client %v", c.remote);
  } else {
    base::LogWarn("Error writing socket messages client in group %s: %s", c.groupName, st.error().Text());
  }
  return false;
}

void EventDistributor::Core::OnBroadcast(const broadcastMessage& m) {
  base::LogDebug("Event distributor message received");
  const std::optional<std::string_view> event = eventing::PeekEventName(m.message);
  std::lock_guard<std::mutex> lock(clientMapMutex);
  std::vector<eventClient*> full;
  for (const auto& [raw, c] : clients) {
    if (raw == m.sourceClient.get() || !c->Takes(event)) continue;
    base::LogDebug("Event distributor sending message to client: %v", c->remote);
    if (!Send(*c, m.message)) full.push_back(raw);
  }
  for (eventClient* c : full) DropLocked(c);
  if (!full.empty()) TellListenersLocked();
  FeedManager(m.message, base::LogLevel::kError);
}

void EventDistributor::Core::OnGroup(const groupMessage& m) {
  const std::optional<std::string_view> event = eventing::PeekEventName(m.message);
  std::lock_guard<std::mutex> lock(clientMapMutex);
  std::vector<eventClient*> full;
  for (const auto& [raw, c] : clients) {
    if (c->groupName != m.name || !c->Takes(event)) continue;
    if (!Send(*c, m.message)) full.push_back(raw);
  }
  for (eventClient* c : full) DropLocked(c);
  if (!full.empty()) TellListenersLocked();
  if (m.name == ServiceGroup) FeedManager(m.message, base::LogLevel::kWarning);
}

void EventDistributor::Core::TellListenersLocked() {
  std::shared_ptr<eventing::LocalEventManager> owner;
  {
    std::lock_guard<std::mutex> lock(managerMutex);
    owner = managerOwner;
  }
  for (const auto& [raw, c] : clients) {
    if (c->asks.empty()) continue;
    nlohmann::json state = nlohmann::json::object();
    bool changed = false;
    for (const std::string& event : c->asks) {
      bool taken = owner && owner->Wants(event);
      for (const auto& [otherRaw, other] : clients) {
        if (taken) break;
        taken = otherRaw != raw && other->Takes(std::string_view(event));
      }
      auto told = c->told.find(event);
      if (told == c->told.end() || told->second != taken) {
        changed = true;
        c->told[event] = taken;
      }
      state[event] = taken;
    }
    // A connection that fails here is dropped by its pumps.
    if (changed) (void)Send(*c, buildMessage(eventing::EVENT_SOCKET_LISTENERS, base::JsonAny(state)));
  }
}

void EventDistributor::Core::Subscribe(const std::shared_ptr<eventClient>& c, std::string_view frame) {
  auto message = eventing::ParseMessage(frame);
  std::lock_guard<std::mutex> lock(clientMapMutex);
  // The answer goes out behind everything relayed to the client under the old subscription.
  (void)Send(*c, c->Subscribe(message ? message->Data : nlohmann::json()));
  TellListenersLocked();
}

bool EventDistributor::Core::Authenticate(const std::shared_ptr<eventClient>& c) {
  auto& conn = *c->conn;
  conn.SetReadLimit(options.readLimit);
  conn.SetReadDeadline(Clock::now() + options.authWait);
  conn.SetWriteDeadline(Clock::now() + options.writeWait);
  if (auto w = conn.WriteMessage(web::MessageType::kText, buildMessage(eventing::EVENT_SOCKET_AUTHENTICATION_REQUESTED, nullptr)); !w) {
    base::LogDebug("Error requesting socket authentication %v", w.error().Text());
    return false;
  }
  for (;;) {
    auto frame = conn.ReadMessage();
    if (!frame) {
      base::LogDebug("Error during socket authentication %v", frame.error().Text());
      return false;
    }
    auto message = eventing::ParseMessage(frame->data);
    if (!message) {
      base::LogDebug("Error parsing socket authentication message: %s", message.error().Text());
      continue;
    }
    // The socket's subscription may come before its token; it holds from its joining on.
    if (message->Event == eventing::EVENT_SOCKET_SUBSCRIPTION) {
      if (auto w = conn.WriteMessage(web::MessageType::kText, c->Subscribe(message->Data)); !w) {
        base::LogDebug("Error during socket authentication %v", w.error().Text());
        return false;
      }
      continue;
    }
    if (message->Event != eventing::EVENT_SOCKET_AUTHENTICATION_TOKEN) continue;
    eventing::SocketAuthenticationData data;
    if (!base::JsonFromValue(message->Data, data)) {
      base::LogDebug("Could not decode socket authentication data");
      continue;
    }
    if (c->authenticationService->IsTokenValid(data.Token)) return true;
  }
}

void EventDistributor::Core::Start(const std::shared_ptr<eventClient>& c) {
  // The welcome goes out as the loop registers the client (OnRegister): a client that has its
  // welcome is already in the set, so it misses no event broadcast after it, and the welcome is
  // still the first message it gets. Registration comes before the read task, so an
  // unregistration always follows it.
  if (!Hand(registerChannel, c)) {
    c->conn->Close();
    return;
  }
  clientTasks.Start("event client reads", [c] { c->eventDistributor->ReadMessages(c); });
  clientTasks.Start("event client writes", [c] { c->eventDistributor->WriteMessages(c); });
}

void EventDistributor::Core::ReadMessages(const std::shared_ptr<eventClient>& c) {
  auto conn = c->conn;
  auto pongWait = options.pongWait;
  conn->SetReadLimit(options.readLimit);
  conn->SetReadDeadline(Clock::now() + pongWait);
  std::weak_ptr<web::WebSocketConn> weak = conn;
  conn->SetPongHandler([weak, pongWait] {
    if (auto cn = weak.lock()) cn->SetReadDeadline(Clock::now() + pongWait);
  });
  // Each message is relayed on the connection's strand as soon as it is read; this task only
  // waits for the end of the reads. Handing every message to this task, and its writes back to
  // the I/O threads, cost two thread switches per message. The client map's lock orders a relay
  // against registrations and the other relays; the receivers' connections take the message
  // without waiting while it is held.
  std::weak_ptr<eventClient> weakClient = c;
  conn->SetMessageHandler([weakClient](web::WebSocketMessage& frame) {
    if (auto client = weakClient.lock()) client->eventDistributor->Relay(client, frame);
  });
  for (;;) {
    auto frame = conn->ReadMessage();
    if (!frame) {
      const auto* why = frame.error().As<web::WebSocketError>();
      using K = web::WebSocketError::Kind;
      if (why && why->kind == K::kClosed && (why->closeCode == 1000 || why->closeCode == 1001)) {
        base::LogDebug("Connection closed normally or server socket is already closed: %v", frame.error().Text());
      } else if (why && why->kind == K::kReset) {
        base::LogDebug("Connection closed due to connection reset: %v", frame.error().Text());
      } else if (why && why->kind == K::kReadLimit) {
        base::LogWarn("Connection closed due to read limit");
      } else {
        base::LogWarn("Error reading socket message from client of type %v with message %v: %v", -1, "", frame.error().Text());
      }
      break;
    }
    Relay(c, *frame);
  }
  conn->SetMessageHandler(nullptr);
  base::LogDebug("Closing client reads for client in group %s", c->groupName);
  Hand(unregisterChannel, c);
  conn->Close();
}

void EventDistributor::Core::Relay(const std::shared_ptr<eventClient>& c, web::WebSocketMessage& frame) {
  if (frame.type == web::MessageType::kBinary && !base::utf8::Valid(frame.data)) {
    // Relayed as text it would make every receiver close with 1007.
    base::LogWarn("Dropped a binary socket message that is not UTF-8 from a client in group %s", c->groupName);
    return;
  }
  if (relayStopped.load()) return;
  if (eventing::PeekEventName(frame.data) == eventing::EVENT_SOCKET_SUBSCRIPTION) {
    Subscribe(c, frame.data);
    return;
  }
  OnBroadcast(broadcastMessage{std::move(frame.data), c});
}

void EventDistributor::Core::WriteMessages(const std::shared_ptr<eventClient>& c) {
  auto& conn = *c->conn;
  auto period = c->pingPeriod.count() != 0 ? c->pingPeriod : options.pingPeriod;
  auto nextPing = Clock::now() + period;
  for (;;) {
    bool closed = false;
    bool tick = false;
    base::Select()
        .Recv(*c->sendChannel, [&](std::optional<std::string> m) { closed = !m; })
        .Until(nextPing, [&] { tick = true; })
        .Run();
    if (closed) {
      base::LogDebug("Channel is closed, cannot write message to group %s", c->groupName);
      conn.SetWriteDeadline(Clock::now() + options.writeWait);
      // Queued behind what was relayed to the client before it was dropped.
      (void)conn.WriteClose();
      break;
    } else if (tick) {
      nextPing = Clock::now() + period;
      conn.SetWriteDeadline(Clock::now() + options.writeWait);
      if (auto w = conn.WritePing(); !w) {
        base::LogWarn("Error writing socket ping message to client in group %s: %s", c->groupName, w.error().Text());
        break;
      }
    }
  }
  base::LogDebug("Closing client writes for client in group %s", c->groupName);
  conn.Close();
}

}  // namespace event_distribution
