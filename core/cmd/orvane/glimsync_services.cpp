/*
 * Carries the frame executor's requests to the device model, the user service and the
 * configuration model. Results and errors come back as the models gave them; the one failure made
 * here is that of a missing user service.
 */
#include "core/cmd/orvane/glimsync_services.h"

#include "core/domains/device.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device/device.h"
#include "core/models/user/user.h"

namespace orvane {

base::Result<core::domains::Device> DeviceRecordsOverModel::Find(std::int64_t deviceId) {
  return devices_->Find(deviceId);
}

base::Result<std::int64_t> HubCurrentUser::GetCurrentUserId() {
  auto service = core::models::user::Service();
  if (!service) return base::Fail("no user service");
  auto user = service->GetCurrent();
  if (!user) return std::unexpected(user.error());
  return user->Id;
}

bool ConfigurationModelDeployer::AllowDeployingConfig(std::uint32_t pid, std::int64_t deviceId, std::int64_t userId) {
  return core::models::configuration::Instance()->AllowDeployingConfig(pid, deviceId, userId);
}

base::Status ConfigurationModelDeployer::ForceDeployLastDeployedConfiguration(std::int64_t deviceId, std::int64_t userId,
                                                                              bool postDeploy, std::string_view source) {
  // The source text is copied into a string, so the caller's view need only stay valid until this
  // call returns.
  return core::models::configuration::Instance()->ForceDeployLastDeployedConfiguration(deviceId, userId, postDeploy,
                                                                                       std::string(source), std::nullopt);
}

}  // namespace orvane
