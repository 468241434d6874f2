// The client push socket "/sock": the desktop client's connections, a heartbeat "hb" at connect
// and every 60 s, and broadcasts of named events as {"event": name, "data": value} text frames.
// The core never reads from these clients.
//
// Hand-shakes without an Origin are refused (403); only origins of scheme "file" stay connected,
// others get a close frame 1008 (policy violation) right after the hand-shake. A message from a
// client larger than the read limit closes it with 1009, as every other socket does. A send that does not complete within the write
// limit (10 s) marks that client disconnected, so one stalled client cannot hold every push.
//
// Locking: ClientsMutex guards Clients and every send; it is the only lock here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/json_any.h"
#include "lib/web/http.h"
#include "lib/web/websocket.h"

namespace core::frontend::outgoing {

// The envelope's text; empty (and logged) when `data` has no JSON form.
std::string buildMessage(std::string_view event, const base::JsonAny& data);

class IWebsocketServer {
 public:
  virtual ~IWebsocketServer() = default;
  virtual void addClient(const std::shared_ptr<::web::WebSocketConn>& conn) = 0;
  virtual bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>& conn) = 0;
  virtual void pingClient(const std::shared_ptr<::web::WebSocketConn>& conn) = 0;
  virtual void removeClient(const std::shared_ptr<::web::WebSocketConn>& conn) = 0;
  virtual void sendMessage(std::string_view event, const base::JsonAny& data) = 0;
};

struct WebsocketClientInfo {
  bool IsConnected = false;
};

class WebsocketServer final : public IWebsocketServer {
 public:
  struct Options {
    std::chrono::nanoseconds heartbeat = std::chrono::seconds(60);
    std::chrono::nanoseconds writeLimit = std::chrono::seconds(10);
    uint64_t readLimit = 512 * 1024;
  };
  WebsocketServer() : WebsocketServer(Options{}) {}
  explicit WebsocketServer(Options options) : options_(options) {}

  void addClient(const std::shared_ptr<::web::WebSocketConn>& conn) override;
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>& conn) override;
  void pingClient(const std::shared_ptr<::web::WebSocketConn>& conn) override;
  void removeClient(const std::shared_ptr<::web::WebSocketConn>& conn) override;
  void sendMessage(std::string_view event, const base::JsonAny& data) override;

  // The raw handler of "/sock": hand-shake, then the heartbeat loop on the request's own task
  // until the client is marked disconnected or Stop is called.
  void WebsocketAddClient(::web::ResponseWriter& w, ::web::Request& r);
  // Ends every heartbeat loop (the core's shutdown; tests).
  void Stop();
  size_t ClientCount();

 private:
  bool sendLocked(const std::shared_ptr<::web::WebSocketConn>& conn, const std::string& frame);

  Options options_;
  std::mutex ClientsMutex;
  std::map<std::shared_ptr<::web::WebSocketConn>, WebsocketClientInfo> Clients;
  std::condition_variable wake_;
  bool stopped_ = false;
};

// The process-wide push server (made on first use).
std::shared_ptr<WebsocketServer> PushServer();
// Broadcasts through the process-wide server.
void WebsocketSendMessage(std::string_view event, const base::JsonAny& data);

}  // namespace core::frontend::outgoing
