// The places tried, the two links (IPC frames and the websocket), the connection task, the
// reading and ping tasks, the authorisation steps and the back-off.
#include "vyrel-discord/discordrpc/discordrpc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/json_depth.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/path.h"
#include "lib/web/http_client/http_client.h"
#include "lib/web/websocket.h"

namespace discordrpc {

using nlohmann::json;

namespace {

// A missing key and a value that is not a string both give the empty text, so a caller cannot tell
// them apart. Callers treat empty as "not given": no nonce, no message, no refresh token.
std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 127.0.0.1 as the kernel's tables print it, IPv4 and IPv4-mapped IPv6.
bool LoopbackHex(std::string_view host) {
  return host == "0100007F" || host == "0000000000000000FFFF00000100007F";
}

// Looks for the other end's row of a loopback TCP connection and returns the uid in it. The table
// lists each end from its own side, so the client's row has `theirs` as its local port and `ours`
// as its remote one. With ours 50000 and theirs 6463 the row wanted has a local address ending in
// ":193F" and a remote one ending in ":C350".
std::optional<unsigned> PeerIn(std::string_view table, uint16_t ours, uint16_t theirs) {
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the header
  const std::string theirHex = base::Sprintf(":%04X", theirs), ourHex = base::Sprintf(":%04X", ours);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    // A row that does not yield all eight fields is passed over and does not end the search.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    // "01" is the established state, so a listening socket on the same port does not match. Once
    // both suffixes match, each address is at least five characters long, which keeps the `size()
    // - 5` below from wrapping round.
    if (state != "01" || !local.ends_with(theirHex) || !remote.ends_with(ourHex)) continue;
    if (!LoopbackHex(std::string_view(local).substr(0, local.size() - 5)) ||
        !LoopbackHex(std::string_view(remote).substr(0, remote.size() - 5))) {
      continue;
    }
    return uid;
  }
  return std::nullopt;
}

// The port after the last colon, or 0 when there is no colon, no digit, a character that is not a
// digit, or a value over 65535. The check before each step keeps `v` at 655359 or less, so it
// cannot overflow. The check at the end catches a last digit that takes it over: "x:65536" gives
// 0.
uint16_t PortOf(std::string_view hostPort) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return 0;
  unsigned v = 0;
  for (char c : hostPort.substr(colon + 1)) {
    if (c < '0' || c > '9' || v > 65535) return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 65535 ? 0 : static_cast<uint16_t>(v);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A stream socket may hand over fewer bytes than asked for, so this goes on until `n` have
// arrived. The end of the stream and an error both give false, and `out` may then be partly
// filled. With `n` 0 it succeeds without reading, which an empty payload relies on.
bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The bytes go through unsigned char first, because a plain char of 0x80 or more may be negative
// and would spread its sign over the higher bits. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
uint32_t LittleEndian32(const char* p) {
  return static_cast<uint32_t>(static_cast<unsigned char>(p[0])) | static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24;
}

}  // namespace

// A token without an expiry counts as lasting. One with an expiry must have more than 10 seconds
// left, so it does not run out on its way to the client: at exactly 10 seconds it is already
// refused.
bool OAuthToken::Valid(const base::Time& now) const {
  if (access_token.empty()) return false;
  if (!expiry || expiry->IsZero()) return true;
  return now.Add(std::chrono::seconds(10)).Before(*expiry);
}

// Empty fields are left out. UnmarshalToken reads an absent key back as empty, so a token survives
// the round trip.
std::string MarshalToken(const OAuthToken& token) {
  json j = {{"access_token", token.access_token}};
  if (!token.token_type.empty()) j["token_type"] = token.token_type;
  if (!token.refresh_token.empty()) j["refresh_token"] = token.refresh_token;
  if (token.expiry && !token.expiry->IsZero()) j["expiry"] = base::FormatRFC3339Nano(*token.expiry);
  return base::NlohmannDump(j);
}

// Only text that is no JSON object, or an expiry that does not parse, is an error. An object
// without "access_token" is accepted here, and Valid then refuses the token it gives.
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
    // The engine is held by shared_ptr because std::function needs a callable that can be copied.
    // Copies then draw from one engine, and the mutex beside it keeps their draws apart.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    auto mu = std::make_shared<std::mutex>();
    random_ = [engine, mu] {
      std::lock_guard lock(*mu);
      return std::uniform_real_distribution<double>(0, 1)(*engine);
    };
  }
}

