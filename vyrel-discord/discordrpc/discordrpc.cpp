// The connection task, the reading and ping tasks, the authorisation steps and the back-off.
#include "vyrel-discord/discordrpc/discordrpc.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/websocket.h"

namespace discordrpc {

using nlohmann::json;

namespace {

std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The owner uid of a listening socket on the loopback address and `port` in one of the kernel's
// tables, or none.
std::optional<unsigned> OwnerIn(const char* table, uint16_t port, bool v6) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the header
  const std::string portHex = base::Sprintf(":%04X", port);
  const std::string loopback = v6 ? "00000000000000000000000001000000" : "0100007F";
  const std::string any = v6 ? "00000000000000000000000000000000" : "00000000";
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (state != "0A" || !local.ends_with(portHex)) continue;
    std::string host = local.substr(0, local.size() - portHex.size());
    if (host == loopback || host == any) return uid;
  }
  return std::nullopt;
}

}  // namespace

bool OAuthToken::Valid(const base::Time& now) const {
  if (access_token.empty()) return false;
  if (!expiry || expiry->IsZero()) return true;
  return now.Add(std::chrono::seconds(10)).Before(*expiry);
}

std::string MarshalToken(const OAuthToken& token) {
  json j = {{"access_token", token.access_token}};
  if (!token.token_type.empty()) j["token_type"] = token.token_type;
  if (!token.refresh_token.empty()) j["refresh_token"] = token.refresh_token;
  if (token.expiry && !token.expiry->IsZero()) j["expiry"] = base::FormatRFC3339Nano(*token.expiry);
  return base::NlohmannDump(j);
}

base::Result<OAuthToken> UnmarshalToken(std::string_view text) {
  json j = base::NlohmannParseOrDiscarded(text);
  if (!j.is_object()) return base::Fail("token file is not a JSON object");
  OAuthToken t;
  t.access_token = Text(j, "access_token");
  t.token_type = Text(j, "token_type");
  t.refresh_token = Text(j, "refresh_token");
  if (std::string e = Text(j, "expiry"); !e.empty()) {
    auto parsed = base::ParseRFC3339(e);
    if (!parsed) return base::Fail(parsed.error());
    t.expiry = *parsed;
  }
  return t;
}

Backoff::Backoff(Policy policy, base::Clock& clock, std::function<double()> random)
    : policy_(policy), clock_(clock), random_(std::move(random)), interval_(policy.initial), start_(clock.Now()) {
  if (!random_) {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mu = std::make_shared<std::mutex>();
    random_ = [engine, mu] {
      std::lock_guard lock(*mu);
      return std::uniform_real_distribution<double>(0, 1)(*engine);
    };
  }
}

std::optional<base::Duration> Backoff::Next() {
  std::lock_guard lock(mu_);
  const double interval = static_cast<double>(interval_.count());
  const double delta = policy_.randomization * interval;
  const double low = interval - delta, high = interval + delta;
  auto delay = base::Duration(static_cast<int64_t>(low + random_() * (high - low + 1)));
  if (interval >= static_cast<double>(policy_.maxInterval.count()) / policy_.multiplier) {
    interval_ = policy_.maxInterval;
  } else {
    interval_ = base::Duration(static_cast<int64_t>(interval * policy_.multiplier));
  }
  if (clock_.Now() - start_ + delay > policy_.maxElapsed) return std::nullopt;
  return delay;
}

std::optional<unsigned> ListenerOwner(uint16_t port) {
  if (auto uid = OwnerIn("/proc/net/tcp", port, false)) return uid;
  return OwnerIn("/proc/net/tcp6", port, true);
}

struct DiscordRpcConnection::Socket {
  std::shared_ptr<web::WebSocketConn> conn;
  uint16_t port = 0;
  std::mutex mu;  // guards ready and lost
  std::condition_variable cv;
  bool ready = false;
  bool lost = false;
  base::Task reader;
  base::Task pinger;
};

DiscordRpcConnection::DiscordRpcConnection(std::string clientID, std::string origin, std::vector<Scope> scopes,
                                           ConnectionOptions options)
    : clientID_(std::move(clientID)), scopes_(std::move(scopes)), origin_(std::move(origin)),
      options_(std::move(options)), clock_(options_.clock ? *options_.clock : base::SystemClock()),
      backoff_(options_.backoff, clock_, options_.random) {}

