// The lighting API: its request payloads, the handler records as the route table sees them,
// `PublicAPI` and its route table (`Routes`).
//
// Every handler operation returns a HandlerResult: a result value (none: the answer is `{}`),
// the HTTP status, and an error that wins over the result (wrappers.h writes the answer). The
// handler records are interfaces implemented by the configuration, device, preset, settings,
// analytics, loadout-preset and multimedia handler packages; `Routes` registers the rows of the
// records that are present, in the table's order, so an absent record's paths answer 404.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "glimSync/publicapi/event_distribution/event_distribution.h"
#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/json_any.h"
#include "lib/web/router.h"
#include "shared/glim/types/configuration_types/configuration_types.h"
#include "shared/glim/types/device_service_types/device_service_types.h"

namespace glimSync::publicapi {

// Path variables of the matched route: name to its percent-decoded segment.
using UrlVars = std::map<std::string, std::string>;

struct HandlerResult {
  base::JsonAny result;
  int status = 200;
  std::optional<base::Error> err;
};

struct ConfigurationUpdatePayload {
  glim::types::configuration_types::SelectionInfo SelectionInfo;
  glim::types::configuration_types::ConfigurationUpdateData ConfigurationUpdateData;
  static base::JsonFields JsonDecl();
};

struct ApplyPresetPayload {
  glim::types::configuration_types::SelectionInfo SelectionInfo;
  glim::types::configuration_types::PresetUpdateData PresetUpdate;
  static base::JsonFields JsonDecl();
};

struct NewConfigurationPayload {
  std::string Name;
  static base::JsonFields JsonDecl();
};

struct SetIdleTimePayload {
  int64_t IdleTimeMs = 0;
  static base::JsonFields JsonDecl();
};

struct UpdateEnabledDevicesPayload {
  std::vector<glim::types::device_service_types::CacheGlimSyncDeviceEnabledStatus> Devices;
  static base::JsonFields JsonDecl();
};

struct MoveDevicePayload {
  int64_t Id = 0;
  int64_t CanvasOffsetX = 0;
  int64_t CanvasOffsetY = 0;
  static base::JsonFields JsonDecl();
};

struct SettingRequest {
  std::string Key;
  nlohmann::json Value;  // any JSON value; null when absent
  static base::JsonFields JsonDecl();
};

struct AnalyticsTrackRequest {
  std::string Event;
  std::map<std::string, nlohmann::json> Properties;
  static base::JsonFields JsonDecl();
};

struct configIdResponse {
  std::string ConfigId;
  static base::JsonFields JsonDecl();
};

// Routes 1-10: `/configs` and `/idle/time`.
class ConfigHandler {
 public:
  virtual ~ConfigHandler() = default;
  virtual HandlerResult ApplyConfigUpdate(const UrlVars& vars, ConfigurationUpdatePayload& body) = 0;
  virtual HandlerResult SetCurrentConfigById(const UrlVars& vars) = 0;
  virtual HandlerResult ApplyMetadataUpdate(const UrlVars& vars,
                                            glim::types::configuration_types::ConfigurationMetadataUpdateData& body) = 0;
  virtual HandlerResult CreateNewConfig(NewConfigurationPayload& body) = 0;
  virtual HandlerResult DuplicateConfig(const UrlVars& vars, NewConfigurationPayload& body) = 0;
  virtual HandlerResult DeleteConfig(const UrlVars& vars) = 0;
  virtual HandlerResult GetActiveConfigs() = 0;
  virtual HandlerResult GetCurrentConfig() = 0;
  virtual HandlerResult GetConfigById(const UrlVars& vars) = 0;
  virtual HandlerResult SetIdleTimeout(SetIdleTimePayload& body) = 0;
};

// Routes 13-21: `/devices`.
class DevicesHandler {
 public:
  virtual ~DevicesHandler() = default;
  virtual HandlerResult GetAllDevices() = 0;
  virtual HandlerResult GetConnectedDevices() = 0;
  virtual HandlerResult GetDevicesCount() = 0;
  virtual HandlerResult GetConnectedAndDisabledDevicesCount() = 0;
  virtual HandlerResult GetFirstTimeDevicesCount() = 0;
  virtual HandlerResult ClearFirstTimeDevicesStatus() = 0;
  virtual HandlerResult MoveDevice(MoveDevicePayload& body) = 0;
  virtual HandlerResult GetEnabledAndDisabledDevices() = 0;
  virtual HandlerResult UpdateEnabledAndDisabledDevices(UpdateEnabledDevicesPayload& body) = 0;
};

// Route 24: `/sock`, the push socket of the desktop client.
struct EventRegistrationHandler {
  std::shared_ptr<event_distribution::EventDistributor> Distributor;
  web::Handler HandlerFunc(std::string group) const { return Distributor->HandlerFunc(std::move(group)); }
};

// Routes 11-12: `/presets`.
class PresetHandler {
 public:
  virtual ~PresetHandler() = default;
  virtual HandlerResult GetAllPresets() = 0;
  virtual HandlerResult ApplyPreset(const UrlVars& vars, ApplyPresetPayload& body) = 0;
};

// Routes 22-23: `/settings`.
class SettingsHandler {
 public:
  virtual ~SettingsHandler() = default;
  virtual HandlerResult GetAll() = 0;
  virtual HandlerResult Set(SettingRequest& body) = 0;
};

// Route 25: `/analytics/track`.
class AnalyticsHandler {
 public:
  virtual ~AnalyticsHandler() = default;
  virtual HandlerResult HandleAnalyticsTrack(AnalyticsTrackRequest& body) = 0;
};

// Routes 26-28: `/loadouts/presets`.
class LoadoutPresetsHandler {
 public:
  virtual ~LoadoutPresetsHandler() = default;
  virtual HandlerResult GetAllLoadoutPresetsV1() = 0;
  virtual HandlerResult CreateConfigFromLoadoutPresetV1(const UrlVars& vars) = 0;
  virtual HandlerResult CreateAndApplyConfigFromLoadoutPresetV1(const UrlVars& vars) = 0;
};

// Route 29: `/multimediaDevices`.
class MultimediaDevicesHandler {
 public:
  virtual ~MultimediaDevicesHandler() = default;
  virtual HandlerResult GetMultimediaDevices() = 0;
};

struct PublicAPI {
  std::shared_ptr<publicapi::ConfigHandler> ConfigHandler;
  std::shared_ptr<publicapi::DevicesHandler> DevicesHandler;
  std::optional<publicapi::EventRegistrationHandler> EventRegistrationHandler;
  std::shared_ptr<publicapi::PresetHandler> PresetHandler;
  std::shared_ptr<publicapi::SettingsHandler> SettingsHandler;
  std::shared_ptr<publicapi::AnalyticsHandler> AnalyticsHandler;
  std::shared_ptr<publicapi::LoadoutPresetsHandler> LoadoutPresetsHandler;
  std::shared_ptr<publicapi::MultimediaDevicesHandler> MultimediaDevicesHandler;

  // The router of the present records' routes; it holds the records and outlives nothing.
  std::unique_ptr<web::Router> Routes() const;
};

}  // namespace glimSync::publicapi