// Draws a delay around the current interval, then grows the interval for the next call. With an
// interval of 1000, a randomization of 0.5 and a multiplier of 1.5, the delay lies from 500 to
// 1500 and the next interval is 1500. Null means that this delay would end past `maxElapsed`,
// counted from construction or the last Reset.
std::optional<base::Duration> Backoff::Next() {
  std::lock_guard lock(mu_);
  const double interval = static_cast<double>(interval_.count());
  const double delta = policy_.randomization * interval;
  const double low = interval - delta, high = interval + delta;
  auto delay = base::Duration(static_cast<int64_t>(low + random_() * (high - low + 1)));
  // Comparing with the maximum divided by the multiplier, before multiplying, keeps the interval
  // from ever passing the maximum.
  if (interval >= static_cast<double>(policy_.maxInterval.count()) / policy_.multiplier) {
    interval_ = policy_.maxInterval;
  } else {
    interval_ = base::Duration(static_cast<int64_t>(interval * policy_.multiplier));
  }
  if (clock_.Now() - start_ + delay > policy_.maxElapsed) return std::nullopt;
  return delay;
}

void Backoff::Reset() {
  std::lock_guard lock(mu_);
  interval_ = policy_.initial;
  start_ = clock_.Now();
}

// A client that listens on an IPv6 socket and accepts IPv4 as well has its row in the second
// table, under the mapped form of 127.0.0.1. Hence both tables are searched for the same pair of
// ports.
std::optional<unsigned> PeerOwnerIn(std::string_view tcp, std::string_view tcp6, uint16_t ours, uint16_t theirs) {
  if (auto uid = PeerIn(tcp, ours, theirs)) return uid;
  return PeerIn(tcp6, ours, theirs);
}

// A table that cannot be read counts as empty. If neither has the row the result is null, which
// `ours` takes as a refusal.
std::optional<unsigned> PeerOwner(uint16_t ours, uint16_t theirs) {
  auto v4 = base::ReadFile("/proc/net/tcp");
  auto v6 = base::ReadFile("/proc/net/tcp6");
  return PeerOwnerIn(v4 ? *v4 : std::string(), v6 ? *v6 : std::string(), ours, theirs);
}

// With XDG_RUNTIME_DIR set to /run/user/1000 this gives that folder and its two subfolders for
// sandboxed packages. Without it there is a single folder, TMPDIR or else /tmp. An empty variable
// counts as unset.
std::vector<std::string> IpcFolders() {
  std::string runtime = Env("XDG_RUNTIME_DIR");
  std::string base = runtime;
  if (base.empty()) base = Env("TMPDIR");
  if (base.empty()) base = "/tmp";
  std::vector<std::string> folders{base};
  if (!runtime.empty()) {
    folders.push_back(base::path::Join(runtime, "app", "com.discordapp.Discord"));
    folders.push_back(base::path::Join(runtime, "snap.discord"));
  }
  return folders;
}

// Ten sockets for each folder, with all of one folder before the next: three folders give 30
// places. The order matters, since the connection task dials them from first to last.
std::vector<std::string> IpcPlaces(const std::vector<std::string>& folders) {
  std::vector<std::string> places;
  for (const auto& folder : folders) {
    for (int i = 0; i < 10; ++i) places.push_back(base::path::Join(folder, base::Sprintf("discord-ipc-%d", i)));
  }
  return places;
}

