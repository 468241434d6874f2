// The global and profile device-settings routes; ProcessServices binds them to the core's
// global device settings and profile generic-settings services.
#include "core/frontend/device_settings_routes/device_settings_routes.h"

#include <memory>
#include <utility>

#include "core/frontend/communication/wrappers.h"
#include "core/loadout_generic_device_settings/loadout_generic_device_settings.h"
#include "core/models/device/device.h"
#include "core/models/global_device_settings/global_device_settings.h"
#include "lib/base/format.h"

namespace core::frontend::device_settings_routes {

namespace {

namespace comm = communication;
namespace profiles = loadout_generic_device_settings;

struct setGenericDeviceSettingsPayload {
  std::string Device;
  PropertyMap Settings;
  static base::JsonFields JsonDecl() {
    using T = setGenericDeviceSettingsPayload;
    return {"setGenericDeviceSettingsPayload",
            {base::JsonField<&T::Device>("device"), base::JsonField<&T::Settings>("settings")}};
  }
};

struct getLoadoutGenericDeviceSettingsReturnPayloadV2 {
  std::string Device;
  std::string LoadoutId;
  std::string ConfigId;
  PropertyMap Settings;
  PropertyMap Statuses;
  static base::JsonFields JsonDecl() {
    using T = getLoadoutGenericDeviceSettingsReturnPayloadV2;
    return {"getLoadoutGenericDeviceSettingsReturnPayloadV2",
            {base::JsonField<&T::Device>("device"), base::JsonField<&T::LoadoutId>("loadoutId"),
             base::JsonField<&T::ConfigId>("configId"), base::JsonField<&T::Settings>("settings"),
             base::JsonField<&T::Statuses>("statuses")}};
  }
};

constexpr char kSettingsKey[] = "global_device_settings";

comm::Outcome failed(const base::Error& e) { return {"", {}, e}; }

// The current user's record of the device, or the error of whichever read failed.
base::Result<domains::Device> userDeviceFor(const Services& s, std::int64_t id) {
  auto user = s.currentUser();
  if (!user) return base::Fail(user.error());
  return s.userDevice(user->Id, id);
}

// The posted document, taken for the service and echoed as posted.
comm::Outcome withPostedSettings(const Services& s, std::int64_t id, const std::string& body,
                                 const std::function<base::Status(const domains::Device&, const nlohmann::json&)>& call) {
  auto device = userDeviceFor(s, id);
  if (!device) return failed(device.error());
  base::JsonRaw raw;
  if (auto st = base::JsonUnmarshal(body, raw); !st) return failed(st.error());
  // Parsed by nlohmann itself so that integers stay integers on their way to the device.
  nlohmann::json settings = nlohmann::json::parse(raw.text, nullptr, false);
  if (settings.is_discarded()) return failed(base::Error::New("invalid global device settings JSON"));
  comm::Outcome o{kSettingsKey, base::JsonAny::FromEncoded(raw.text), {}};
  if (auto st = call(*device, settings); !st) o.err = st.error();
  return o;
}

std::string firstValue(const base::url::Values& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

}  // namespace

int statusCodeForError(const base::Error& err) {
  for (const base::Error* e : {&profiles::ErrCouldNotFindLoadout(), &profiles::ErrCouldNotFindActiveLoadout(),
                               &profiles::ErrCouldNotFindDevice(), &profiles::ErrCouldNotFindDeviceConfigInLoadout()}) {
    if (err.Is(*e)) return 404;
  }
  for (const base::Error* e : {&profiles::ErrSettingsNotWritable(), &profiles::ErrGlobalSettingsNotAnObject(),
                               &profiles::ErrDataConversionFailed()}) {
    if (err.Is(*e)) return 422;
  }
  return 500;
}

void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/device/([0-9]+)/globalDeviceSettings", "GET", comm::idHandler([s](std::int64_t id) {
                    auto device = userDeviceFor(*s, id);
                    if (!device) return failed(device.error());
                    auto settings = s->getSettings(*device);
                    if (!settings) return comm::Outcome{kSettingsKey, {}, settings.error()};
                    // No stored document is the JSON null.
                    return comm::Outcome{kSettingsKey, settings->value_or(nlohmann::json()), {}};
                  }));
  server.addRoute("/device/([0-9]+)/globalDeviceSettings", "POST",
                  comm::idRawMessageHandler([s](std::int64_t id, const std::string& body) {
                    return withPostedSettings(*s, id, body, s->updateSettings);
                  }));
  server.addRoute("/device/([0-9]+)/globalDeviceSettings/liveDeploy", "POST",
                  comm::idRawMessageHandler([s](std::int64_t id, const std::string& body) {
                    return withPostedSettings(*s, id, body, s->liveDeploy);
                  }));
  server.addRoute("/device/([0-9]+)/globalDeviceSettings/liveDeploy", "DELETE", comm::idHandler([s](std::int64_t id) {
                    auto device = userDeviceFor(*s, id);
                    if (!device) return failed(device.error());
                    comm::Outcome o;
                    if (auto st = s->redeployFromDB(*device); !st) o.err = st.error();
                    return o;
                  }));
  server.addRoute("/v2/device/config/loadout", "GET", comm::queryParamsHandler([s](const base::url::Values& query) {
                    std::string loadoutId = firstValue(query, "loadoutId");
                    std::string device = firstValue(query, "device");
                    auto found = s->getGenericSettingsForLoadoutDevice(loadoutId, device);
                    if (!found) return comm::StatusOutcome{"", {}, statusCodeForError(found.error()), found.error()};
                    getLoadoutGenericDeviceSettingsReturnPayloadV2 payload{device, loadoutId, found->ConfigID,
                                                                           found->Settings, found->Status};
                    return comm::StatusOutcome{"loadoutConfiguration", payload, 200, {}};
                  }));
  server.addRoute("/v1/device/settings", "POST",
                  comm::domainHandlerSpecificStatusCode<setGenericDeviceSettingsPayload>(
                      [s](setGenericDeviceSettingsPayload& body) {
                        if (auto st = s->setGenericDeviceSettingsForActiveLoadout(body.Device, body.Settings); !st) {
                          return comm::StatusOutcome{"", {}, statusCodeForError(st.error()),
                                                     base::Errorf("Error updating settings: %w", st.error())};
                        }
                        return comm::StatusOutcome{"/v1/device/settings", {}, 200, {}};
                      }));
}

