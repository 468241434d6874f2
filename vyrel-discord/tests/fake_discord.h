// Test support: a Discord client's local RPC socket on 127.0.0.1 and its IPC socket, speaking the frames the
// bridge relies on ("READY" on connect, replies by nonce, "ERROR" replies, events).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/task.h"
#include "lib/web/server.h"
#include "lib/web/testing/testing.h"
#include "vyrel-discord/discordrpc/discordrpc.h"
#include "lib/web/websocket.h"

namespace vyrel_discord_testing {

// Plays the Discord client and the token exchange so that tests can drive the bridge without
// either. Each socket fake accepts connections on one task and gives every connection a reader
// task, which records what arrives and answers it through the test's responder or the shared
// default answers. Meanwhile the test pushes events, drops connections and polls the recordings.
// One mutex per fake guards what these tasks share, and a reader answers outside it. The
// destructors join the accepting side before the readers, so that the list of readers no longer
// grows when it is joined.
class FakeDiscord {
 public:
  // Answers a command frame; a null result sends nothing. Default: see Answer.
  using Responder = std::function<nlohmann::json(const nlohmann::json& frame)>;

  // Port 0 lets the system pick a free port, to be read from Port(). If listening fails, server_
  // stays null, no task starts and Listening() is false.
  explicit FakeDiscord(uint16_t port = 0) {
    auto s = web::HttpServer::Listen(
        "127.0.0.1:" + std::to_string(port),
        [this](web::ResponseWriter& w, web::Request& r) { Accept(w, r); }, web::ServerOptions{});
    if (!s) return;
    server_ = *s;
    serve_ = base::StartTask("fake-discord", [this] { (void)server_->Serve(); });
  }
  ~FakeDiscord() {
    if (!server_) return;
    DropConnection();
    (void)server_->Shutdown(std::chrono::seconds(2));
    serve_.Join();
    std::vector<base::Task> readers;
    {
      // Moved out under the lock but joined without it: a reader takes mu_ for each frame it
      // records, so joining it with mu_ held could deadlock.
      std::lock_guard lock(mu_);
      readers = std::move(readers_);
    }
    for (auto& t : readers) t.Join();
  }
  bool Listening() const { return server_ != nullptr; }
  // Call it only when Listening() is true: server_ is dereferenced unchecked.
  uint16_t Port() const { return server_->Port(); }

  // Applies from the next frame on, since Read copies the responder for each frame. An empty
  // Responder brings Answer back.
  void SetResponder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
  }
  // What a command gets by default: AUTHORIZE a code, AUTHENTICATE the user "self-1" unless the
  // access token is "refused", GET_SELECTED_VOICE_CHANNEL no channel; a subscription an acknowledgement without `evt`.
  static nlohmann::json Answer(const nlohmann::json& f) {
    const std::string cmd = f.value("cmd", "");
    // The nonce is echoed so that the caller can pair the reply with its command. A subscription's
    // event name goes into `data`, and the top-level `evt` stays null.
    nlohmann::json reply = {{"cmd", cmd}, {"nonce", f.value("nonce", "")}, {"evt", nullptr}};
    if (cmd == "AUTHORIZE") {
      reply["data"] = {{"code", "the-code"}};
    } else if (cmd == "AUTHENTICATE") {
      if (f["args"].value("access_token", "") == "refused") {
        // Only `evt` and `data` differ from a success; `cmd` and `nonce` still match the request.
        reply["evt"] = "ERROR";
        reply["data"] = {{"code", 4009}, {"message", "Invalid access token"}};
      } else {
        reply["data"] = {{"user", {{"id", "self-1"}, {"username", "me"}, {"discriminator", "0001"}, {"avatar", ""}}}};
      }
    } else if (cmd == "GET_SELECTED_VOICE_CHANNEL") {
      reply["data"] = {{"id", ""}};
    } else if (cmd == "SUBSCRIBE" || cmd == "UNSUBSCRIBE") {
      reply["data"] = {{"evt", f.value("evt", "")}};
    } else {
      // Any other command succeeds with an empty object, so `data` is an object in every default
      // reply.
      reply["data"] = nlohmann::json::object();
    }
    return reply;
  }

