// The configuration routes and their handlers.
#include "core/frontend/configuration_handlers/configuration_handlers.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/cloud/models/account/account.h"
#include "core/db/configurations.h"
#include "core/db/devices.h"
#include "core/device/handler.h"
#include "core/frontend/communication/wrappers.h"
#include "core/models/configuration/configuration.h"
#include "core/models/user/user.h"
#include "core/utils/core_module_ipc/tova_loadouts.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::frontend::configuration_handlers {

base::JsonFields DuplicateConfigPayload::JsonDecl() {
  using T = DuplicateConfigPayload;
  return {"DuplicateConfigPayload",
          {base::JsonField<&T::Name>("name"), base::JsonField<&T::ProfileName>("profileName"),
           base::JsonField<&T::ProfileType>("profileType")}};
}

base::Result<std::string> LoadoutConfigsHandler::duplicateConfigV1(const std::string& configId,
                                                                   const DuplicateConfigPayload& body) const {
  base::LogDebug("[DREVON] Requested config duplication for config ID %s", configId);
  auto user = UserService->GetCurrent();
  if (!user) return base::Fail(base::Errorf("Error getting current user: %w", user.error()));
  auto copy = ConfigurationService->DuplicateWithoutDeploy(
      configId, user->Id, body.Name, 1, "loadout",
      domains::PivraDeployTrackingData{.ProfileName = body.ProfileName, .ProfileType = body.ProfileType});
  if (!copy) return base::Fail(base::Errorf("Error duplicating configuration %s: %w", configId, copy.error()));
  return copy->Id;
}

namespace {

namespace comm = communication;
using comm::errorOf;
using comm::keyed;
using comm::Outcome;
using domains::Configuration;
using models::configuration::ConfigurationCreation;

// Deployments the client asks for are tracked as the client's, without a profile.
constexpr char kClient[] = "client";
const models::configuration::PivraTracking kNoProfile = std::nullopt;

struct OnboardConfigWriteSlot {
  std::int64_t Slot = 0;
  static base::JsonFields JsonDecl() {
    return {"OnboardConfigWriteSlot", {base::JsonField<&OnboardConfigWriteSlot::Slot>("slot")}};
  }
};

// The handlers over the services; one value shared by every route of the table.
class Handlers {
 public:
  explicit Handlers(Services s) : s_(std::move(s)) {}

  // A cloud sync of one configuration; its result never reaches the client.
  void queueSync(const models::user::User& user, const std::string& configId) const {
    if (auto sync = s_.Sync ? s_.Sync() : nullptr) (void)sync->EnqueueConfigSync(user, {configId});
  }

  // Create and CreateWithoutDeploy take the same arguments; only the body's applications'
  // game-library ids are linked.
  static ConfigurationCreation creation(const models::user::User& user, const Configuration& body) {
    ConfigurationCreation c;
    c.UserId = user.Id;
    c.DeviceId = body.DeviceId;
    c.Name = body.Name;
    c.Active = 0;
    c.Settings = body.Settings;
    c.UndeployedSettings = body.UndeployedSettings;
    c.ConfigPageModalLocalizationKey = "";
    for (const auto& app : body.Applications) c.GameIds.push_back(app.LibraryGameUniqueId);
    c.Bindings = body.Bindings;
    c.UniversalTriggers = body.UniversalTriggers;
    c.IsPivraAutoCreated = 0;
    c.Source = kClient;
    c.Tracking = kNoProfile;
    return c;
  }