Services ProcessServices(std::shared_ptr<models::device::DeviceModel> devices,
                         std::shared_ptr<models::global_device_settings::globalDeviceSettingsService> global,
                         std::shared_ptr<loadout_generic_device_settings::service> profilesService) {
  Services s;
  s.currentUser = [] { return models::user::Service()->GetCurrent(); };
  s.userDevice = [devices](std::int64_t user, std::int64_t id) { return devices->UserDevice(user, id); };
  s.getSettings = [global](const domains::Device& d) { return global->GetSettings(d); };
  s.updateSettings = [global](const domains::Device& d, const nlohmann::json& j) { return global->UpdateSettings(d, j); };
  s.liveDeploy = [global](const domains::Device& d, const nlohmann::json& j) { return global->LiveDeploy(d, j); };
  s.redeployFromDB = [global](const domains::Device& d) { return global->RedeployFromDB(d); };
  s.getGenericSettingsForLoadoutDevice = [profilesService](const std::string& loadoutId,
                                                           const std::string& device) -> base::Result<LoadoutDeviceSettings> {
    auto found = profilesService->GetGenericSettingsForLoadoutDevice(loadoutId, device);
    if (!found) return base::Fail(found.error());
    return LoadoutDeviceSettings{found->ConfigID, found->Settings, found->Status};
  };
  s.setGenericDeviceSettingsForActiveLoadout = [profilesService](const std::string& device, const PropertyMap& settings) {
    return profilesService->SetGenericDeviceSettingsForActiveLoadout(device, settings);
  };
  return s;
}

}  // namespace core::frontend::device_settings_routes