  std::vector<nlohmann::json> Frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // The commands received, in order ("SUBSCRIBE NOTIFICATION_CREATE" for subscriptions).
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    // Frames() takes mu_ itself, and the mutex is not recursive, so this must run without the
    // lock.
    for (const auto& f : Frames()) {
      std::string c = f.value("cmd", "");
      if (f.contains("evt") && f["evt"].is_string()) c += " " + f["evt"].get<std::string>();
      out.push_back(c);
    }
    return out;
  }
  // Polls `pred` until it holds; false after `timeout`.
  static bool WaitFor(const std::function<bool()>& pred, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    // The predicate is tried before the deadline is looked at, so it runs at least once even with
    // a zero timeout.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Counts over the whole recording, not from the time of the call: to wait for a second
  // AUTHORIZE, pass 2. Subscriptions are named with their event, as Commands() spells them.
  bool WaitForCommand(const std::string& command, size_t count = 1) {
    return WaitFor([&] {
      size_t n = 0;
      for (const auto& c : Commands()) n += c == command;
      return n >= count;
    });
  }
  // Connections accepted so far, not those open now: it does not go down when one is dropped.
  int Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::string Origin() const {
    std::lock_guard lock(mu_);
    return origin_;
  }
  std::string Target() const {
    std::lock_guard lock(mu_);
    return target_;
  }
  void Send(const nlohmann::json& frame) { SendText(frame.dump()); }
  // A text message as it is, JSON or not.
  void SendText(const std::string& text) {
    std::shared_ptr<web::WebSocketConn> c;
    {
      std::lock_guard lock(mu_);
      // The copy keeps the connection alive through the write, even if DropConnection clears conn_
      // meanwhile. With no connection the text is silently dropped.
      c = conn_;
    }
    if (c) (void)c->WriteMessage(web::MessageType::kText, text);
  }
  void Event(const std::string& evt, const nlohmann::json& data) {
    Send({{"cmd", "DISPATCH"}, {"evt", evt}, {"data", data}, {"nonce", nullptr}});
  }
  void DropConnection() {
    std::shared_ptr<web::WebSocketConn> c;
    {
      std::lock_guard lock(mu_);
      // The move leaves conn_ null, so later sends do nothing and a second drop does not close
      // again. The reader still holds its own pointer.
      c = std::move(conn_);
    }
    if (c) c->Close();
  }

 private:
  void Accept(web::ResponseWriter& w, web::Request& r) {
    auto c = w.UpgradeWebSocket({});
    if (!c) return;
    auto conn = *c;
    {
      std::lock_guard lock(mu_);
      // A newer connection takes over Send and DropConnection; an older one is still answered by
      // its own reader.
      conn_ = conn;
      ++connections_;
      origin_ = r.headers.Get("Origin");
      target_ = r.target;
      readers_.push_back(base::StartTask("fake-discord-read", [this, conn] { Read(conn); }));
    }
    // Must come after the lock is released, because SendText takes mu_ too.
    Event("READY", {{"v", 1}});
  }
  void Read(std::shared_ptr<web::WebSocketConn> conn) {
    while (true) {
      auto m = conn->ReadMessage();
      if (!m) return;
      nlohmann::json f = nlohmann::json::parse(m->data, nullptr, false);
      Responder r;
      {
        std::lock_guard lock(mu_);
        // Recorded before the reply goes out, so a test that has seen the reply's effect finds the
        // frame in Frames().
        frames_.push_back(f);
        r = responder_;
      }
      // Called without mu_, so a responder may itself use Send or Frames().
      nlohmann::json reply = r ? r(f) : Answer(f);
      if (!reply.is_null()) (void)conn->WriteMessage(web::MessageType::kText, reply.dump());
    }
  }

  std::shared_ptr<web::HttpServer> server_;
  base::Task serve_;
  // Guards all the fields below it.
  mutable std::mutex mu_;
  std::shared_ptr<web::WebSocketConn> conn_;
  std::vector<base::Task> readers_;
  std::vector<nlohmann::json> frames_;
  Responder responder_;
  int connections_ = 0;
  std::string origin_, target_;
};