// Eight bytes of header, the op and then the payload's length, both with the lowest byte first
// whatever the machine's own order. A payload of 300 bytes has the length bytes 2C 01 00 00.
// IpcLink::Read takes the same layout apart.
std::string IpcFrame(IpcOp op, std::string_view payload) {
  std::string f(8, '\0');
  const uint32_t words[2] = {static_cast<uint32_t>(op), static_cast<uint32_t>(payload.size())};
  for (int w = 0; w < 2; ++w) {
    for (int b = 0; b < 4; ++b) f[static_cast<size_t>(w * 4 + b)] = static_cast<char>((words[w] >> (8 * b)) & 0xff);
  }
  f.append(payload);
  return f;
}

// One open link to the client. Read gives the next command reply or event as JSON text; one
// reader and any number of writers at a time.
class DiscordRpcConnection::Link {
 public:
  virtual ~Link() = default;
  virtual base::Result<std::string> Read() = 0;
  virtual base::Status Write(std::string_view json) = 0;
  // The keep-alive, written within 10 s or failed.
  virtual base::Status Ping() = 0;
  // Ends the running and later reads and writes.
  virtual void Close() = 0;
};

class DiscordRpcConnection::WebSocketLink final : public Link {
 public:
  explicit WebSocketLink(std::shared_ptr<web::WebSocketConn> conn) : conn_(std::move(conn)) {}
  base::Result<std::string> Read() override {
    auto m = conn_->ReadMessage();
    if (!m) return base::Fail(m.error());
    return std::move(m->data);
  }
  base::Status Write(std::string_view json) override { return conn_->WriteMessage(web::MessageType::kText, json); }
  base::Status Ping() override {
    conn_->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    return conn_->WritePing();
  }
  void Close() override { conn_->Close(); }

 private:
  std::shared_ptr<web::WebSocketConn> conn_;
};

// The IPC socket: frames of op, length and JSON. Discord's PING is answered here; a CLOSE, a
// frame over the limit or one cut short ends the reads.
class DiscordRpcConnection::IpcLink final : public Link {
 public:
  IpcLink(int fd, uint64_t readLimit) : fd_(fd), readLimit_(readLimit) {}
  ~IpcLink() override { ::close(fd_); }
  base::Result<std::string> Read() override {
    while (true) {
      char head[8];
      if (!ReadFull(fd_, head, sizeof head)) return base::Fail("read: connection closed");
      const uint32_t op = LittleEndian32(head), size = LittleEndian32(head + 4);
      // The length comes from the other end, so it is checked before a buffer of that size is
      // allocated.
      if (size > readLimit_) return base::Fail(base::Sprintf("frame of %d bytes over the limit", size));
      std::string payload(size, '\0');
      if (!ReadFull(fd_, payload.data(), size)) return base::Fail("read: frame cut short");
      switch (static_cast<IpcOp>(op)) {
        case IpcOp::kFrame:
          return payload;
        case IpcOp::kClose: {
          json j = base::NlohmannParseOrDiscarded(payload);
          std::string message = j.is_object() ? Text(j, "message") : std::string();
          return base::Fail(message.empty() ? std::string("closed by the client") : message);
        }
        // The reading task itself sends the answer. That is why `send` takes a lock: another task
        // may be writing a command at the same moment, and the two frames must not mix.
        case IpcOp::kPing:
          if (auto ok = send(IpcOp::kPong, payload); !ok) return base::Fail(ok.error());
          break;
        default:  // pongs and anything else carry nothing for us
          break;
      }
    }
  }
  base::Status Write(std::string_view json) override { return send(IpcOp::kFrame, json); }
  base::Status Ping() override { return send(IpcOp::kPing, ""); }
  // Shutdown wakes a read that is blocked in another task but keeps the descriptor's number taken.
  // Only the destructor closes it, once the last holder of the link has let go, so no task can
  // read or write a number that has since been given to another file.
  void Close() override { ::shutdown(fd_, SHUT_RDWR); }