std::unique_ptr<DiscordRpcConnection> DiscordRpcConnection::Create(std::string clientID, std::string clientSecret,
                                                                   std::string origin, std::vector<Scope> scopes,
                                                                   ConnectionOptions options) {
  std::unique_ptr<DiscordRpcConnection> c(
      new DiscordRpcConnection(clientID, std::move(origin), scopes, std::move(options)));
  c->oauthConfig_ = OAuthConfig{clientID, std::move(clientSecret), c->options_.discordHost + "/api/oauth2/authorize",
                                c->options_.discordHost + "/api/oauth2/token", std::move(scopes)};
  // "READY" is handled but never subscribed.
  DiscordRpcConnection* self = c.get();
  c->evtHandlers_["READY"] = [self](const json&) {
    std::lock_guard lock(self->mu_);
    if (auto ws = self->ws_) {
      std::lock_guard socketLock(ws->mu);
      ws->ready = true;
      ws->cv.notify_all();
    }
  };
  return c;
}

DiscordRpcConnection::~DiscordRpcConnection() {
  stop_.request_stop();
  Authenticated.Close();
  Reconnect.Close();
  Rejected.Close();
  std::shared_ptr<Socket> ws;
  {
    std::lock_guard lock(mu_);
    ws = ws_;
  }
  if (ws) {
    ws->conn->Close();
    std::lock_guard socketLock(ws->mu);
    ws->cv.notify_all();
  }
  connection_.RequestStop();
  connection_.Join();
  std::vector<base::Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks = std::move(tasks_);
  }
  for (auto& t : tasks) t.RequestStop();
  for (auto& t : tasks) t.Join();
}

void DiscordRpcConnection::SetToken(std::optional<OAuthToken> token) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
}

void DiscordRpcConnection::SetDisconnectCallback(DisconnectCallback callback) {
  std::lock_guard lock(mu_);
  disconnectCallback_ = std::move(callback);
}

void DiscordRpcConnection::SetOAuthConfig(OAuthConfig config) {
  std::lock_guard lock(mu_);
  oauthConfig_ = std::move(config);
}

DiscordRpcConnection& DiscordRpcConnection::Start() {
  connection_ = base::StartTask("discordrpc-connection", [this](std::stop_token stop) { connectionRoutine(stop); });
  return *this;
}

std::optional<OAuthToken> DiscordRpcConnection::Token() const {
  std::lock_guard lock(mu_);
  return token_;
}

User DiscordRpcConnection::User() const {
  std::lock_guard lock(mu_);
  return user_;
}

std::string DiscordRpcConnection::ProxyURL() const {
  std::lock_guard lock(mu_);
  return proxyURL_;
}

void DiscordRpcConnection::log(const std::string& line) {
  std::string text = base::Time::Now().Local().Format("2006/01/02 15:04:05 ") + line;
  (void)base::WriteAll(2, text);
}

bool DiscordRpcConnection::foreign(uint16_t port) {
  if (options_.foreignPort) return options_.foreignPort(port);
  auto owner = ListenerOwner(port);
  return owner && *owner != ::getuid();
}

void DiscordRpcConnection::connectionRoutine(std::stop_token stop) {
  uint16_t port = options_.firstPort;
  while (!stop.stop_requested() && !stop_.stop_requested()) {
    std::shared_ptr<web::WebSocketConn> conn;
    // The access token goes to whoever listens here: never to another user's listener.
    if (!foreign(port)) {
      web::DialOptions dial;
      dial.headers.Set("Origin", origin_);
      dial.handshakeTimeout = options_.handshakeTimeout;
      auto made = web::DialWebSocket(
          base::Sprintf("ws://127.0.0.1:%d/?v=1&client_id=%s&encoding=json", port, clientID_), dial);
      if (made) conn = *made;
    }
    if (!conn) {
      if (port >= options_.lastPort) {
        port = options_.firstPort;
        if (!clock_.SleepFor(options_.scanPause, stop)) return;
      } else {
        ++port;
      }
      continue;
    }
    auto socket = std::make_shared<Socket>();
    socket->conn = conn;
    socket->port = port;
    {
      std::lock_guard lock(mu_);
      ws_ = socket;
      proxyURL_ = base::Sprintf("127.0.0.1:%d", port);
    }
    connected_.exchange(1);
    socket->reader = base::StartTask("discordrpc-read", [this, socket] { readMessages(socket); });
    socket->pinger = base::StartTask("discordrpc-ping", [this, socket](std::stop_token s) { ping(socket, s); });

    bool ready = false;
    {
      std::unique_lock lock(socket->mu);
      std::stop_callback wake(stop, [&] { socket->cv.notify_all(); });
      socket->cv.wait(lock, [&] { return socket->ready || socket->lost || stop.stop_requested(); });
      ready = socket->ready && !socket->lost;
    }
    if (ready) authenticateOrAuthorize();
    {
      std::unique_lock lock(socket->mu);
      std::stop_callback wake(stop, [&] { socket->cv.notify_all(); });
      socket->cv.wait(lock, [&] { return socket->lost || stop.stop_requested(); });
    }
    const bool stopping = stop.stop_requested();
    if (!stopping) {
      DisconnectCallback callback;
      {
        std::lock_guard lock(mu_);
        callback = disconnectCallback_;
      }
      if (callback) callback();
    }
    // The socket given up is closed and its tasks end with it, on the way out too: they use this
    // connection, which may be gone once the routine returns. The same port is dialled first.
    conn->Close();
    socket->pinger.RequestStop();
    socket->pinger.Join();
    socket->reader.Join();
    if (stopping) return;
  }
}

