// The Discord desktop client's local RPC socket: finds the client on its loopback ports,
// authorises once through OAuth (a saved token is reused or refreshed), keeps the socket alive,
// sends commands and hands replies and subscribed events to callbacks. Registrations survive a
// lost socket and are subscribed again after every authentication.
//
// Callbacks and handlers run one at a time on the socket's reading task; the other members are
// safe from any task. Destroying the connection stops its tasks (the program keeps it for its
// whole life).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/time.h"
#include "lib/base/timer.h"

namespace web {
class WebSocketConn;
}

namespace discordrpc {

struct Empty {};

using Scope = std::string;

struct User {
  std::string username, discriminator, id, avatar;
};

// The OAuth token as the bridge saves it.
struct OAuthToken {
  std::string access_token;
  std::string token_type;
  std::string refresh_token;
  std::optional<base::Time> expiry;
  // Usable without a refresh: it has an access token and no expiry, or one more than 10 s away.
  bool Valid(const base::Time& now) const;
};
// {"access_token", "token_type", "refresh_token", "expiry"}; the last three left out when empty.
std::string MarshalToken(const OAuthToken& token);
base::Result<OAuthToken> UnmarshalToken(std::string_view text);

struct OAuthConfig {
  std::string clientID;
  std::string clientSecret;
  std::string authURL;
  std::string tokenURL;
  std::vector<Scope> scopes;
  // The one certificate the token service may present; the system roots when unset.
  std::optional<std::string> pinnedPem{};
};

// Delays between authorisation attempts: from 0.5 s, each drawn within ±50 % of the interval,
// which grows ×1.5 up to 60 s; none (stop) once the time since the start plus the delay passes
// 15 minutes. Never reset.
class Backoff {
 public:
  struct Policy {
    base::Duration initial = std::chrono::milliseconds(500);
    double randomization = 0.5;
    double multiplier = 1.5;
    base::Duration maxInterval = std::chrono::seconds(60);
    base::Duration maxElapsed = std::chrono::minutes(15);
  };
  Backoff(Policy policy, base::Clock& clock, std::function<double()> random);
  std::optional<base::Duration> Next();

 private:
  Policy policy_;
  base::Clock& clock_;
  std::function<double()> random_;
  std::mutex mu_;  // guards interval_
  base::Duration interval_;
  base::Clock::TimePoint start_;
};

// The uid that owns the loopback listener on `port` (from /proc/net/tcp and tcp6); none when no
// listener is found.
std::optional<unsigned> ListenerOwner(uint16_t port);

struct ConnectionOptions {
  uint16_t firstPort = 6463;
  uint16_t lastPort = 6472;
  base::Duration scanPause = std::chrono::seconds(10);
  base::Duration handshakeTimeout = std::chrono::seconds(45);
  base::Duration pingInterval = std::chrono::seconds(60);
  Backoff::Policy backoff{};
  base::Clock* clock = nullptr;     // the back-off's clock and sleeps; the system clock when null
  std::function<double()> random{};  // draws in [0, 1); a random source when empty
  // True for a port whose listener belongs to another user: it is skipped like a failed dial.
  // Default: ListenerOwner differs from our uid.
  std::function<bool(uint16_t port)> foreignPort{};
  // Discord's web host, for the authorisation and token URLs.
  std::string discordHost = "https://discord.com";
};

using EventHandler = std::function<void(const nlohmann::json& data)>;
// `data` null for an error reply and for a reply without a data object; `err` set for an
// error reply (its text is the reply's message).
using CommandHandler = std::function<void(const nlohmann::json& data, const std::optional<base::Error>& err)>;
using DisconnectCallback = std::function<void()>;

// The `ErrorData` of an "ERROR" reply.
struct ErrorData {
  int code = 0;
  std::string message;
};

class DiscordRpcConnection {
 public:
  static std::unique_ptr<DiscordRpcConnection> Create(std::string clientID, std::string clientSecret,
                                                      std::string origin, std::vector<Scope> scopes,
                                                      ConnectionOptions options = {});
  ~DiscordRpcConnection();
  DiscordRpcConnection(const DiscordRpcConnection&) = delete;
  DiscordRpcConnection& operator=(const DiscordRpcConnection&) = delete;

  // Before Start.
  void SetToken(std::optional<OAuthToken> token);
  void SetDisconnectCallback(DisconnectCallback callback);
  void SetOAuthConfig(OAuthConfig config);
  DiscordRpcConnection& Start();

  void RegisterEventHandler(const std::string& event, const nlohmann::json& args, EventHandler handler);
  void UnregisterEventHandler(const std::string& event);
  // Not sent (and the callback never called) while no socket is open.
  void SendMessage(const std::string& command, const nlohmann::json& args, CommandHandler callback);

  bool Connected() const { return connected_.load() == 1; }
  std::optional<OAuthToken> Token() const;
  discordrpc::User User() const;
  std::string ProxyURL() const;

  // Kept filled while authenticated; one value after each authentication; one on refusal.
  base::Channel<Empty> Authenticated{1};
  base::Channel<Empty> Reconnect{1};
  base::Channel<Empty> Rejected{1};

 private:
  DiscordRpcConnection(std::string clientID, std::string origin, std::vector<Scope> scopes, ConnectionOptions options);
  struct Socket;

  void connectionRoutine(std::stop_token stop);
  void readMessages(std::shared_ptr<Socket> socket);
  void ping(std::shared_ptr<Socket> socket, std::stop_token stop);
  void markLost(const std::shared_ptr<Socket>& socket);
  void authenticateOrAuthorize();
  void authorizeCallback(const nlohmann::json& data, const std::optional<base::Error>& err);
  void authenticateCallback(const nlohmann::json& data, const std::optional<base::Error>& err);
  void sendAuthenticate(const std::string& accessToken);
  base::Result<OAuthToken> tokenRequest(const std::string& form);
  void subscribe(const char* command, const std::string& event, const nlohmann::json& args);
  void write(const nlohmann::json& frame);
  void log(const std::string& line);
  bool foreign(uint16_t port);

  const std::string clientID_;
  const std::vector<Scope> scopes_;
  const std::string origin_;
  ConnectionOptions options_;
  base::Clock& clock_;
  Backoff backoff_;
  std::stop_source stop_;

  std::atomic<int32_t> connected_{0};
  std::atomic<int32_t> authenticated_{0};

  mutable std::mutex mu_;  // guards everything below; never held across I/O or a callback
  OAuthConfig oauthConfig_;
  std::shared_ptr<Socket> ws_;
  std::map<std::string, EventHandler> evtHandlers_;
  std::map<std::string, CommandHandler> cmdHandlers_;
  std::map<std::string, std::string> evtHandlersCache_;  // event name to its args as JSON text
  DisconnectCallback disconnectCallback_;
  std::optional<OAuthToken> token_;
  discordrpc::User user_;
  std::string proxyURL_;

  std::mutex writeMu_;  // one writer at a time on the socket

  std::mutex tasksMu_;  // guards tasks_
  std::vector<base::Task> tasks_;
  base::Task connection_;
};

}  // namespace discordrpc
