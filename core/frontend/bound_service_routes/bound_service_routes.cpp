/*
 * Binds URL patterns to records of callbacks and builds those records over the core's services.
 * RegisterRoutes moves the Services into one shared const block, which the route handlers keep
 * alive through their captures. A request passes through a comm adapter that hands over an id, a
 * body or nothing, then through a record's callback, and comes back as a key with a value or as an
 * error. Saving sub-app actions differs from the other rows in choosing its own status code.
 */
#include "core/frontend/bound_service_routes/bound_service_routes.h"

#include <memory>
#include <utility>

#include "core/frontend/communication/wrappers.h"
#include "core/models/device_game_eq_preset/device_game_eq_preset.h"
#include "core/models/sub_app_actions_v2/sub_app_actions_v2.h"

namespace core::frontend::bound_service_routes {

namespace {

namespace comm = communication;
using comm::errorOf;

// The outer "oemInfo" key of the reply comes from the Outcome and "isMsi" from JsonDecl, so a
// false flag reads {"oemInfo": {"isMsi":false}}.
struct oemInfo {
  bool IsMsi = false;
  static base::JsonFields JsonDecl() { return {"oemInfo", {base::JsonField<&oemInfo::IsMsi>("isMsi")}}; }
};

// The name is checked before the actions, so a body with neither is answered with the name error.
// The body is taken by mutable reference because its actions are moved into the call and must not
// be read afterwards.
comm::StatusOutcome saveSubAppActions(const SubAppActionsHandler& h, ::sub_app_actions_v2::SubAppActionV2API& body) {
  if (body.SubAppName.empty()) return {"", {}, 422, ErrSubAppNameEmpty()};
  if (body.Actions.empty()) return {"", {}, 422, ErrSubAppActionsEmpty()};
  auto st = h.SaveSubAppActionsV2(body.SubAppName, std::move(body.Actions));
  if (st) return {};
  // The status depends on which error is matched, but the error itself is passed on whole, so a
  // wrapped refusal keeps its prefix in the reply.
  const bool refused = st.error().Is(ErrSubAppNameEmpty()) || st.error().Is(ErrSubAppActionsEmpty());
  return {"", {}, refused ? 422 : 500, st.error()};
}

void registerSubAppActions(web::Server& server, std::shared_ptr<const SubAppActionsHandler> h) {
  server.addRoute("/v2/subAppActions", "POST",
                  comm::domainHandlerSpecificStatusCode<::sub_app_actions_v2::SubAppActionV2API>(
                      [h](::sub_app_actions_v2::SubAppActionV2API& body) { return saveSubAppActions(*h, body); }));
  // The digits in the pattern are the device id handed to the lambda; a path such as
  // /x/bindableActions does not match and never gets here.
  server.addRoute("/v2/subAppActions/([0-9]+)/bindableActions", "GET", comm::idHandler([h](std::int64_t id) {
                    return comm::Outcome{"bindableActions", h->GetBindableActions(id), {}};
                  }));
}

void registerEqPresets(web::Server& server, std::shared_ptr<const DeviceGameEqPresetHandler> h) {
  server.addRoute("/parametricEQ/deviceGameEQPreset", "GET", comm::noParamsHandler([h] {
                    return comm::Outcome{"gameEqPresets", h->GetAllGameEQPresets(), {}};
                  }));
  // A read, on POST: the client has always asked for the list this way.
  server.addRoute("/parametricEQ/([0-9]+)/deviceCustomEQPreset", "POST", comm::idHandler([h](std::int64_t id) {
                    return comm::Outcome{"customEqPresetKey", h->GetAllCustomEQPresets(id), {}};
                  }));
  server.addRoute("/parametricEQ/addOrEditCustomEQPreset", "POST",
                  comm::domainHandler<domains::FrontendPEqData>([h](domains::FrontendPEqData& body) {
                    // errorOf carries the Status into the error slot. With no key and no value,
                    // success is answered {}; a failure still has status 200, with a general
                    // message in place of the error's own text.
                    return comm::Outcome{"", {}, errorOf(h->UpsertCustomPEQToUnsaved(body))};
                  }));
  server.addRoute("/parametricEQ/([0-9]+)/saveAllCustomPEQ", "POST", comm::idHandler([h](std::int64_t id) {
                    return comm::Outcome{"", {}, errorOf(h->SaveUnsavedEQData(id))};
                  }));
  server.addRoute("/parametricEQ/([0-9]+)/revertCustomPEQ", "POST", comm::idHandler([h](std::int64_t id) {
                    return comm::Outcome{"", {}, errorOf(h->RevertUnsavedData(id))};
                  }));
  // Preset ids are UUID strings, not numbers, so this row needs its own pattern and the string
  // adapter.
  server.addRoute(web::UUIDRoute("/parametricEQ/", "/removeCustomEQPreset"), "POST",
                  comm::stringidHandler([h](const std::string& id) {
                    return comm::Outcome{"", {}, errorOf(h->RemoveCustomEQPreset(id))};
                  }));
  // The id travels in the body here, so the UUID pattern does not apply to it: an id such as "p1"
  // reaches the handler.
  server.addRoute("/parametricEQ/renameCustomEQPreset", "POST",
                  comm::domainHandler<domains::RenamingEqPreset>([h](domains::RenamingEqPreset& body) {
                    return comm::Outcome{"", {}, errorOf(h->RenameCustomEQPreset(body.Id, body.DisplayName, body.AliasName))};
                  }));
}

void registerWireless(web::Server& server, std::shared_ptr<const WirelessDevConnectionHandler> h) {
  server.addRoute("/v1/wirelessDeviceConnectionStatus", "GET", comm::noParamsHandler([h] {
                    return comm::Outcome{"devices", h->GetWirelessConnectionStatuses(), {}};
                  }));
  server.addRoute("/v1/refreshWirelessDeviceConnectionStatus", "POST", comm::noParamsHandler([h] {
                    // The callback returns nothing, so the reply is the empty outcome once it has
                    // returned.
                    h->WirelessDeviceRefreshAndBroadcast();
                    return comm::Outcome{};
                  }));
}

}  // namespace

// The static gives one error object for the whole process, and saveSubAppActions matches against
// that object. A second error built from the same text is not a match and would be answered 500.
const base::Error& ErrSubAppNameEmpty() {
  static const base::Error e = base::Error::New("Sub App Name cannot be empty");
  return e;
}

const base::Error& ErrSubAppActionsEmpty() {
  static const base::Error e = base::Error::New("Sub App Actions cannot be empty");
  return e;
}

// Each lambda holds its own copy of the shared_ptr, so the record keeps the service alive. The
// pointer must not be null: it is dereferenced when a callback runs, not here.
SubAppActionsHandler SubAppActionsOver(std::shared_ptr<models::sub_app_actions_v2::subAppActionsV2Service> service) {
  return {.SaveSubAppActionsV2 = [service](const std::string& name,
                                           std::vector<SAActionV2> actions) {
            return service->SaveSubAppActionsV2(name, std::move(actions));
          },
          .GetBindableActions = [service](std::int64_t deviceId) { return service->GetBindableActions(deviceId); }};
}

DeviceGameEqPresetHandler EqPresetsOver(std::shared_ptr<models::device_game_eq_preset::DeviceGameEqpresetService> service) {
  return {.GetAllGameEQPresets = [service] { return service->GetAllGameEQPresets(); },
          .GetAllCustomEQPresets = [service](std::int64_t id) { return service->GetAllCustomEQPresets(id); },
          .UpsertCustomPEQToUnsaved = [service](const domains::FrontendPEqData& d) {
            return service->UpsertCustomPEQToUnsaved(d);
          },
          .SaveUnsavedEQData = [service](std::int64_t id) { return service->SaveUnsavedEQData(id); },
          .RevertUnsavedData = [service](std::int64_t id) { return service->RevertUnsavedData(id); },
          .RemoveCustomEQPreset = [service](std::string_view id) { return service->RemoveCustomEQPreset(id); },
          .RenameCustomEQPreset = [service](std::string_view id, std::string_view name, std::string_view alias) {
            return service->RenameCustomEQPreset(id, name, alias);
          }};
}

WirelessDevConnectionHandler WirelessOver(std::shared_ptr<wireless_device_connection::wirelessDevConnStatusService> service) {
  return {.GetWirelessConnectionStatuses = [service] { return service->GetWirelessConnectionStatuses(); },
          .WirelessDeviceRefreshAndBroadcast = [service] { service->WirelessDeviceRefreshAndBroadcast(); }};
}

// Callbacks may be left empty as long as their rows are not requested; calling an empty
// std::function throws std::bad_function_call.
void RegisterRoutes(web::Server& server, Services services) {
  auto s = std::make_shared<const Services>(std::move(services));
  server.addRoute("/v1/mmDevicesMetadata", "GET", comm::noParamsHandler([s] {
                    return comm::Outcome{"devices", s->getDeviceFeaturesForAllDevices(), {}};
                  }));
  server.addRoute("/oemInfo", "GET", comm::noParamsHandler([s] {
                    return comm::Outcome{"oemInfo", oemInfo{s->isMSISupportedCHID()}, {}};
                  }));
  // The aliasing constructor points at a member but shares ownership of the whole block, so these
  // handlers stay valid after this function returns.
  registerSubAppActions(server, std::shared_ptr<const SubAppActionsHandler>(s, &s->subAppActions));
  registerEqPresets(server, std::shared_ptr<const DeviceGameEqPresetHandler>(s, &s->eqPresets));
  registerWireless(server, std::shared_ptr<const WirelessDevConnectionHandler>(s, &s->wireless));
}

}  // namespace core::frontend::bound_service_routes
