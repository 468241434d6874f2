// The push socket's client table, heartbeat and broadcast.
#include "core/frontend/outgoing/websocket_server.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace core::frontend::outgoing {

std::string buildMessage(std::string_view event, const base::JsonAny& data) {
  std::string out = "{\"event\":" + base::JsonQuote(event) + ",\"data\":";
  if (!data.HasValue()) return out + "null}";
  const auto& encoded = data.Encoded();
  if (!encoded) {
    base::LogError("%v\r\n", encoded.error());
    return {};
  }
  return out + *encoded + "}";
}

bool WebsocketServer::sendLocked(const std::shared_ptr<::web::WebSocketConn>& conn, const std::string& frame) {
  conn->SetWriteDeadline(std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.writeLimit));
  auto st = conn->WriteMessage(::web::MessageType::kText, frame);
  if (!st) {
    base::LogDebug("Error during websocket send: %s for client: %s", st.error().Text(), conn->RemoteAddr());
    return false;
  }
  return true;
}

void WebsocketServer::addClient(const std::shared_ptr<::web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  Clients[conn] = WebsocketClientInfo{true};
  base::LogDebug("websockets.addClient: %s", conn->RemoteAddr());
}

bool WebsocketServer::isClientConnected(const std::shared_ptr<::web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  auto it = Clients.find(conn);
  return it != Clients.end() && it->second.IsConnected;
}

void WebsocketServer::pingClient(const std::shared_ptr<::web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  auto it = Clients.find(conn);
  if (it == Clients.end() || !it->second.IsConnected) return;
  if (!sendLocked(conn, buildMessage("hb", nullptr))) it->second.IsConnected = false;
}

void WebsocketServer::removeClient(const std::shared_ptr<::web::WebSocketConn>& conn) {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  Clients.erase(conn);
}

void WebsocketServer::sendMessage(std::string_view event, const base::JsonAny& data) {
  std::string frame = buildMessage(event, data);
  if (frame.empty()) return;
  std::lock_guard<std::mutex> lock(ClientsMutex);
  bool dropped = false;
  for (auto& [conn, info] : Clients) {
    if (!info.IsConnected) continue;
    if (!sendLocked(conn, frame)) {
      info.IsConnected = false;
      dropped = true;
    }
  }
  // A disconnected client's heartbeat loop ends at once rather than at its next beat.
  if (dropped) wake_.notify_all();
}

void WebsocketServer::WebsocketAddClient(::web::ResponseWriter& w, ::web::Request& r) {
  std::string origin = r.headers.Get("Origin");
  if (origin.empty()) {
    ::web::WritePlainText(w, 403, "Forbidden");
    return;
  }
  auto conn = w.UpgradeWebSocket(::web::WebSocketAcceptOptions{.readLimit = options_.readLimit});
  if (!conn) {
    ::web::WritePlainText(w, 400, "Bad Request");
    return;
  }
  auto colon = origin.find(':');
  if (colon == std::string::npos || origin.substr(0, colon) != "file") {
    (void)(*conn)->WriteClose(1008, "origin not allowed");
    (*conn)->Close();
    return;
  }
  addClient(*conn);
  for (;;) {
    pingClient(*conn);
    std::unique_lock<std::mutex> lock(ClientsMutex);
    auto it = Clients.find(*conn);
    if (stopped_ || it == Clients.end() || !it->second.IsConnected) break;
    wake_.wait_for(lock, options_.heartbeat, [&] {
      auto found = Clients.find(*conn);
      return stopped_ || found == Clients.end() || !found->second.IsConnected;
    });
  }
  removeClient(*conn);
  (*conn)->Close();
}

void WebsocketServer::Stop() {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  stopped_ = true;
  wake_.notify_all();
}

size_t WebsocketServer::ClientCount() {
  std::lock_guard<std::mutex> lock(ClientsMutex);
  return Clients.size();
}

std::shared_ptr<WebsocketServer> PushServer() {
  static std::shared_ptr<WebsocketServer> server = std::make_shared<WebsocketServer>();
  return server;
}

void WebsocketSendMessage(std::string_view event, const base::JsonAny& data) { PushServer()->sendMessage(event, data); }

}  // namespace core::frontend::outgoing
