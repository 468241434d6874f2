// The core's services phase: every service built once, in a fixed order, each handle installed
// through its package's setter, the shutdown callbacks pushed beside the steps that make them,
// and at the end the UI API and sub-application tasks, which the phase waits for.
#pragma once

#include <memory>

#include "core/config/config.h"
#include "core/frontend/frontend.h"
#include "shared/shutdown/shutdown.h"

namespace orvane {

// The UI API server: the "core main API" task serves it until the "frontend" shutdown callback
// closes its listener.
using CoreMainApi = core::frontend::FrontendServer;
std::shared_ptr<CoreMainApi> NewCoreMainApi(std::shared_ptr<core::config::ConfigI> config);

// Builds the services and returns when the UI API task (and the sub-application start task,
// once it exists) have ended.
void RunServices(const std::shared_ptr<shutdown::shutdownStack>& stack,
                 const std::shared_ptr<core::config::ConfigI>& config, const std::shared_ptr<CoreMainApi>& api);

// The uninstall mode's device side: the configuration model gets a device-support service
// without dependencies and an analytics tracker on the (still absent) hub API instance; every
// device record is marked disconnected and the device driver is opened alone, without device
// files or a connector.
void RunUninstallDeviceActions(const std::shared_ptr<core::config::ConfigI>& config);

}  // namespace orvane
