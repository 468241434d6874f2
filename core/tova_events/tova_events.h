// The core's reactions to hub events on its hub socket: a log-out refreshes the client's linked
// services, the hub's shutdown ends the core (once), and a disable request for the core itself
// is refused; and the lighting-sync executor hears of device connections the hub echoes back.
//
// Threading: every handler runs on a task of its own (the event manager's); several may run at
// once. The shutdown runs at most once however many shutdown events arrive.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/utils/glimsync_executor/executor.h"
#include "shared/eventing/local_event_manager.h"

namespace core::tova_events {

class TovaEvents {
 public:
  // `shutdown` may be empty: EVENT_SHUTDOWN then changes nothing.
  TovaEvents(std::shared_ptr<eventing::IEventManager> eventManager, std::function<void()> shutdown,
             std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing)
      : EventManager(std::move(eventManager)), ShutdownFunction(std::move(shutdown)), outgoing_(std::move(outgoing)) {}

  // EVENT_USER_LOGGED_OUT, EVENT_SHUTDOWN, then EVENT_SUB_APP_DISABLE, on the event manager.
  void RegisterEvents();

  void onLogout(const nlohmann::json& data);
  void onShutdown(const nlohmann::json& data);
  void onSubAppDisable(const nlohmann::json& data);

  std::shared_ptr<eventing::IEventManager> EventManager;
  std::function<void()> ShutdownFunction;

 private:
  std::shared_ptr<frontend::outgoing::IOutgoingModel> outgoing_;
  std::atomic<bool> shutDown_{false};
};

class glimSyncEventsService {
 public:
  explicit glimSyncEventsService(std::shared_ptr<utils::glimsync_executor::DeviceConnections> executor)
      : executor_(std::move(executor)) {}
  // "deviceConnected" and "deviceDisconnected" through the package-level registration.
  void RegisterForGlimSyncEvents();

  void onDeviceConnected(const nlohmann::json& data);
  void onDeviceDisconnected(const nlohmann::json& data);

 private:
  std::shared_ptr<utils::glimsync_executor::DeviceConnections> executor_;
};

}  // namespace core::tova_events