 private:
  base::Status send(IpcOp op, std::string_view payload) {
    std::string frame = IpcFrame(op, payload);
    std::lock_guard lock(writeMu_);
    size_t done = 0;
    while (done < frame.size()) {
      // The kernel may take only part of a frame, so the loop sends the rest. MSG_NOSIGNAL turns a
      // closed peer into an error instead of a SIGPIPE that would end the process. The send
      // timeout set in `dial` also arrives here as an error.
      ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::Fail(base::PathError("write", "discord ipc", errno));
      done += static_cast<size_t>(n);
    }
    return {};
  }

  const int fd_;
  const uint64_t readLimit_;
  std::mutex writeMu_;  // one frame at a time
};

// One connection attempt, shared by the connection task, its reader, its pinger and the watchdog.
// Each attempt gets a new one, so a late signal from an old socket cannot mark the current one.
// `lost` is set once by the reader and stays set; changes to `ready` and `lost` wake the
// connection task through `cv`.
struct DiscordRpcConnection::Socket {
  std::shared_ptr<Link> conn;
  std::string place;
  std::mutex mu;  // guards ready, lost and givenUp
  std::condition_variable cv;
  bool ready = false;
  bool lost = false;
  bool givenUp = false;  // closed by us for want of "READY": its reader's error says nothing new
  base::Task reader;
  base::Task pinger;
};

DiscordRpcConnection::DiscordRpcConnection(std::string clientID, std::string origin, std::vector<Scope> scopes,
                                           ConnectionOptions options)
    : clientID_(std::move(clientID)), scopes_(std::move(scopes)), origin_(std::move(origin)),
      options_(std::move(options)), clock_(options_.clock ? *options_.clock : base::SystemClock()),
      backoff_(options_.backoff, clock_, options_.random),
      lines_(1, std::chrono::minutes(1), [this] { return clock_.Now(); }) {}