void DiscordRpcConnection::markLost(const std::shared_ptr<Socket>& socket) {
  connected_.exchange(0);
  authenticated_.exchange(0);
  std::lock_guard lock(socket->mu);
  socket->lost = true;
  socket->cv.notify_all();
}

void DiscordRpcConnection::readMessages(std::shared_ptr<Socket> socket) {
  while (true) {
    auto message = socket->conn->ReadMessage();
    if (!message) {
      if (!stop_.stop_requested()) log(base::Sprintf("ReadMessage err: %s\n", message.error()));
      markLost(socket);
      return;
    }
    json frame = base::NlohmannParseOrDiscarded(message->data);
    if (!frame.is_object()) {
      log(base::Sprintf("unmarshal err: %s\n", frame.is_discarded() ? std::string("invalid JSON") : std::string("not an object")));
      markLost(socket);
      return;
    }
    const std::string nonce = Text(frame, "nonce");
    const json data = frame.contains("data") && frame["data"].is_object() ? frame["data"] : json();
    const auto evt = frame.find("evt");
    const bool evtText = evt != frame.end() && evt->is_string();
    CommandHandler command;
    EventHandler handler;
    {
      std::lock_guard lock(mu_);
      if (auto it = cmdHandlers_.find(nonce); !nonce.empty() && it != cmdHandlers_.end()) {
        command = std::move(it->second);
        cmdHandlers_.erase(it);
      } else if (evtText) {
        if (auto h = evtHandlers_.find(evt->get<std::string>()); h != evtHandlers_.end()) handler = h->second;
      }
    }
    // Each pending command gets exactly one reply; callbacks run here, one at a time.
    if (command) {
      if (evtText && evt->get<std::string>() == "ERROR") {
        ErrorData e;
        if (data.is_object()) {
          if (auto c = data.find("code"); c != data.end() && c->is_number_integer()) e.code = c->get<int>();
          e.message = Text(data, "message");
        }
        command(json(), base::Error::WithPayload(e.message, e));
      } else {
        command(data, std::nullopt);
      }
    } else if (handler) {
      handler(data);
    }
  }
}

void DiscordRpcConnection::ping(std::shared_ptr<Socket> socket, std::stop_token stop) {
  while (clock_.SleepFor(options_.pingInterval, stop)) {
    socket->conn->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (auto ok = socket->conn->WritePing(); !ok) log(base::Sprintf("ping error: %s\n", ok.error()));
  }
}

void DiscordRpcConnection::write(const json& frame) {
  std::shared_ptr<Socket> ws;
  {
    std::lock_guard lock(mu_);
    ws = ws_;
  }
  if (!ws || !Connected()) return;
  std::lock_guard lock(writeMu_);
  (void)ws->conn->WriteMessage(web::MessageType::kText, base::NlohmannDump(frame));
}

void DiscordRpcConnection::SendMessage(const std::string& command, const json& args, CommandHandler callback) {
  if (!Connected()) return;
  std::string nonce = base::NewUUIDString();
  {
    std::lock_guard lock(mu_);
    cmdHandlers_[nonce] = std::move(callback);
  }
  write(json{{"cmd", command}, {"nonce", nonce}, {"args", args}});
}

void DiscordRpcConnection::subscribe(const char* command, const std::string& event, const json& args) {
  write(json{{"cmd", command}, {"nonce", base::NewUUIDString()}, {"evt", event}, {"args", args}});
}

void DiscordRpcConnection::RegisterEventHandler(const std::string& event, const json& args, EventHandler handler) {
  const bool open = Connected();
  UnregisterEventHandler(event);
  {
    std::lock_guard lock(mu_);
    evtHandlersCache_[event] = base::NlohmannDump(args);
    evtHandlers_[event] = std::move(handler);
  }
  if (open) subscribe("SUBSCRIBE", event, args);
}

void DiscordRpcConnection::UnregisterEventHandler(const std::string& event) {
  std::string args;
  {
    std::lock_guard lock(mu_);
    auto it = evtHandlersCache_.find(event);
    if (it == evtHandlersCache_.end()) return;
    args = it->second;
    evtHandlersCache_.erase(it);
    evtHandlers_.erase(event);
  }
  if (Connected()) subscribe("UNSUBSCRIBE", event, base::NlohmannParse(args));
}

