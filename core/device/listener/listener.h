// The device listener and the connection filter as the device runtime's start-up builds them:
// the filter of interfaces that must never be connected (`DeviceInfoFilter`, its predicates kept
// in the core database), the device listener that turns the driver's callbacks into bindings of
// the device-support service and calls of the device connector, and the (empty) sequence
// listener handed to the sequencer. The connection packages implement the factory.
#pragma once

#include <cstdint>
#include <memory>

#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "lib/base/error.h"

namespace core::device::support {
class IDeviceConnector;
class ListenerDeviceSupportService;
}  // namespace core::device::support

namespace core::device::listener {

class ConnectionFilterI {
 public:
  virtual ~ConnectionFilterI() = default;
  // Reads every stored predicate; an error (database, undecodable predicate) is fatal for
  // start-up.
  virtual base::Status Init() = 0;
  // True when a predicate matches: the interface is then not connected.
  virtual bool Run(const driver::DeviceInfo& info) const = 0;
};

// `deviceSupport` receives bindings, disconnections and command-interface events.
class ListenerFactoryI {
 public:
  virtual ~ListenerFactoryI() = default;
  // A filter not yet initialised.
  virtual std::shared_ptr<ConnectionFilterI> NewDeviceInfoFilter() = 0;
  virtual std::shared_ptr<driver::EventListener> NewDeviceListener(std::shared_ptr<support::IDeviceConnector> connector,
                                                                   std::shared_ptr<ConnectionFilterI> filter,
                                                                   std::shared_ptr<support::ListenerDeviceSupportService> deviceSupport) = 0;
  virtual std::shared_ptr<driver::SequenceCallbackListenerI> NewSequenceListener() = 0;
};

}  // namespace core::device::listener