std::unique_ptr<DiscordRpcConnection> DiscordRpcConnection::Create(std::string clientID, std::string clientSecret,
                                                                   std::string origin, std::vector<Scope> scopes,
                                                                   ConnectionOptions options) {
  std::unique_ptr<DiscordRpcConnection> c(
      new DiscordRpcConnection(clientID, std::move(origin), scopes, std::move(options)));
  c->oauthConfig_ = OAuthConfig{clientID, std::move(clientSecret), c->options_.discordHost + "/api/oauth2/authorize",
                                c->options_.discordHost + "/api/oauth2/token", std::move(scopes)};
  // "READY" is handled but never subscribed.
  DiscordRpcConnection* self = c.get();
  // The entry goes into `evtHandlers_` but not into `evtHandlersCache_`, so the subscriptions
  // after an authentication pass over it and UnregisterEventHandler cannot remove it. The reader
  // calls it with `mu_` released, so it may take `mu_` here. It then takes the socket's lock
  // inside: code that holds a socket's lock must not ask for `mu_`.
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

// The order matters. The stop request and the closed channels free a callback that is sleeping or
// sending, and closing the link frees a blocked read. The connection task joins its reader before
// it returns, and only the reader adds to `tasks_`. So the list can no longer grow when it is
// taken below.
DiscordRpcConnection::~DiscordRpcConnection() {
  stop_.request_stop();
  Authenticated.Close();
  Reconnect.Close();
  Rejected.Close();
  NoTokenService.Close();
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
    // The tasks are taken out under the lock and joined without it.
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

// The text is cut back to its bare body before the limiter sees it, and one newline is put back at
// the end. What the limiter reports in `held` is added to the next line it lets through.
void DiscordRpcConnection::log(const std::string& line) {
  std::string_view body = line;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  uint64_t held = 0;
  if (!lines_.Allow(body, held)) return;
  std::string text = base::Time::Now().Local().Format("2006/01/02 15:04:05 ") + std::string(body) +
                     base::LineLimiter::Held(held) + "\n";
  if (options_.writeLine) {
    options_.writeLine(text);
  } else {
    (void)base::WriteAll(2, text);
  }
}

// An owner that cannot be found counts as someone else, so the place is refused. A `peerOwner` in
// the options replaces the kernel's answer altogether, even when it returns null.
bool DiscordRpcConnection::ours(const std::string& place, std::optional<unsigned> kernelOwner) {
  std::optional<unsigned> owner = options_.peerOwner ? options_.peerOwner(place) : kernelOwner;
  return owner && *owner == ::getuid();
}

// A connected link to the client at `place`, or null: the place is not there, refused the
// hand-shake, or its other end is not this user's.
std::shared_ptr<DiscordRpcConnection::Link> DiscordRpcConnection::dial(const std::string& place) {
  if (place.starts_with("/")) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its closing zero, which the zeroed `addr` supplies. On Linux,
    // where `sun_path` has 108 bytes, the longest path that passes has 107.
    if (place.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, place.data(), place.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    std::optional<unsigned> owner;
    // The kernel itself reports the uid of the other end. It is compared before the hand-shake, so
    // a socket of another user does not receive the client id.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) owner = cred.uid;
    if (!ours(place, owner)) {
      ::close(fd);
      return nullptr;
    }
    // Writes that stall give up like the websocket's ping.
    timeval tv{10, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // From here the link owns the descriptor: if the hand-shake cannot be written, dropping `link`
    // closes it. An explicit close as in the branches above would close it twice. The client's
    // answer is not awaited here; it arrives as "READY" through readMessages.
    auto link = std::make_shared<IpcLink>(fd, options_.readLimit);
    if (!base::WriteAll(fd, IpcFrame(IpcOp::kHandshake, base::NlohmannDump(json{{"v", 1}, {"client_id", clientID_}})))) {
      return nullptr;
    }
    return link;
  }
  const uint16_t port = PortOf(place);
  web::DialOptions dial;
  dial.headers.Set("Origin", origin_);
  dial.handshakeTimeout = options_.handshakeTimeout;
  dial.readLimit = options_.readLimit;
  auto made = web::DialWebSocket(base::Sprintf("ws://%s/?v=1&client_id=%s&encoding=json", place, clientID_), dial);
  if (!made) return nullptr;
  std::optional<unsigned> owner;
  // The lookup needs the local port of the open connection, and the kernel lists the pair as
  // established only once it is open, so it comes after the dialling. It is skipped when the
  // options supply the owner.
  if (!options_.peerOwner) owner = PeerOwner(PortOf((*made)->LocalAddr()), port);
  if (!ours(place, owner)) {
    (*made)->Close();
    return nullptr;
  }
  return std::make_shared<WebSocketLink>(*made);
}

// Each pass of the loop deals with one place: dial it, start the reader and the pinger, wait for
// "READY", authenticate, wait for the loss, then clean up and pause. A place that cannot be
// dialled is passed over at once; the scan pauses only after a whole round.
void DiscordRpcConnection::connectionRoutine(std::stop_token stop) {
  // The IPC places first, then the ports; the list is read again at each new round, and a lost
  // socket's place is tried first.
  auto places = [this] {
    std::vector<std::string> all = IpcPlaces(options_.ipcFolders ? *options_.ipcFolders : IpcFolders());
    // The counter is wider than a port, so the loop still ends when the last port is 65535: it
    // goes on to 65536 instead of wrapping to 0.
    for (uint32_t p = options_.firstPort; p <= options_.lastPort; ++p) all.push_back(base::Sprintf("127.0.0.1:%d", p));
    return all;
  };
  // Each place's redial pacing: the authorisation policy's delays, without its end.
  std::map<std::string, std::unique_ptr<Backoff>> pacing;
  // Finds or makes the place's own pacing. With the longest possible duration as its limit, Next
  // does not run out, and the pause only levels off at `maxInterval`.
  auto pace = [&](const std::string& place) -> Backoff& {
    auto& b = pacing[place];
    if (!b) {
      Backoff::Policy policy = options_.backoff;
      policy.maxElapsed = base::Duration::max();
      b = std::make_unique<Backoff>(policy, clock_, options_.random);
    }
    return *b;
  };
  std::vector<std::string> round = places();
  size_t next = 0;
  while (!stop.stop_requested() && !stop_.stop_requested()) {
    if (next >= round.size()) {
      if (!clock_.SleepFor(options_.scanPause, stop)) return;
      round = places();
      next = 0;
      continue;
    }
    const std::string place = round[next];
    std::shared_ptr<Link> conn = dial(place);
    if (!conn) {
      ++next;
      continue;
    }
    const bool ipc = place.starts_with("/");
    // The socket is published in `ws_` before its reader starts, because the "READY" handler finds
    // it there. `connected_` is set before that as well: a reader that failed at once would
    // otherwise have its 0 overwritten by this 1.
    auto socket = std::make_shared<Socket>();
    socket->conn = conn;
    socket->place = place;
    {
      std::lock_guard lock(mu_);
      ws_ = socket;
      proxyURL_ = ipc ? std::string() : place;
    }
    connected_.exchange(1);
    socket->reader = base::StartTask("discordrpc-read", [this, socket] { readMessages(socket); });
    socket->pinger = base::StartTask("discordrpc-ping", [this, socket](std::stop_token s) { ping(socket, s); });
    // A client that never says "READY" loses the socket.
    base::Task watchdog = base::StartTask("discordrpc-ready", [this, socket](std::stop_token s) {
      if (!clock_.SleepFor(options_.readyTimeout, s)) return;
      {
        std::lock_guard lock(socket->mu);
        if (socket->ready || socket->lost) return;
        // Set under the lock and before the link is closed, so the reader, whose read fails
        // because of that close, already sees it and does not log a second line.
        socket->givenUp = true;
      }
      log("ReadMessage err: no READY from the client\n");
      socket->conn->Close();
    });

    bool ready = false;
    {
      std::unique_lock lock(socket->mu);
      std::stop_callback wake(stop, [&] { socket->cv.notify_all(); });
      socket->cv.wait(lock, [&] { return socket->ready || socket->lost || stop.stop_requested(); });
      // A socket can say "READY" and be lost before this task wakes. It then counts as not ready,
      // so no authentication starts on it and the disconnect callback is not called.
      ready = socket->ready && !socket->lost;
    }
    watchdog.RequestStop();
    watchdog.Join();
    if (ready) {
      // Each connection's attempts get their own 15 minutes, and the place its first pause.
      backoff_.Reset();
      pace(place).Reset();
      // The first attempt runs on this task. The later ones come from the reply callbacks, on the
      // reading task.
      authenticateOrAuthorize();
    }
    {
      std::unique_lock lock(socket->mu);
      std::stop_callback wake(stop, [&] { socket->cv.notify_all(); });
      socket->cv.wait(lock, [&] { return socket->lost || stop.stop_requested(); });
    }
    const bool stopping = stop.stop_requested();
    // Only a socket that said "READY" had anything going: one refused before it is silent.
    if (!stopping && ready) {
      DisconnectCallback callback;
      {
        std::lock_guard lock(mu_);
        callback = disconnectCallback_;
      }
      if (callback) callback();
    }
    // The socket given up is closed and its tasks end with it, on the way out too: they use this
    // connection, which may be gone once the routine returns.
    conn->Close();
    socket->pinger.RequestStop();
    socket->pinger.Join();
    socket->reader.Join();
    if (stopping) return;
    // A failed attempt at this place: it is dialled again first, after its pause.
    const std::optional<base::Duration> pause = pace(place).Next();
    if (!clock_.SleepFor(pause.value_or(options_.backoff.maxInterval), stop)) return;
  }
}

// Clearing `connected_` makes later writes drop their frames, and clearing `authenticated_` ends
// the task that keeps announcing the authentication. Both are done before the connection task is
// woken.
void DiscordRpcConnection::markLost(const std::shared_ptr<Socket>& socket) {
  connected_.exchange(0);
  authenticated_.exchange(0);
  std::lock_guard lock(socket->mu);
  socket->lost = true;
  socket->cv.notify_all();
}

// Runs until the first failed read or the first frame that is not a JSON object, and either one
// ends the socket. Callbacks run on this task, so nothing more is read while one of them waits or
// makes an HTTP request.
void DiscordRpcConnection::readMessages(std::shared_ptr<Socket> socket) {
  static const json kNoData;
  while (true) {
    auto message = socket->conn->Read();
    if (!message) {
      bool givenUp;
      {
        std::lock_guard lock(socket->mu);
        givenUp = socket->givenUp;
      }
      // No line is written when the read failed because this side closed the link, on the way out
      // or for want of "READY".
      if (!stop_.stop_requested() && !givenUp) {
        log(base::Sprintf("ReadMessage err: %s\n", base::EscapeLogText(base::strings::Excerpt(message.error().Text()))));
      }
      markLost(socket);
      return;
    }
    json frame = base::NlohmannParseOrDiscarded(*message);
    if (!frame.is_object()) {
      const char* why = !frame.is_discarded()                    ? "not an object"
                        : base::JsonNestedDeeperThan(*message) ? "exceeded max depth"
                                                               : "invalid JSON";
      log(base::Sprintf("unmarshal err: %s\n", why));
      markLost(socket);
      return;
    }
    // The frame's own data, never copied: handlers read it in place.
    const std::string nonce = Text(frame, "nonce");
    const auto dataIt = frame.find("data");
    // Callbacks receive either an object or null: "data" that is a list, a text or a number is
    // replaced by null.
    const json& data = dataIt != frame.end() && dataIt->is_object() ? *dataIt : kNoData;
    const auto evt = frame.find("evt");
    const bool evtText = evt != frame.end() && evt->is_string();
    CommandHandler command;
    EventHandler handler;
    {
      std::lock_guard lock(mu_);
      // The nonce is looked up first, so an "ERROR" that answers a command goes to that command
      // and not to an event handler. The callback is taken out under the lock but called after it,
      // since callbacks use SendMessage and SetToken, which take `mu_` themselves.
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
        command(kNoData, base::Error::WithPayload(e.message, e));
      } else {
        command(data, std::nullopt);
      }
    } else if (handler) {
      handler(data);
    }
  }
}

// A failed ping is logged but does not end the socket; only the reader declares it lost. The task
// ends when its stop request interrupts the sleep.
void DiscordRpcConnection::ping(std::shared_ptr<Socket> socket, std::stop_token stop) {
  while (clock_.SleepFor(options_.pingInterval, stop)) {
    if (auto ok = socket->conn->Ping(); !ok) log(base::Sprintf("ping error: %s\n", base::EscapeLogText(base::strings::Excerpt(ok.error().Text()))));
  }
}

// `ws_` still points to the old socket after a loss, hence the check of Connected as well. The
// copied pointer keeps the link alive during the write. A frame that cannot be sent is dropped
// without a word to the caller.
void DiscordRpcConnection::write(const json& frame) {
  std::shared_ptr<Socket> ws;
  {
    std::lock_guard lock(mu_);
    ws = ws_;
  }
  if (!ws || !Connected()) return;
  std::lock_guard lock(writeMu_);
  (void)ws->conn->Write(base::NlohmannDump(frame));
}

// The callback is stored before the frame is written, because the reply may reach the reading task
// before the write returns. Without a connection nothing is stored and the callback is not called.
void DiscordRpcConnection::SendMessage(const std::string& command, const json& args, CommandHandler callback) {
  if (!Connected()) return;
  std::string nonce = base::NewUUIDString();
  {
    std::lock_guard lock(mu_);
    cmdHandlers_[nonce] = std::move(callback);
  }
  write(json{{"cmd", command}, {"nonce", nonce}, {"args", args}});
}

// The nonce has no entry in `cmdHandlers_`, so no command callback waits for the reply.
void DiscordRpcConnection::subscribe(const char* command, const std::string& event, const json& args) {
  write(json{{"cmd", command}, {"nonce", base::NewUUIDString()}, {"evt", event}, {"args", args}});
}

// An event has one handler at most: an earlier one is removed first, with an "UNSUBSCRIBE" when
// connected. The arguments are kept as JSON text so that authenticateCallback can subscribe again
// after each authentication, which also covers handlers registered while there was no connection.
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

// Takes the next step towards an authenticated session: a valid token is used, an expired one is
// refreshed, and otherwise the user is asked through "AUTHORIZE". Failed steps call this again, so
// each round first waits the next delay of `backoff_`. Once that runs out, `Rejected` is signalled
// and nothing further is sent.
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
        // The service may answer without a new refresh token. The old one is then kept, or the
        // next expiry would need the user's consent again. When the refresh itself fails, control
        // falls through to "AUTHORIZE".
        if (refreshed->refresh_token.empty()) refreshed->refresh_token = held->refresh_token;
        SetToken(*refreshed);
        sendAuthenticate(refreshed->access_token);
        return;
      }
    }
  }
  bool noTokenService = false;
  {
    std::lock_guard lock(mu_);
    noTokenService = oauthConfig_.tokenURL.empty();
  }
  if (noTokenService) {
    (void)NoTokenService.TrySend(Empty{});
    return;
  }
  SendMessage("AUTHORIZE", json{{"client_id", clientID_}, {"scopes", scopes_}},
              [this](const json& data, const std::optional<base::Error>& err) { authorizeCallback(data, err); });
}

