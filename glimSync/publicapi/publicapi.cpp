// The route table, the payload records' JSON keys and the answer forms.
#include "glimSync/publicapi/publicapi.h"

#include "glimSync/publicapi/wrappers.h"
#include "lib/base/log.h"

namespace glimSync::publicapi {

using base::JsonField;

base::JsonFields ConfigurationUpdatePayload::JsonDecl() {
  return {"ConfigurationUpdatePayload",
          {JsonField<&ConfigurationUpdatePayload::SelectionInfo>("selectionInfo"),
           JsonField<&ConfigurationUpdatePayload::ConfigurationUpdateData>("configurationUpdateData")}};
}

base::JsonFields ApplyPresetPayload::JsonDecl() {
  return {"ApplyPresetPayload",
          {JsonField<&ApplyPresetPayload::SelectionInfo>("selectionInfo"),
           JsonField<&ApplyPresetPayload::PresetUpdate>("presetUpdate")}};
}

base::JsonFields NewConfigurationPayload::JsonDecl() {
  return {"NewConfigurationPayload", {JsonField<&NewConfigurationPayload::Name>("name")}};
}

base::JsonFields SetIdleTimePayload::JsonDecl() {
  return {"SetIdleTimePayload", {JsonField<&SetIdleTimePayload::IdleTimeMs>("idleTimeMs")}};
}

base::JsonFields UpdateEnabledDevicesPayload::JsonDecl() {
  return {"UpdateEnabledDevicesPayload", {JsonField<&UpdateEnabledDevicesPayload::Devices>("Devices")}};
}

base::JsonFields MoveDevicePayload::JsonDecl() {
  return {"MoveDevicePayload",
          {JsonField<&MoveDevicePayload::Id>("id"), JsonField<&MoveDevicePayload::CanvasOffsetX>("canvasOffsetX"),
           JsonField<&MoveDevicePayload::CanvasOffsetY>("canvasOffsetY")}};
}

base::JsonFields SettingRequest::JsonDecl() {
  return {"SettingRequest", {JsonField<&SettingRequest::Key>("key"), JsonField<&SettingRequest::Value>("value")}};
}

base::JsonFields AnalyticsTrackRequest::JsonDecl() {
  return {"AnalyticsTrackRequest",
          {JsonField<&AnalyticsTrackRequest::Event>("Event"), JsonField<&AnalyticsTrackRequest::Properties>("Properties")}};
}

base::JsonFields configIdResponse::JsonDecl() {
  return {"configIdResponse", {JsonField<&configIdResponse::ConfigId>("configId")}};
}

namespace {

constexpr std::string_view kErrorPage = R"({"error": {"message": "Something bad happened"}})";

}  // namespace

std::string handleResponse(const base::JsonAny& result, const std::optional<base::Error>& err) {
  if (err) {
    base::LogWarn("Http endpoint error: %v", err->Text());
    // JsonQuote cannot fail: invalid UTF-8 is written as U+FFFD.
    return "{\"error\": " + base::JsonQuote(err->Text()) + "}";
  }
  if (!result.HasValue()) return "{}";
  if (!result.Encoded()) {
    base::LogWarn("Error encoding the http endpoint's result as JSON: %v", result.Encoded().error().Text());
    return std::string(kErrorPage);
  }
  return *result.Encoded();
}

void jsonResponse(web::ResponseWriter& w, int status, std::string_view body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}

std::unique_ptr<web::Router> PublicAPI::Routes() const {
  auto r = std::make_unique<web::Router>();
  r->RedirectToCleanPath(true);
  const std::vector<std::string> GET{"GET"}, PUT{"PUT"}, POST{"POST"}, DELETE{"DELETE"};
  namespace ct = glim::types::configuration_types;

  if (auto h = ConfigHandler) {
    // 1-9, one group; its order decides GET /configs/current (8) before /configs/{configId} (9).
    web::Router& configs = r->PathPrefix("/configs");
    configs
        .Handle("/{mode}", urlVarsAndDomainHandler<ConfigurationUpdatePayload>(
                               [h](const UrlVars& v, ConfigurationUpdatePayload& b) { return h->ApplyConfigUpdate(v, b); }))
        .Methods(PUT);
    configs.Handle("/current/{configId}", urlVarsHandler([h](const UrlVars& v) { return h->SetCurrentConfigById(v); }))
        .Methods(PUT);
    configs
        .Handle("/{configId}/metadata", urlVarsAndDomainHandler<ct::ConfigurationMetadataUpdateData>(
                                            [h](const UrlVars& v, ct::ConfigurationMetadataUpdateData& b) {
                                              return h->ApplyMetadataUpdate(v, b);
                                            }))
        .Methods(PUT);
    configs
        .Handle("/create", domainHandler<NewConfigurationPayload>([h](NewConfigurationPayload& b) { return h->CreateNewConfig(b); }))
        .Methods(POST);
    configs
        .Handle("/duplicate/{configId}", urlVarsAndDomainHandler<NewConfigurationPayload>(
                                             [h](const UrlVars& v, NewConfigurationPayload& b) { return h->DuplicateConfig(v, b); }))
        .Methods(POST);
    configs.Handle("/delete/{configId}", urlVarsHandler([h](const UrlVars& v) { return h->DeleteConfig(v); })).Methods(DELETE);
    configs.Handle("", noParamsHandler([h] { return h->GetActiveConfigs(); })).Methods(GET);
    configs.Handle("/current", noParamsHandler([h] { return h->GetCurrentConfig(); })).Methods(GET);
    configs.Handle("/{configId}", urlVarsHandler([h](const UrlVars& v) { return h->GetConfigById(v); })).Methods(GET);
    // 10
    r->Handle("/idle/time", domainHandler<SetIdleTimePayload>([h](SetIdleTimePayload& b) { return h->SetIdleTimeout(b); }))
        .Methods(PUT);
  }
  if (auto h = PresetHandler) {
    // 11-12
    r->Handle("/presets", noParamsHandler([h] { return h->GetAllPresets(); })).Methods(GET);
    r->Handle("/presets/{mode}/{id}", urlVarsAndDomainHandler<ApplyPresetPayload>(
                                          [h](const UrlVars& v, ApplyPresetPayload& b) { return h->ApplyPreset(v, b); }))
        .Methods(PUT);
  }
  if (auto h = DevicesHandler) {
    // 13-21
    r->Handle("/devices", noParamsHandler([h] { return h->GetAllDevices(); })).Methods(GET);
    r->Handle("/devices/connected", noParamsHandler([h] { return h->GetConnectedDevices(); })).Methods(GET);
    r->Handle("/devices/count", noParamsHandler([h] { return h->GetDevicesCount(); })).Methods(GET);
    r->Handle("/devices/connected/includeDisabled/count",
              noParamsHandler([h] { return h->GetConnectedAndDisabledDevicesCount(); }))
        .Methods(GET);
    r->Handle("/devices/firstTimeConnections/count", noParamsHandler([h] { return h->GetFirstTimeDevicesCount(); }))
        .Methods(GET);
    r->Handle("/devices/firstTimeConnections/clear", noParamsHandler([h] { return h->ClearFirstTimeDevicesStatus(); }))
        .Methods(POST);
    r->Handle("/devices/move", domainHandler<MoveDevicePayload>([h](MoveDevicePayload& b) { return h->MoveDevice(b); }))
        .Methods(POST);
    r->Handle("/devices/enabled", noParamsHandler([h] { return h->GetEnabledAndDisabledDevices(); })).Methods(GET);
    r->Handle("/devices/enabled", domainHandler<UpdateEnabledDevicesPayload>([h](UpdateEnabledDevicesPayload& b) {
                return h->UpdateEnabledAndDisabledDevices(b);
              }))
        .Methods(POST);
  }
  if (auto h = SettingsHandler) {
    // 22-23
    r->Handle("/settings", noParamsHandler([h] { return h->GetAll(); })).Methods(GET);
    r->Handle("/settings", domainHandler<SettingRequest>([h](SettingRequest& b) { return h->Set(b); })).Methods(PUT);
  }
  if (EventRegistrationHandler && EventRegistrationHandler->Distributor) {
    // 24
    r->Handle("/sock", EventRegistrationHandler->HandlerFunc(std::string(::event_distribution::FrontendGroup))).Methods(GET);
  }
  if (auto h = AnalyticsHandler) {
    // 25
    r->Handle("/analytics/track",
              domainHandler<AnalyticsTrackRequest>([h](AnalyticsTrackRequest& b) { return h->HandleAnalyticsTrack(b); }))
        .Methods(POST);
  }
  if (auto h = LoadoutPresetsHandler) {
    // 26-28
    r->Handle("/loadouts/presets", noParamsHandler([h] { return h->GetAllLoadoutPresetsV1(); })).Methods(GET);
    r->Handle("/loadouts/presets/{presetId}/create",
              urlVarsHandler([h](const UrlVars& v) { return h->CreateConfigFromLoadoutPresetV1(v); }))
        .Methods(POST);
    r->Handle("/loadouts/presets/{presetId}/createAndDeploy",
              urlVarsHandler([h](const UrlVars& v) { return h->CreateAndApplyConfigFromLoadoutPresetV1(v); }))
        .Methods(PUT);
  }
  if (auto h = MultimediaDevicesHandler) {
    // 29
    r->Handle("/multimediaDevices", noParamsHandler([h] { return h->GetMultimediaDevices(); })).Methods(GET);
  }
  return r;
}

}  // namespace glimSync::publicapi
