// For tests of services that register event handlers: keeps the last handler registered for each
// event, so that the test calls it itself, on its own task.
#pragma once

#include <map>
#include <string>

#include "shared/eventing/local_event_manager.h"

namespace eventing::testing_fakes {

class RecordingEventManager final : public IEventManager {
 public:
  std::string Register(std::string event, HandlerFunc handler) override {
    handlers[event] = std::move(handler);
    return event;
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventHandler handler) override {
    handlers[event] = std::move(handler.Handler);
  }
  std::map<std::string, HandlerFunc> handlers;
};

}  // namespace eventing::testing_fakes
