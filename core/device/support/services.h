// The core services the device-support runtime reads, set once by the core's start-up before
// any device file is loaded. Until they are set the runtime behaves as with debug logging off
// and without a device connector.
#pragma once

#include <memory>

#include "core/config/config.h"

namespace core::device::support {

class IDeviceConnector;

void SetConfig(std::shared_ptr<const core::config::ConfigI> config);
// Null until set.
std::shared_ptr<const core::config::ConfigI> Config();
bool DebugLoggingEnabled();

void SetDeviceConnector(std::shared_ptr<IDeviceConnector> connector);
std::shared_ptr<IDeviceConnector> DeviceConnector();

}  // namespace core::device::support