// A Discord client's IPC socket at `path`: answers the op 0 hand-shake with "READY" (unless told
// not to, or told to refuse it) and command frames as FakeDiscord does; answers nothing to pings,
// so the client's own are seen in Received().
class FakeIpcDiscord {
 public:
  using Responder = FakeDiscord::Responder;
  explicit FakeIpcDiscord(std::string path, bool sendReady = true) : path_(std::move(path)), sendReady_(sendReady) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    // bind fails on a path that exists, hence the unlink before it. After a failure fd_ is -1, so
    // Listening() is false and the destructor has nothing to undo.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    accept_ = base::StartTask("fake-ipc-accept", [this] { AcceptLoop(); });
  }
  ~FakeIpcDiscord() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 fail, which ends AcceptLoop and lets this join
    // return.
    accept_.Join();
    DropConnection();
    std::vector<base::Task> readers;
    {
      std::lock_guard lock(mu_);
      readers = std::move(readers_);
    }
    for (auto& t : readers) t.Join();
    std::lock_guard lock(mu_);
    // Closed only once the readers have ended: a descriptor number closed earlier could be reused
    // for another file while a reader still reads from it.
    for (int c : fds_) ::close(c);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool Listening() const { return fd_ >= 0; }
  void SetResponder(Responder r) {
    std::lock_guard lock(mu_);
    responder_ = std::move(r);
  }
  // Hand-shakes from now on get these bytes (a CLOSE, as for an unknown application id), and the
  // connection is closed; none: "READY" again.
  void RefuseHandshakes(std::optional<std::string> bytes) {
    std::lock_guard lock(mu_);
    // Looked at only for op 0 frames, so connections past their hand-shake keep working.
    refusal_ = std::move(bytes);
  }
  int Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // The hand-shakes refused so far.
  int Refusals() const {
    std::lock_guard lock(mu_);
    return refusals_;
  }
  // The op 0 payload of the last hand-shake.
  nlohmann::json Handshake() const {
    std::lock_guard lock(mu_);
    return handshake_;
  }
  // Op 1 payloads only; hand-shakes and pings are in Received().
  std::vector<nlohmann::json> Frames() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  // Every frame received, as op and payload.
  std::vector<std::pair<uint32_t, std::string>> Received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Compares `cmd` alone, unlike FakeDiscord's: "SUBSCRIBE" counts every subscription, whatever
  // its event.
  bool WaitForCommand(const std::string& command, size_t count = 1) {
    return FakeDiscord::WaitFor([&] {
      size_t n = 0;
      for (const auto& f : Frames()) n += f.value("cmd", "") == command;
      return n >= count;
    });
  }
  // Raw bytes on the current connection.
  void SendRaw(const std::string& bytes) {
    std::lock_guard lock(mu_);
    // Written with mu_ held, so conn_ cannot be dropped or replaced half way.
    if (conn_ >= 0) (void)base::WriteAll(conn_, bytes);
  }
  void Send(const nlohmann::json& frame) { SendRaw(discordrpc::IpcFrame(discordrpc::IpcOp::kFrame, frame.dump())); }
  void Event(const std::string& evt, const nlohmann::json& data) {
    Send({{"cmd", "DISPATCH"}, {"evt", evt}, {"data", data}, {"nonce", nullptr}});
  }
  void DropConnection() {
    std::lock_guard lock(mu_);
    // A shutdown and not a close: the reader wakes with end of file, while the descriptor stays
    // valid in fds_ until the destructor.
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    conn_ = -1;
  }

 private:
  void AcceptLoop() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // A signal only interrupts the wait; any other error ends the loop, as does the
        // destructor's shutdown.
        if (errno == EINTR) continue;
        return;
      }
      std::lock_guard lock(mu_);
      fds_.push_back(c);
      conn_ = c;
      ++connections_;
      readers_.push_back(base::StartTask("fake-ipc-read", [this, c] { Read(c); }));
    }
  }
  // Reads exactly n bytes, since a stream may deliver a frame in pieces: for n = 8, reads of 3 and
  // 5 bytes complete it. End of file or an error gives false, even after some bytes; n = 0
  // succeeds without reading.
  static bool Full(int fd, char* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void Read(int c) {
    while (true) {
      unsigned char head[8];
      if (!Full(c, reinterpret_cast<char*>(head), 8)) return;
      // The header is two little-endian 32-bit numbers, op and payload size: 01 00 00 00 2C 01 00
      // 00 is op 1 with 44 + 256 = 300 bytes. The cast keeps the top byte from being shifted into
      // an int's sign bit.
      uint32_t op = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
      uint32_t size = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
      std::string payload(size, '\0');
      if (!Full(c, payload.data(), size)) return;
      nlohmann::json f = nlohmann::json::parse(payload, nullptr, false);
      Responder r;
      std::optional<std::string> refusal;
      {
        std::lock_guard lock(mu_);
        received_.emplace_back(op, payload);
        if (op == 0) handshake_ = f;
        if (op == 1) frames_.push_back(f);
        r = responder_;
        refusal = refusal_;
        // Counted before the bytes are written, so a client that has seen its refusal is already
        // in Refusals().
        if (op == 0 && refusal) ++refusals_;
      }
      std::string answer;
      // The bytes go out as given, with no header added, and the shutdown then shows the client an
      // end of file.
      if (op == 0 && refusal) {
        (void)base::WriteAll(c, *refusal);
        ::shutdown(c, SHUT_RDWR);
        return;
      }
      if (op == 0 && sendReady_) {
        answer = discordrpc::IpcFrame(discordrpc::IpcOp::kFrame,
                                      nlohmann::json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"v", 1}}}, {"nonce", nullptr}}.dump());
      } else if (op == 1) {
        nlohmann::json reply = r ? r(f) : FakeDiscord::Answer(f);
        if (!reply.is_null()) answer = discordrpc::IpcFrame(discordrpc::IpcOp::kFrame, reply.dump());
      }
      // Empty for a ping or another op, for a hand-shake when sendReady_ is false, and for a null
      // reply: then nothing is written.
      if (!answer.empty()) (void)base::WriteAll(c, answer);
    }
  }

  std::string path_;
  bool sendReady_;
  int fd_ = -1;
  base::Task accept_;
  mutable std::mutex mu_;
  int conn_ = -1;
  // Every descriptor accepted, open until the destructor; conn_ is only the newest of them.
  std::vector<int> fds_;
  std::vector<base::Task> readers_;
  std::vector<nlohmann::json> frames_;
  std::vector<std::pair<uint32_t, std::string>> received_;
  // Set by refused hand-shakes too; null before the first.
  nlohmann::json handshake_;
  Responder responder_;
  std::optional<std::string> refusal_;
  int refusals_ = 0;
  int connections_ = 0;
};