void DiscordRpcConnection::authenticateOrAuthorize() {
  auto delay = backoff_.Next();
  if (!delay) {
    (void)Rejected.TrySend(Empty{});
    return;
  }
  if (!clock_.SleepFor(*delay, stop_.get_token())) return;
  std::optional<OAuthToken> held = Token();
  if (held) {
    if (held->Valid(base::Time::Now())) {
      sendAuthenticate(held->access_token);
      return;
    }
    if (!held->refresh_token.empty()) {
      auto refreshed = tokenRequest("grant_type=refresh_token&refresh_token=" + base::url::QueryEscape(held->refresh_token));
      if (refreshed) {
        if (refreshed->refresh_token.empty()) refreshed->refresh_token = held->refresh_token;
        SetToken(*refreshed);
        sendAuthenticate(refreshed->access_token);
        return;
      }
    }
  }
  SendMessage("AUTHORIZE", json{{"client_id", clientID_}, {"scopes", scopes_}},
              [this](const json& data, const std::optional<base::Error>& err) { authorizeCallback(data, err); });
}

base::Result<OAuthToken> DiscordRpcConnection::tokenRequest(const std::string& grant) {
  OAuthConfig config;
  {
    std::lock_guard lock(mu_);
    config = oauthConfig_;
  }
  web::HttpClientOptions options;
  options.pinnedPem = config.pinnedPem;
  options.timeout = std::chrono::seconds(30);
  auto client = web::HttpClient::New(options);
  if (!client) return base::Fail(client.error());
  std::string form = grant + "&client_id=" + base::url::QueryEscape(config.clientID);
  if (!config.clientSecret.empty()) form += "&client_secret=" + base::url::QueryEscape(config.clientSecret);
  auto resp = (*client)->Post(config.tokenURL, form, {{"Content-Type", "application/x-www-form-urlencoded"},
                                                      {"Accept", "application/json"}});
  if (!resp) return base::Fail(resp.error());
  // The body may hold a token or a code: only the status is ever told.
  if (resp->status < 200 || resp->status > 299) {
    return base::Fail(base::Sprintf("oauth2: cannot fetch token: status %d", resp->status));
  }
  json j = base::NlohmannParseOrDiscarded(resp->body);
  OAuthToken t;
  if (j.is_object()) {
    t.access_token = Text(j, "access_token");
    t.token_type = Text(j, "token_type");
    t.refresh_token = Text(j, "refresh_token");
    if (auto e = j.find("expires_in"); e != j.end() && e->is_number() && e->get<double>() > 0) {
      t.expiry = base::Time::Now().Add(std::chrono::seconds(static_cast<int64_t>(e->get<double>())));
    }
  }
  if (t.access_token.empty()) return base::Fail("oauth2: server response missing access_token");
  return t;
}

void DiscordRpcConnection::sendAuthenticate(const std::string& accessToken) {
  SendMessage("AUTHENTICATE", json{{"access_token", accessToken}},
              [this](const json& data, const std::optional<base::Error>& err) { authenticateCallback(data, err); });
}

void DiscordRpcConnection::authorizeCallback(const json& data, const std::optional<base::Error>& err) {
  if (err) {
    log(base::Sprintf("authorizeCallback err: %s\n", *err));
    (void)Rejected.TrySend(Empty{});
    return;
  }
  std::string code = data.is_object() ? Text(data, "code") : std::string();
  auto token = tokenRequest("grant_type=authorization_code&code=" + base::url::QueryEscape(code));
  if (!token) {
    log(base::Sprintf("oauthRequest err: %s\n", token.error()));
    authenticateOrAuthorize();
    return;
  }
  SetToken(*token);
  sendAuthenticate(token->access_token);
}

void DiscordRpcConnection::authenticateCallback(const json& data, const std::optional<base::Error>& err) {
  if (err) {
    SetToken(std::nullopt);
    authenticateOrAuthorize();
    return;
  }
  std::map<std::string, std::string> cache;
  {
    std::lock_guard lock(mu_);
    if (data.is_object() && data.contains("user") && data["user"].is_object()) {
      const json& u = data["user"];
      user_ = discordrpc::User{Text(u, "username"), Text(u, "discriminator"), Text(u, "id"), Text(u, "avatar")};
    }
    cache = evtHandlersCache_;
  }
  for (const auto& [event, args] : cache) subscribe("SUBSCRIBE", event, base::NlohmannParse(args));
  authenticated_.exchange(1);
  {
    std::lock_guard lock(tasksMu_);
    tasks_.push_back(base::StartTask("discordrpc-authenticated", [this](std::stop_token stop) {
    while (authenticated_.load() == 1 && !stop.stop_requested()) {
      (void)Authenticated.SendFor(Empty{}, std::chrono::milliseconds(200));
    }
  }));
  }
  // Waits until the program has taken the previous one.
  (void)Reconnect.Send(Empty{}, stop_.get_token());
}

}  // namespace discordrpc
