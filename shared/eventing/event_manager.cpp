/*
 * Keeps one websocket to an event server open and turns what it reads into handler calls.
 * BuildEventManager makes the client and installs it in a registry; ConnectAndRun dials, starts
 * the read task and only then takes the registrations that waited in the registry. Frames reach
 * Handle from the connection's read side or from DeliverLocally, and handler calls start in
 * Dispatch. A changed set of handlers goes back out through Subscribe, which waits for
 * confirmations that Handle records, so it depends on the connection being read. Senders copy the
 * connection pointer under mutex_ and write under writeLock_.
 */
#include "shared/eventing/event_manager.h"

#include <algorithm>
#include <shared_mutex>
#include <thread>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/web/websocket.h"
#include "shared/certificate/certificate.h"
#include "shared/eventing/message.h"

namespace eventing {

base::Result<std::shared_ptr<eventManager>> BuildEventManager(const std::string& address, const std::string& certText,
                                                             const std::string& token, bool useAuthentication,
                                                             std::function<void()> onError, ClientOptions options) {
  auto scheme = address.find("://");
  if (scheme == std::string::npos || address.size() == scheme + 3)
    return base::Fail(base::Errorf("Error parsing socket address: %s", "missing scheme or host"));
  Registry& registry = options.registry ? *options.registry : DefaultRegistry();
  auto m = std::make_shared<eventManager>(address, certText, AuthenticationConfig{token, useAuthentication},
                                          onError ? std::move(onError) : [] {}, std::move(options));
  registry.SetManager(m);
  return m;
}

eventManager::eventManager(std::string address, std::string certText, AuthenticationConfig auth, std::function<void()> onError,
                           ClientOptions options)
    : certText_(std::move(certText)),
      socketServerAddress_(std::move(address)),
      authConfig_(std::move(auth)),
      onErrorCallback_(std::move(onError)),
      options_(std::move(options)) {
  inbound_->owner = this;
}

eventManager::~eventManager() {
  Shutdown();
  loop_.Join();
}

base::Status eventManager::connect() {
  // The dial trusts exactly the given certificate: text that is none fails every attempt with
  // the reason.
  const bool secure = base::strings::HasPrefix(socketServerAddress_, "wss:");
  auto tls = secure ? certificate::TlsClientConfig(certText_) : base::Result<certificate::ClientTlsConfig>{};
  web::DialOptions dial;
  dial.trustedCertPem = secure && tls ? tls->TrustedPem : certText_;
  dial.handshakeTimeout = std::chrono::seconds(45);
  if (!options_.bearerKey.empty()) dial.headers.Set("Authorization", "Bearer " + options_.bearerKey);
  auto dialOnce = [&]() -> base::Result<std::shared_ptr<web::WebSocketConn>> {
    if (!tls) {
      return base::Fail(base::Errorf("Error creating TLS client configuration for cert text %s: %s", certText_, tls.error()));
    }
    return web::DialWebSocket(socketServerAddress_, dial);
  };
  auto conn = dialOnce();
  if (!conn) {
    base::LogError("Error connecting to socket server: %s", conn.error());
    for (int i = 0; i < options_.maxReconnectAttempts && !conn; ++i) {
      base::LogInfo("Retry connecting to socket server at address %s", socketServerAddress_);
      std::this_thread::sleep_for(options_.reconnectDelay);
      conn = dialOnce();
      if (!conn) base::LogError("Failed retry connection to socket server: %s", conn.error());
    }
  }
  if (!conn) {
    base::LogError("Could not establish connection to socket server: %s", conn.error());
    return base::Fail(conn.error());
  }
  {
    std::unique_lock lock(mutex_);
    socketConnection_ = *conn;
  }
  {
    // What the server said of listeners held for the connection it was said on.
    std::lock_guard lock(listenersMu_);
    listeners_.clear();
  }
  // Forced, since a new connection knows nothing of the earlier subscription even when the events
  // are the same. It returns without waiting: the answer can be handled only once runLoop has
  // installed its message handler, after connect returns.
  Subscribe(true);
  return {};
}

void eventManager::Subscribe(bool force) {
  std::lock_guard sub(subscriptionMu_);
  SocketSubscriptionData data;
  std::shared_ptr<web::WebSocketConn> conn;
  {
    std::shared_lock lock(mutex_);
    conn = socketConnection_;
    for (const auto& [event, handlers] : eventHandlers_) {
      if (handlers.empty()) continue;
      if (std::find(options_.localEvents.begin(), options_.localEvents.end(), event) != options_.localEvents.end()) continue;
      data.Events.push_back(event);
    }
  }
  if (!conn) return;
  data.Listeners = options_.announces;
  // The map yields its events in sorted order, so equal sets give equal text. A second handler of
  // an event already subscribed therefore sends nothing and waits for nothing.
  auto text = base::JsonMarshal(data);
  if (!text) return;
  // Compared without its serial, which every sending takes anew.
  if (!force && *text == subscribed_) return;
  data.Serial = ++serial_;
  auto msg = BuildMessage(EVENT_SOCKET_SUBSCRIPTION, data);
  if (!msg) return;
  {
    std::lock_guard w(writeLock_);
    // Shutdown sets the flag before it takes writeLock_ to write the close frame, so this check,
    // made under that lock, keeps a subscription from being written after it.
    if (shouldShutdown_) return;
    if (!conn->WriteMessage(web::MessageType::kText, *msg)) {
      // Forgetting the last text makes the next call send again, even if the events have gone back
      // to what was last sent.
      subscribed_.clear();
      return;
    }
  }
  subscribed_ = std::move(*text);
  // A new connection's first subscription holds from its joining; a change waits for the
  // server's word, read on the connection's strand (never this task). A server that did not
  // confirm the connection's first subscription within the wait confirms none: then nobody
  // waits on that connection again.
  if (force) {
    firstSerial_ = data.Serial;
    serverConfirms_ = std::nullopt;
    return;
  }
  // Say the connection began with serial 1 and this change is serial 2: the first wait learns
  // whether 1 was confirmed, the second waits for 2. If 1 does not come within kSubscribeWait,
  // serverConfirms_ is false and later changes on this connection return at once.
  std::unique_lock lock(confirmedMu_);
  if (!serverConfirms_) {
    serverConfirms_ = confirmedCv_.wait_for(lock, kSubscribeWait, [&] { return confirmed_ >= firstSerial_; });
  }
  if (*serverConfirms_) (void)confirmedCv_.wait_for(lock, kSubscribeWait, [&] { return confirmed_ >= data.Serial; });
}

bool eventManager::PeerListens(std::string_view event) const {
  std::lock_guard lock(listenersMu_);
  auto it = listeners_.find(event);
  return it == listeners_.end() || it->second;
}

void eventManager::DeliverLocally(std::string_view event, const base::JsonAny& data) {
  auto msg = BuildMessage(event, data);
  if (!msg) {
    base::LogError("Error building the local message %s: %s", std::string(event), msg.error());
    return;
  }
  std::lock_guard lock(inbound_->mu);
  if (inbound_->owner) Handle(*msg);
}

base::Status eventManager::ConnectAndRun() {
  // Registered ahead of connect so that the token request is among the events of the first
  // subscription. If the program already registered a handler for it, that one is left in place
  // and authenticate is not added.
  if (authConfig_.UseApiAuthentication) {
    bool has;
    {
      std::shared_lock lock(mutex_);
      has = eventHandlers_.contains(std::string(EVENT_SOCKET_AUTHENTICATION_REQUESTED));
    }
    if (!has) Register(std::string(EVENT_SOCKET_AUTHENTICATION_REQUESTED), [this](const nlohmann::json&) { authenticate(); });
  }
  if (auto st = connect(); !st) return st;
  // The task has to be reading before TakePending runs: a registration it takes over may wait in
  // Subscribe for a confirmation that only reading brings in.
  loop_ = base::StartTask("event socket", [this] { runLoop(); });
  (options_.registry ? *options_.registry : DefaultRegistry()).TakePending(*this);
  return {};
}

void eventManager::authenticate() {
  nlohmann::json data = {{"token", authConfig_.Token}};
  auto msg = BuildMessage(EVENT_SOCKET_AUTHENTICATION_TOKEN, data);
  if (!msg) {
    base::LogDebug("Error building authentication message");
    return;
  }
  std::shared_ptr<web::WebSocketConn> conn;
  {
    // The pointer is copied and mutex_ let go before writeLock_ is taken, since only Shutdown may
    // hold both. The copy keeps the connection object alive if a reconnect replaces it meanwhile.
    std::shared_lock lock(mutex_);
    conn = socketConnection_;
  }
  std::lock_guard w(writeLock_);
  if (!conn || !conn->WriteMessage(web::MessageType::kText, *msg)) base::LogDebug("Error sending authentication message");
}

void eventManager::runLoop() {
  std::shared_ptr<web::WebSocketConn> conn;
  {
    std::shared_lock lock(mutex_);
    conn = socketConnection_;
  }
  // Messages are handled on the connection's strand as they are read; this task waits for the
  // end of the reads, then reconnects. A message handed over to this task would cost a thread
  // switch each.
  auto receive = [this](web::WebSocketConn& c) {
    // Captures the shared Inbound and not `this`: a callback that comes after the client is gone
    // finds owner null and drops the message.
    c.SetMessageHandler([inbound = inbound_](web::WebSocketMessage& m) {
      std::lock_guard lock(inbound->mu);
      if (inbound->owner) inbound->owner->Handle(m.data);
    });
  };
  if (conn) receive(*conn);
  for (;;) {
    if (shouldShutdown_) break;
    auto m = conn->ReadMessage();
    if (!m) {
      // Shutdown sets the flag before it closes the connection, so a failed read with the flag set
      // is the wanted end and must not start a reconnect.
      if (shouldShutdown_) break;
      base::LogError("Error with the backend socket connection of message type %v with message %v, attempting to reconnect: %v",
                     0, "", m.error());
      conn->Close();
      if (auto st = connect(); !st) {
        base::LogError("Failed to reconnect to backend socket server: %s", st.error());
        onErrorCallback_();
        return;
      }
      {
        std::shared_lock lock(mutex_);
        conn = socketConnection_;
      }
      receive(*conn);
      continue;
    }
    Handle(m->data);
  }
  conn->Close();
}

void eventManager::Handle(std::string_view frame) {
  const auto name = PeekEventName(frame);
  if (name && *name == EVENT_SOCKET_SUBSCRIBED) {
    auto msg = ParseMessage(frame);
    SocketSubscribedData said;
    if (!msg || !base::JsonFromValue(msg->Data, said)) return;
    {
      std::lock_guard lock(confirmedMu_);
      // Never moves back: after 5, a late 4 leaves 5, so a waiter for 5 still finds its condition
      // met.
      confirmed_ = std::max(confirmed_, said.Serial);
    }
    confirmedCv_.notify_all();
    return;
  }
  if (name && *name == EVENT_SOCKET_LISTENERS) {
    auto msg = ParseMessage(frame);
    if (!msg || !msg->Data.is_object()) return;
    std::lock_guard lock(listenersMu_);
    // Merged into what is known: {"a": false, "b": 1} sets a to false, skips b, and leaves other
    // events as they were.
    for (const auto& [event, taken] : msg->Data.items()) {
      if (taken.is_boolean()) listeners_[event] = taken.get<bool>();
    }
    return;
  }
  if (name && !Wants(*name)) return;
  auto msg = ParseMessage(frame);
  if (!msg) {
    base::LogError("Error parsing backend socket message: %s", msg.error());
    return;
  }
  // The shared lock covers only the lookup and the start of the tasks. A handler runs on its own
  // task, so it may call Register, which needs mutex_ exclusively, without this task waiting on
  // it.
  std::shared_lock lock(mutex_);
  auto it = eventHandlers_.find(msg->Event);
  if (it != eventHandlers_.end()) Dispatch(handlerTasks_, it->second, msg->Data);
}

bool eventManager::Wants(std::string_view event) {
  std::shared_lock lock(mutex_);
  auto it = eventHandlers_.find(event);
  return it != eventHandlers_.end() && !it->second.empty();
}

base::Status eventManager::BroadcastEvent(std::string_view event, const base::JsonAny& data) {
  auto msg = BuildMessage(event, data);
  if (!msg) return base::Fail(msg.error());
  std::shared_ptr<web::WebSocketConn> conn;
  {
    std::shared_lock lock(mutex_);
    conn = socketConnection_;
  }
  std::lock_guard w(writeLock_);
  if (shouldShutdown_) return {};
  // A client whose start failed is still handed to its users: their sends go nowhere.
  if (!conn) return {};
  return conn->WriteMessage(web::MessageType::kText, *msg);
}

void eventManager::Shutdown() {
  // A second caller returns only after the first has finished, so the destructor can follow an
  // explicit Shutdown without closing twice.
  std::call_once(shutdownOnce_, [this] {
    shouldShutdown_ = true;
    {
      // Once no handler call runs, none comes any more.
      std::lock_guard lock(inbound_->mu);
      inbound_->owner = nullptr;
    }
    std::unique_lock lock(mutex_);
    std::lock_guard w(writeLock_);
    if (!socketConnection_) return;
    if (auto st = socketConnection_->WriteClose(1000, ""); !st) base::LogError("Error gracefully closing socket: %s", st.error());
    // A connection the other end or the read loop closed already needs no closing: no fault.
    if (auto st = socketConnection_->CloseChecked(); !st && st.error().Is(web::ErrClosedConnection())) {
      base::LogDebug("Error forcibly closing socket: %s", st.error());
    } else if (!st) {
      base::LogError("Error forcibly closing socket: %s", st.error());
    }
  });
}

std::string eventManager::Register(std::string event, HandlerFunc handler) {
  std::string text = base::NewUUIDString();
  registerWithHandler(std::move(event), eventHandler{text, std::move(handler)});
  return text;
}

// mutex_ is released before Subscribe, which takes it again to collect the events. The handler is
// in the map first, so a message that follows the confirmation finds it.
void eventManager::registerWithHandler(std::string event, eventHandler handler) {
  {
    std::unique_lock lock(mutex_);
    eventHandlers_[std::move(event)].push_back(std::move(handler));
  }
  Subscribe(false);
}

// An unknown event or id changes nothing and sends nothing. Calls already started hold their own
// copy of the handler and may still run after this returns.
void eventManager::Unregister(const std::string& event, const std::string& id) {
  {
    std::unique_lock lock(mutex_);
    if (!RemoveHandler(eventHandlers_, event, id)) return;
  }
  Subscribe(false);
}

}  // namespace eventing