// The token-exchange service: checks the grant forms and hands out tokens.
struct TokenService {
  TokenService() {
    server = std::move(*web::testing::TestServer::Start());
    server->SetHandler([](const web::testing::RecordedRequest& r) -> web::testing::ScriptedResponse {
      // A wrong path or content type gets 400 before the body is looked at.
      if (r.path != "/discord/auth" || r.Header("Content-Type") != "application/x-www-form-urlencoded") return {400};
      // The body is compared as a whole, so field order counts and an extra field is refused.
      if (r.body == "grant_type=authorization_code&code=the-code&client_id=42") {
        return {200, {}, R"({"access_token":"fresh","token_type":"Bearer","refresh_token":"r2","expires_in":3600})"};
      }
      // Unlike the first grant, this answer carries no new refresh_token.
      if (r.body == "grant_type=refresh_token&refresh_token=old-refresh&client_id=42") {
        return {200, {}, R"({"access_token":"refreshed","token_type":"Bearer","expires_in":3600})"};
      }
      // Any other grant gets an error body that also holds an access_token, so a client that logs
      // the whole body shows that text.
      return {401, {}, R"({"error":"invalid_grant","access_token":"must never be logged"})"};
    });
  }
  discordrpc::OAuthConfig Config() const {
    // The id "42" has to match the forms above, or both grants get 401.
    return {"42", "", "https://discord.test/api/oauth2/authorize", server->Url("/discord/auth"), {"rpc"},
            server->CertificatePem()};
  }
  std::unique_ptr<web::testing::TestServer> server;
};

}  // namespace vyrel_discord_testing
