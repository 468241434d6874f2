// What the device-support runtime reads of the core's records, as its built-ins ask for them:
// keyboard layout ids, device records (global and factory settings, the child device a base is
// optimised for), configuration settings and the signed-in user, over the core database and the
// user service. Each view keeps no state; any task may call it.
#pragma once

#include <memory>

#include "core/device/support/services.h"

namespace orvane {

std::shared_ptr<core::device::support::LayoutStoreI> DatabaseLayoutStore();
std::shared_ptr<core::device::support::DeviceRecordStore> DatabaseDeviceRecords();
std::shared_ptr<core::device::support::ConfigurationStore> DatabaseConfigurations();
// The process-wide user service's current user, asked at each call.
std::shared_ptr<core::device::support::CurrentUserI> HubCurrentUserId();

// Installs the four views as the runtime's process-wide services.
void InstallDeviceSupportViews();

}  // namespace orvane
