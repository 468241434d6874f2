/*
 * Joins the lighting-sync settings model to the device files, the device model and the core's
 * other services. The model reaches devices in two ways: with a device record, to run an action on
 * its gathered configuration, or with a bare pid, to read its handles or call one of its
 * functions. BuildGlimSyncV1 hands the adapters and callbacks over in one Services value, and the
 * service's copies of them keep the shared objects alive.
 */
#include "core/cmd/orvane/glim_sync_v1_services.h"

#include <nlohmann/json.hpp>

#include "core/cmd/orvane/device_connector_services.h"
#include "core/cmd/orvane/glimsync_services.h"
#include "core/device/handler.h"
#include "core/device/support/declaration.h"
#include "core/device/support/loading.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/device/device.h"
#include "core/models/glimsync_builtins/glimsync_builtins.h"
#include "core/models/user/user.h"

namespace orvane {

namespace {

namespace gs = core::models::glim_sync;

class DeviceFilesSide final : public gs::DeviceSideI {
 public:
  base::Status ExecuteWithConfiguration(const core::domains::Device& device,
                                        const std::function<base::Status(const gs::DeviceSyncConfig&)>& action) override {
    // The lambda holds the action by reference, so this relies on the helper calling it before the
    // method returns.
    return core::models::glimsync_builtins::ExecuteActionWithDeviceConfiguration(
        [&](core::device::support::DeviceDeclaration& decl,
            const core::models::glimsync_builtins::GlimSyncDeviceConfig& gathered) {
          // Built anew for each call and gone when the action returns, so an action must copy what
          // it wants to keep. Handles come from the declaration and the rest from the gathered
          // configuration; a field not copied here keeps its default.
          gs::DeviceSyncConfig c;
          c.Handles = decl.Handles();
          c.Step = gathered.Step;
          c.CalculationOffset = gathered.CalculationOffset;
          c.CustomInitBuffers = gathered.CustomInitBuffers;
          c.ZoneWriteBuffers = gathered.ZoneWriteBuffers;
          c.Zones = gathered.Zones;
          c.CanCoexistWithSequencer = gathered.CanCoexistWithSequencer;
          return action(c);
        },
        device);
  }
  std::optional<std::vector<std::uint32_t>> SyncedHandles(std::uint32_t pid) override {
    auto decl = core::device::support::GetDeviceWithPIDAllowLazyLoad(pid);
    // Two separate cases: the look-up failed, or it succeeded with a null declaration.
    if (!decl || !*decl) return std::nullopt;
    const auto& d = **decl;
    if (!d.SupportsGlimSync.load() || !d.Connected.load()) return std::nullopt;
    auto handles = d.Handles();
    // An empty list counts as no answer, so a caller that gets a value can rely on at least one
    // handle.
    if (handles.empty()) return std::nullopt;
    return handles;
  }
  base::Status PostRedeploy(std::uint32_t pid) override {
    // Only the error matters; whatever the device function evaluates to is dropped.
    auto [value, err] = core::device::DeviceHandlerInstance()->EvalDeviceFunction(pid, "glim-sync-post-redeploy");
    if (err) return base::Fail(*err);
    return {};
  }
};

class UserDevicesOverModel final : public gs::UserDevicesI {
 public:
  explicit UserDevicesOverModel(std::shared_ptr<core::models::device::DeviceModel> devices)
      : devices_(std::move(devices)) {}
  base::Result<std::int64_t> CurrentUserId() override { return HubCurrentUser().GetCurrentUserId(); }
  base::Result<std::vector<core::domains::Device>> UserDevices(std::int64_t userId) override {
    return devices_->UserDevices(userId);
  }

 private:
  std::shared_ptr<core::models::device::DeviceModel> devices_;
};

}  // namespace

std::shared_ptr<gs::GlimSyncService> BuildGlimSyncV1(std::shared_ptr<core::models::device::DeviceModel> devices,
                                                     std::shared_ptr<core::utils::analytics::Tracker> tracker) {
  auto analytics = std::make_shared<HubAnalytics>(std::move(tracker));
  auto pushes = std::make_shared<core::frontend::outgoing::OutgoingModel>();
  // The syncer is passed as a function, so it is looked up when the service asks for it and not
  // fixed at build time. The push and tracking callbacks capture their shared pointers by value,
  // since the locals here end with this function.
  return std::make_shared<gs::GlimSyncService>(gs::Services{
      .syncer = [] { return core::device::support::LightingSyncer(); },
      .devices = std::make_shared<DeviceFilesSide>(),
      .users = std::make_shared<UserDevicesOverModel>(std::move(devices)),
      .configs = std::make_shared<ConfigurationModelDeployer>(),
      .loop = {},
      .enabledChanged = [pushes](bool enabled) { return pushes->GlimSyncEnabledChanged(enabled); },
      .track = [analytics](const std::string& event, const nlohmann::json& properties) {
        analytics->Track(event, properties);
      }});
}

}  // namespace orvane