// Callers escape the values inside `grant`; the client's id and secret are escaped here. The
// configuration is copied under the lock, so the request, which may take up to 30 seconds, does
// not hold `mu_`.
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
    // The service gives a lifetime and the token keeps a moment: 3600 becomes one hour from now.
    // If it is absent, zero or negative, no expiry is set and Valid treats the token as lasting.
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

// An error reply to "AUTHORIZE" is final and signals `Rejected`, without asking the user again. A
// failed exchange of the code goes back to authenticateOrAuthorize and so waits for the next
// delay.
void DiscordRpcConnection::authorizeCallback(const json& data, const std::optional<base::Error>& err) {
  if (err) {
    log(base::Sprintf("authorizeCallback err: %s\n", base::EscapeLogText(base::strings::Excerpt(err->Text()))));
    (void)Rejected.TrySend(Empty{});
    return;
  }
  std::string code = data.is_object() ? Text(data, "code") : std::string();
  auto token = tokenRequest("grant_type=authorization_code&code=" + base::url::QueryEscape(code));
  if (!token) {
    log(base::Sprintf("oauthRequest err: %s\n", base::EscapeLogText(base::strings::Excerpt(token.error().Text()))));
    authenticateOrAuthorize();
    return;
  }
  SetToken(*token);
  sendAuthenticate(token->access_token);
}

void DiscordRpcConnection::authenticateCallback(const json& data, const std::optional<base::Error>& err) {
  if (err) {
    // The refused token is dropped first. Otherwise the next round would find it still valid by
    // its expiry and send it again.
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
    // The subscriptions are copied out because `subscribe` ends in `write`, which takes `mu_`
    // itself.
    cache = evtHandlersCache_;
  }
  for (const auto& [event, args] : cache) subscribe("SUBSCRIBE", event, base::NlohmannParse(args));
  authenticated_.exchange(1);
  {
    std::lock_guard lock(tasksMu_);
    // Offers `Authenticated` again and again, so whoever receives from it gets an answer for as
    // long as the session lasts. Each offer waits 200 ms at most, so the loop soon notices that
    // the session has ended.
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
