// The command-binding executor's and the shortcut executor's services over the core's own: the
// configuration model, the current user, the client pushes, the hub's profiles client, the
// lighting service's manual deploy, the game-event dispatcher and the hub's game toggles, the
// device handler, device records and device support, the macro model's recording, and the
// suite's `open` stand-in. Each adapter holds only what it is given and is safe from any task.
#pragma once

#include <memory>

#include "core/utils/commandbindings/binding_execution/services.h"

namespace core::config {
class ConfigI;
}
namespace core::models::device {
class DeviceModel;
}
namespace core::models::glim_sync {
class GlimSyncToggleI;
}
namespace core::utils::core_module_ipc {
class tovaLoadoutsService;
}
namespace core::utils::glimsync_executor {
class RequestService;
}

namespace orvane {

core::utils::commandbindings::binding_execution::Services CommandBindingServices(
    const core::config::ConfigI& config, std::shared_ptr<core::models::device::DeviceModel> devices,
    std::shared_ptr<core::utils::core_module_ipc::tovaLoadoutsService> loadouts,
    std::shared_ptr<core::utils::glimsync_executor::RequestService> glimRequests);

// The operations the executor's slots name, where their services exist: the older lighting
// sync's switches, the companion applications' launch and stop, the foreground title. The
// clipboard and image sync's switches stay unbound until their services are built.
void BindCommandBindingInterfaces(std::shared_ptr<core::models::glim_sync::GlimSyncToggleI> glimSync);

}  // namespace orvane
