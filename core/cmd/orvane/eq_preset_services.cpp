/*
 * Gives the EQ preset service its collaborators by wrapping the core's process-wide models in
 * small adapters, then builds and initialises the service over them. A call runs from the service
 * through an adapter to the model, with the arguments passed on as they came and the model's
 * result or error returned as it is. The configuration model and the user service are looked up
 * again at each call, so the adapters keep no pointer to either.
 */
#include "core/cmd/orvane/eq_preset_services.h"

#include "core/db/core_db.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/configuration/configuration.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/user/user.h"

namespace orvane {

namespace eq_preset = core::models::device_game_eq_preset;

namespace {

class EqPresetPushes final : public eq_preset::FrontendBroadcasterService {
 public:
  base::Status EqPresetsChange(std::int64_t deviceId) override { return outgoing_.EqPresetsChange(deviceId); }
  base::Status ReloadDeviceConfig(std::int64_t deviceId, const std::string& configId) override {
    return outgoing_.ReloadDeviceConfig(deviceId, configId);
  }

 private:
  core::frontend::outgoing::OutgoingModel outgoing_;
};

// Through the process-wide model, so that a wrapper installed over it sees these calls too.
class EqPresetConfigurations final : public eq_preset::ConfigurationModelService {
 public:
  base::Result<std::vector<core::domains::Configuration>> ConfigurationsForDevice(std::int64_t userId,
                                                                                 std::int64_t deviceId) override {
    return core::models::configuration::Instance()->ConfigurationsForDevice(userId, deviceId);
  }
  // Takes the device first, while ConfigurationsForDevice takes the user first. Both ids are
  // 64-bit integers, so the compiler accepts a swapped pair without a word.
  base::Result<core::domains::Configuration> GetLastActiveConfiguration(std::int64_t deviceId, std::int64_t userId) override {
    return core::models::configuration::Instance()->GetLastActiveConfiguration(deviceId, userId);
  }
  base::Status UpdateConfigurationSettingsWith(std::string_view configId,
                                               core::models::configuration::SettingsChange change) override {
    return core::models::configuration::Instance()->UpdateConfigurationSettingsWith(configId, std::move(change));
  }
  base::Status UpdateWith(const std::string& source, std::string_view configId,
                          core::models::configuration::ConfigurationChange change) override {
    return core::models::configuration::Instance()->UpdateWith(source, configId, std::move(change));
  }
};

class EqPresetUsers final : public eq_preset::userService {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    auto users = core::models::user::Service();
    // A missing service becomes an ordinary error here, so the preset code has one failure path to
    // handle.
    if (!users) return base::Fail("no user service");
    return users->GetCurrent();
  }
};

}  // namespace

std::shared_ptr<eq_preset::DeviceGameEqpresetService> BuildDeviceGameEqPresets() {
  auto service = eq_preset::NewService(std::make_shared<core::db::CoreDB>(), std::make_shared<EqPresetPushes>(),
                                       std::make_shared<EqPresetConfigurations>(), std::make_shared<EqPresetUsers>());
  // Runs before the pointer is handed out, so no caller receives a service that is still
  // uninitialised. A null service skips this step and is returned as null, which the caller has to
  // check.
  if (service) service->Initialize();
  return service;
}

}  // namespace orvane
