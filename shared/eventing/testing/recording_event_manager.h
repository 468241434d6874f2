// Test helper: an event manager that only keeps the last handler registered for each event, so
// that a test can deliver an event by hand, on its own thread (Deliver).
#pragma once

#include <map>
#include <string>
#include <utility>

#include "shared/eventing/local_event_manager.h"

namespace eventing::testing {

class RecordingEventManager final : public IEventManager {
 public:
  std::map<std::string, HandlerFunc> handlers;

  std::string Register(std::string event, HandlerFunc handler) override {
    handlers[event] = std::move(handler);
    return "id";
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventHandler handler) override { handlers[event] = std::move(handler.Handler); }

  // Calls the handler of `event` with `data`; false when none is registered.
  bool Deliver(const std::string& event, const nlohmann::json& data) {
    auto it = handlers.find(event);
    if (it == handlers.end()) return false;
    it->second(data);
    return true;
  }
};

}  // namespace eventing::testing
