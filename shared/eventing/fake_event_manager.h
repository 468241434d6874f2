// An IEventManager for tests: keeps every registration in order and delivers an event to its
// handlers on the caller's task, so a test decides when and where a handler runs. Safe to call
// from several tasks; handlers run outside its lock.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shared/eventing/local_event_manager.h"

namespace eventing {

class FakeEventManager final : public IEventManager {
 public:
  std::string Register(std::string event, HandlerFunc handler) override {
    std::lock_guard lock(mu_);
    handlers_.emplace_back(std::move(event), std::move(handler));
    return std::to_string(handlers_.size());
  }
  void Shutdown() override {}
  void Unregister(const std::string&, const std::string&) override {}
  void registerWithHandler(std::string event, eventHandler handler) override {
    Register(std::move(event), std::move(handler.Handler));
  }

  // Runs every handler of `event`, in registration order.
  void Deliver(const std::string& event, const nlohmann::json& data) {
    std::vector<HandlerFunc> matching;
    {
      std::lock_guard lock(mu_);
      for (const auto& [e, h] : handlers_)
        if (e == event) matching.push_back(h);
    }
    for (const auto& h : matching) h(data);
  }
  // The registered event names, in order.
  std::vector<std::string> Registered() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [e, h] : handlers_) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, HandlerFunc>> handlers_;
};

}  // namespace eventing