  Outcome create(Configuration& body, bool deploy) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"configuration", {}, user.error()};
    auto args = creation(*user, body);
    auto created = deploy ? s_.Configurations->Create(args) : s_.Configurations->CreateWithoutDeploy(args);
    if (!created) return {"configuration", {}, created.error()};
    queueSync(*user, created->Id);
    return {"configuration", *created, {}};
  }

  Outcome save(const std::string& id, Configuration& body) const {
    body.Id = id;
    return {"", {}, errorOf(s_.Configurations->Update(kClient, body))};
  }

  Outcome saveAndDeploy(const std::string& id, Configuration& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    body.Id = id;
    if (auto st = s_.Configurations->UpdateAndDeploy(user->Id, kClient, kNoProfile, body); !st) return {"", {}, st.error()};
    queueSync(*user, id);
    return {};
  }

  // The profile entry is written after the deployment: its failure fails the request although the
  // device already runs the configuration.
  Outcome deploy(const std::string& id) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    if (auto st = s_.Configurations->DeployConfiguration(id, user->Id, 1, kClient, kNoProfile); !st) {
      return {"", {}, st.error()};
    }
    auto config = s_.Configurations->FindNonDeleted(id);
    if (!config) return {"", {}, config.error()};
    if (!s_.AddOrUpdateDrevonConfigToActiveLoadout) return {"", {}, base::Error("no profile service")};
    auto written = s_.AddOrUpdateDrevonConfigToActiveLoadout(config->DeviceId, id);
    if (!written) return {"", {}, written.error()};
    return {};
  }

  Outcome forceDeploy(const std::string& id) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    return {"", {}, errorOf(s_.Configurations->ForceDeployConfiguration(id, user->Id, 1, kClient, kNoProfile))};
  }

  Outcome writeOnboardSlot(const std::string& id, OnboardConfigWriteSlot& body) const {
    return {"", {}, errorOf(s_.Configurations->WriteConfigToOnboardSlot(id, body.Slot))};
  }

  // Only a deletion that happened is synced; the answer is the deletion's alone. The model marks
  // rows deleted without asking whether one exists, so an unknown id is refused here first.
  Outcome remove(const std::string& id) const {
    if (auto found = s_.Configurations->Find(id); !found) return {"", {}, found.error()};
    if (auto st = s_.Configurations->DeleteConfiguration(id, kClient); !st) return {"", {}, st.error()};
    if (auto user = s_.Users->GetCurrent()) queueSync(*user, id);
    return {};
  }

  Outcome forDevice(std::int64_t deviceId) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"configurations", {}, user.error()};
    return keyed("configurations", s_.Configurations->ConfigurationsForDevice(user->Id, deviceId));
  }

  // The onboard profiles stored in the device; nothing for a device that is not connected.
  Outcome readOnboard(std::int64_t deviceId) const {
    auto device = s_.Devices->Find(deviceId);
    if (!device) {
      base::LogError("Error reading configurations for device %d, when finding device\r\n", deviceId);
      return {"", {}, device.error()};
    }
    if (device->Connected != 1) return {};
    auto [value, err] =
        s_.Handler->EvalDeviceFunction(static_cast<std::uint32_t>(device->ConnectedProductId), "get_onboard_configs");
    if (err) {
      base::LogError("Error reading onboard configurations for device %d: %v\r\n", deviceId, *err);
      return {"", {}, *err};
    }
    if (!value) return {"onboard_configurations", nullptr, {}};
    return {"onboard_configurations", *value, {}};
  }

  Outcome get(const std::string& id) const { return keyed("configuration", s_.Configurations->Find(id)); }

  // Settings shown on the device without being stored; "post-live-deploy" only for a device that
  // is connected under a product id.
  Outcome liveDeploy(Configuration& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    if (auto st = s_.Configurations->DeployToDevice(user->Id, false, false, kClient, kNoProfile, body); !st) {
      return {"", {}, st.error()};
    }
    auto device = db::FindDeviceById(body.DeviceId);
    if (!device) return {"", {}, device.error()};
    if (device->ConnectedProductId == 0) return {};
    auto [value, err] =
        s_.Handler->EvalDeviceFunction(static_cast<std::uint32_t>(device->ConnectedProductId), "post-live-deploy");
    if (err) return {"", {}, *err};
    return {};
  }

  Outcome validate(Configuration& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"validation", {}, user.error()};
    return keyed("validation", s_.Configurations->ValidateConfiguration(user->Id, body));
  }

  // Fills the configuration from the device and makes it the device's sync configuration; each
  // step runs only after the one before it succeeded.
  Outcome syncFromDevice(const std::string& id) const {
    auto config = s_.Configurations->Find(id);
    if (!config) return {"", {}, config.error()};
    auto device = db::FindDeviceById(config->DeviceId);
    if (!device) return {"", {}, device.error()};
    auto user = s_.Users->GetCurrent();
    if (!user) return {"", {}, user.error()};
    if (auto st = s_.Configurations->UpdateFromSyncConfig(static_cast<std::uint32_t>(device->ConnectedProductId),
                                                          config->DeviceId, user->Id, id, true);
        !st) {
      return {"", {}, st.error()};
    }
    if (auto st = db::SetConfigSyncConfig(*config); !st) return {"", {}, st.error()};
    return {"", {}, errorOf(s_.Configurations->DeployConfiguration(id, user->Id, 1, kClient, kNoProfile))};
  }

  // A new configuration from the device's current state. The three steps after the creation are
  // not reported; the answer is the stored record, read back.
  Outcome createFromSyncDevice(Configuration& body) const {
    auto user = s_.Users->GetCurrent();
    if (!user) return {"syncConfiguration", {}, user.error()};
    auto device = db::FindDeviceById(body.DeviceId);
    if (!device) return {"syncConfiguration", {}, device.error()};
    auto created = s_.Configurations->Create(creation(*user, body));
    std::string newId;
    if (created) {
      newId = created->Id;
      const std::int64_t pid = device->ConnectedProductId != 0 ? device->ConnectedProductId : device->ProductId;
      auto merged = s_.Configurations->UpdateFromSyncConfig(static_cast<std::uint32_t>(pid), created->DeviceId, user->Id,
                                                            newId, false);
      if (merged) {
        if (db::SetConfigSyncConfig(*created)) {
          (void)s_.Configurations->DeployConfiguration(newId, user->Id, 1, kClient, kNoProfile);
        }
      }
    }
    auto found = s_.Configurations->Find(newId);
    if (!found) return {"syncConfiguration", {}, found.error()};
    queueSync(*user, newId);
    return {"syncConfiguration", *found, {}};
  }

 private:
  Services s_;
};

}  // namespace

