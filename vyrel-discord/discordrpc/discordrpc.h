// The Discord desktop client's local RPC socket: finds the client on its IPC socket (native,
// Flatpak, Snap), else on its loopback websocket ports, authorises once through OAuth (a saved token is reused or refreshed), keeps the socket alive,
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
#include <string_view>
#include <vector>

#include "lib/base/channel.h"
#include "lib/base/error.h"
#include "lib/base/ratelimit.h"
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

// Delays between attempts: from 0.5 s, each drawn within ±50 % of the interval, which grows
// ×1.5 up to 60 s; none (stop) once the time since the start plus the delay passes the policy's
// maximum (15 minutes; Duration::max() never stops).
//
// Reset restarts the elapsed time and the interval: the connection resets its authorisation
// back-off at every "READY", so a Discord started long after the bridge still authorises, while
// the attempts on one connection still end; and the redial pacing of the place that said
// "READY".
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
  void Reset();

 private:
  Policy policy_;
  base::Clock& clock_;
  std::function<double()> random_;
  std::mutex mu_;  // guards interval_
  base::Duration interval_;
  base::Clock::TimePoint start_;
};

// The uid that owns the other end of our loopback TCP connection from local port `ours` to the
// port `theirs`: the kernel's row whose local end is `theirs` and whose remote end is `ours`, both
// 127.0.0.1 in IPv4 or IPv4-mapped IPv6 form, in the text of /proc/net/tcp or tcp6. None when no
// such row is there (which never counts as ours).
std::optional<unsigned> PeerOwnerIn(std::string_view tcp, std::string_view tcp6, uint16_t ours, uint16_t theirs);
std::optional<unsigned> PeerOwner(uint16_t ours, uint16_t theirs);

// Where a Linux Discord client listens for IPC, in the order tried: discord-ipc-0 ... -9 in
// $XDG_RUNTIME_DIR (else $TMPDIR, else the system temporary folder), then in its
// app/com.discordapp.Discord (Flatpak) and snap.discord (Snap) folders.
std::vector<std::string> IpcFolders();
std::vector<std::string> IpcPlaces(const std::vector<std::string>& folders);

// IPC frames: op and length as little-endian 32-bit values, then the JSON text.
enum class IpcOp : uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };
inline constexpr uint32_t kMaxIpcFrame = 1u << 20;
std::string IpcFrame(IpcOp op, std::string_view payload);

struct ConnectionOptions {
  uint16_t firstPort = 6463;
  uint16_t lastPort = 6472;
  base::Duration scanPause = std::chrono::seconds(10);
  base::Duration handshakeTimeout = std::chrono::seconds(45);
  // "READY" must come this long after the connect (on `clock`), else the socket is lost.
  base::Duration readyTimeout = std::chrono::seconds(45);
  base::Duration pingInterval = std::chrono::seconds(60);
  // The folders searched for IPC sockets; IpcFolders() when unset.
  std::optional<std::vector<std::string>> ipcFolders{};
  Backoff::Policy backoff{};
  base::Clock* clock = nullptr;     // the back-off's clock and sleeps; the system clock when null
  std::function<double()> random{};  // draws in [0, 1); a random source when empty
  // The access token goes to whoever answers: a connection whose other end is not this user's
  // is dropped like a failed dial. The seam answers the owner of a connection's peer by its
  // place (a socket path, or "127.0.0.1:<port>"); default: SO_PEERCRED for IPC, PeerOwner for
  // ports.
  std::function<std::optional<unsigned>(const std::string& place)> peerOwner{};
  // Messages larger than this lose the socket (the client's frames are far smaller), and so do
  // messages nested deeper than base::kJsonMaxDepth.
  uint64_t readLimit = kMaxIpcFrame;
  // Where each log line goes (with its date and time, ending in a newline); standard error when
  // unset. A line that repeats is written once a minute (on `clock`), saying how many were held.
  std::function<void(std::string_view line)> writeLine{};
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

// The connection task, per socket: dial the places in order (IPC sockets, then the ports; a
// place that is not there is skipped, and a round that found none waits scanPause); on a socket,
// wait for "READY" (readyTimeout), authorise, and wait for the socket's loss. A socket refused or
// closed before "READY", and one lost after it, are failed attempts at its place: that place is
// dialled again first, after the next delay of its own back-off (the policy of `backoff`, which
// never stops), which a "READY" there starts again. A client that refuses the bridge thus costs an
// attempt a minute, not a busy loop.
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
  // One value where "AUTHORIZE" would be sent but the configuration has no token URL: its code
  // could never become a token, and each attempt would raise Discord's consent prompt.
  base::Channel<Empty> NoTokenService{1};

 private:
  DiscordRpcConnection(std::string clientID, std::string origin, std::vector<Scope> scopes, ConnectionOptions options);
  struct Socket;
  class Link;
  class WebSocketLink;
  class IpcLink;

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
  // One line, through the limiter: the same text at most once a minute.
  void log(const std::string& line);
  std::shared_ptr<Link> dial(const std::string& place);
  bool ours(const std::string& place, std::optional<unsigned> kernelOwner);

  const std::string clientID_;
  const std::vector<Scope> scopes_;
  const std::string origin_;
  ConnectionOptions options_;
  base::Clock& clock_;
  Backoff backoff_;
  base::LineLimiter lines_;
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
