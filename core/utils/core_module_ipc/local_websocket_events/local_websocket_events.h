// When the core's own lighting service reports ready (again, after a restart too), it is told
// of every connected device and every known wireless connection status, through the core's
// relay to its sub-applications.
//
// Threading: the handler runs on the in-process event manager's tasks; it keeps no state.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domains/device.h"
#include "lib/base/error.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/local_event_manager.h"
#include "shared/eventing/payloads.h"
#include "shared/module_ipc/types.h"

namespace core::utils::core_module_ipc::local_websocket_events {

// The wireless connection statuses known so far (the wireless status service).
class WirelessStatuses {
 public:
  virtual ~WirelessStatuses() = default;
  virtual std::vector<eventing::WirelessDevConnStatusData> GetCachedStatuses() = 0;
};

struct Services {
  // The connected devices in database order; the core database's by default.
  std::function<base::Result<std::vector<domains::Device>>()> connectedDevices;
  // Fills the lighting-sync part of a connection record (the lighting-sync built-ins).
  std::function<base::Status(module_ipc::DeviceConnectionData&, const domains::Device&)> addGlimSyncConfig;
  std::shared_ptr<WirelessStatuses> wireless;  // may be absent: no statuses are sent
};

// The connection record of a stored device, without its lighting-sync part.
module_ipc::DeviceConnectionData ConnectionDataOf(const domains::Device& device);

class localWebSocketEvents {
 public:
  localWebSocketEvents(std::shared_ptr<eventing::IEventManager> eventManager,
                       std::shared_ptr<event_distribution::IEventDistributor> subAppDistributor, Services services);
  // EVENT_DREVON_SUB_APP_READY on the in-process event manager.
  void Register();
  void resendGlimInformationForConnectedDevices(const nlohmann::json& data);

 private:
  std::shared_ptr<eventing::IEventManager> eventManager_;
  std::shared_ptr<event_distribution::IEventDistributor> subAppDistributor_;
  Services services_;
};

}  // namespace core::utils::core_module_ipc::local_websocket_events