Services ProcessServices(std::shared_ptr<models::configuration::deviceModel> devices) {
  Services s;
  s.Users = models::user::Service();
  s.Configurations = models::configuration::Instance();
  s.Devices = std::move(devices);
  s.Handler = device::DeviceHandlerInstance();
  s.Sync = [] { return cloud::models::account::Synchronizer(); };
  s.AddOrUpdateDrevonConfigToActiveLoadout = [](std::int64_t deviceId, const std::string& configId) -> base::Result<bool> {
    auto profiles = utils::core_module_ipc::AddDrevonConfigToActiveLoadoutService();
    if (!profiles) return base::Fail("no profile service");
    return profiles->AddOrUpdateDrevonConfigToActiveLoadout(deviceId, configId);
  };
  return s;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto copies = std::make_shared<const LoadoutConfigsHandler>(
      LoadoutConfigsHandler{.ConfigurationService = services.Configurations, .UserService = services.Users});
  auto h = std::make_shared<const Handlers>(std::move(services));
  server.addRoute("/device/([0-9]+)/configurations", "GET",
                  comm::idHandler([h](std::int64_t deviceId) { return h->forDevice(deviceId); }));
  server.addRoute("/configuration", "POST",
                  comm::domainHandler<Configuration>([h](Configuration& body) { return h->create(body, true); }));
  server.addRoute("/configuration/noDeploy", "POST",
                  comm::domainHandler<Configuration>([h](Configuration& body) { return h->create(body, false); }));
  server.addRoute(web::UUIDRoute("/configuration/", "/save"), "PUT",
                  comm::updateHandler<Configuration>(
                      [h](const std::string& id, Configuration& body) { return h->save(id, body); }));
  server.addRoute(web::UUIDRoute("/configuration/"), "PUT",
                  comm::updateHandler<Configuration>(
                      [h](const std::string& id, Configuration& body) { return h->saveAndDeploy(id, body); }));
  server.addRoute(web::UUIDRoute("/configuration/", "/deploy"), "POST",
                  comm::stringidHandler([h](const std::string& id) { return h->deploy(id); }));
  server.addRoute(web::UUIDRoute("/configuration/", "/onboardSlot"), "POST",
                  comm::updateHandler<OnboardConfigWriteSlot>(
                      [h](const std::string& id, OnboardConfigWriteSlot& body) { return h->writeOnboardSlot(id, body); }));
  server.addRoute(web::UUIDRoute("/configuration/"), "DELETE",
                  comm::stringidHandler([h](const std::string& id) { return h->remove(id); }));
  server.addRoute("/device/([0-9]+)/readconfigurations", "POST",
                  comm::idHandler([h](std::int64_t deviceId) { return h->readOnboard(deviceId); }));
  server.addRoute(web::UUIDRoute("/configuration/"), "GET",
                  comm::stringidHandler([h](const std::string& id) { return h->get(id); }));
  server.addRoute("/configuration/liveDeploy", "POST",
                  comm::domainHandler<Configuration>([h](Configuration& body) { return h->liveDeploy(body); }));
  server.addRoute("/configuration/validate", "POST",
                  comm::domainHandler<Configuration>([h](Configuration& body) { return h->validate(body); }));
  server.addRoute(web::UUIDRoute("/configuration/", "/syncFromDevice"), "POST",
                  comm::stringidHandler([h](const std::string& id) { return h->syncFromDevice(id); }));
  server.addRoute("/configuration/createFromSyncDevice", "POST",
                  comm::domainHandler<Configuration>([h](Configuration& body) { return h->createFromSyncDevice(body); }));
  server.addRoute(web::UUIDRoute("/configuration/", "/forceDeploy"), "POST",
                  comm::stringidHandler([h](const std::string& id) { return h->forceDeploy(id); }));
  server.addRoute(web::UUIDRoute("/v1/loadouts/configs/", "/duplicate"), "POST",
                  comm::updateHandler<DuplicateConfigPayload>(
                      [copies](const std::string& id, DuplicateConfigPayload& body) -> Outcome {
                        auto copy = copies->duplicateConfigV1(id, body);
                        if (!copy) return {"configId", {}, copy.error()};
                        return {"configId", *copy, {}};
                      }));
}

}  // namespace core::frontend::configuration_handlers
