// A push server for tests: keeps every event sent to the client as "<event> <data>" (the data's
// JSON text), for a model built over it (OutgoingModel(server)).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/frontend/outgoing/websocket_server.h"

namespace core::frontend::outgoing::testing {

class RecordingPushServer : public IWebsocketServer {
 public:
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return false; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    std::lock_guard lock(mu_);
    sent_.push_back(std::string(event) + " " + (data.HasValue() && data.Encoded() ? *data.Encoded() : std::string("-")));
  }
  std::vector<std::string> Sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> sent_;
};

}  // namespace core::frontend::outgoing::testing
