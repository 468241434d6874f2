// The hub notices of connected and disconnected devices, as the device connector and the user
// devices package send them. The hub client implements it (POST "/drevon/device/connected" and
// "/drevon/device/disconnected"); tests use FakeDeviceConnectionHandler.
//
// Implementations are called from any task (the connection tasks, log-in, the client API) and
// must be safe to share.
#pragma once

#include "lib/base/error.h"
#include "shared/module_ipc/types.h"

namespace core::utils::core_module_ipc {

class DeviceConnectionHandler {
 public:
  virtual ~DeviceConnectionHandler() = default;
  virtual base::Status DeviceConnected(const module_ipc::DeviceConnectionData& data) = 0;
  virtual base::Status DeviceDisconnected(const module_ipc::DeviceDisconnectionData& data) = 0;
};

}  // namespace core::utils::core_module_ipc
