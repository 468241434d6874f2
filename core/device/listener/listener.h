// The device listener and the connection filter as the device runtime's start-up builds them:
// the filter of interfaces that must never be connected (`DeviceInfoFilter`, its predicates kept
// in the core database), the device listener that turns the driver's callbacks into bindings of
// the device-support service and calls of the device connector, and the (empty) sequence
// listener handed to the sequencer. The connection packages implement the factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "lib/base/error.h"

namespace core::device::support {
class IDeviceConnector;
class ListenerDeviceSupportService;
}  // namespace core::device::support

namespace core::device::listener {

// Predicate types of the filter: only 1, vendor and product id, exists.
inline constexpr std::int64_t kDeviceInfoPredicateVidPid = 1;

// One filter predicate: the stored form (`Id`, `Type`, `Data` JSON) and, for type 1, its decoded
// vendor and product id. Two predicates are equal when their type and decoded data are.
struct DeviceInfoPredicate {
  std::string Id;
  std::int64_t Type = 0;
  std::string Data;
  std::uint32_t Vid = 0;
  std::uint32_t Pid = 0;
};

// A new type-1 predicate for a vendor and product id, not yet stored (`Id` empty).
inline DeviceInfoPredicate GetDeviceInfoPredicateForVidPid(std::uint32_t vid, std::uint32_t pid) {
  return {"", kDeviceInfoPredicateVidPid, "{\"vid\":" + std::to_string(vid) + ",\"pid\":" + std::to_string(pid) + "}", vid, pid};
}

// The device-info connection filter. Predicate operations may be called from any task.
class ConnectionFilterI {
 public:
  virtual ~ConnectionFilterI() = default;
  // Reads every stored predicate; an error (database, undecodable predicate) is fatal for
  // start-up.
  virtual base::Status Init() = 0;
  // True when a predicate matches: the interface is then not connected.
  virtual bool Run(const driver::DeviceInfo& info) const = 0;
  // Stores `p` (or finds an equal kept one) and answers its id.
  virtual base::Result<std::string> AddPredicate(const DeviceInfoPredicate& p) = 0;
  // Removes every kept predicate equal to `p`.
  virtual base::Status RemovePredicate(const DeviceInfoPredicate& p) = 0;
  // Removes the predicate with that id; an unknown id is no error.
  virtual base::Status RemovePredicateById(const std::string& id) = 0;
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
