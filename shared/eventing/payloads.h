// Payload records of the events the lighting service receives on its event sockets. Keys are
// the wire's own, capitals and underscores included ("device_id", "Devices", "IsConnected").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"
#include "shared/generic_device_settings/values.h"
#include "shared/loadouts/loadouts.h"

namespace eventing {

// EVENT_APP_SETTING_CHANGED: one setting of the hub changed.
struct EventAppSettingChangedData {
  std::string Key;
  nlohmann::json Value;
  static base::JsonFields JsonDecl() {
    return {"EventAppSettingChangedData",
            {base::JsonField<&EventAppSettingChangedData::Key>("key"), base::JsonField<&EventAppSettingChangedData::Value>("value")}};
  }
};

// EVENT_GLIMSYNC_TRIGGER: one lighting-sync input signal.
struct EventGlimSyncTriggerData {
  uint8_t Type = 0;
  uint16_t Code = 0;
  static base::JsonFields JsonDecl() {
    return {"EventGlimSyncTriggerData",
            {base::JsonField<&EventGlimSyncTriggerData::Type>("type"), base::JsonField<&EventGlimSyncTriggerData::Code>("code")}};
  }
};

// EVENT_WIRELESS_DEVICE_CONNECTION_STATUS.
struct WirelessDevConnStatusData {
  int64_t DeviceId = 0;
  int64_t ProductId = 0;
  std::string DeviceName;
  // No list (null on the wire) differs from an empty one.
  std::optional<std::vector<std::string>> MMDevices = std::vector<std::string>{};
  bool IsConnected = false;
  static base::JsonFields JsonDecl() {
    using T = WirelessDevConnStatusData;
    return {"WirelessDevConnStatusData",
            {base::JsonField<&T::DeviceId>("device_id"), base::JsonField<&T::ProductId>("product_id"),
             base::JsonField<&T::DeviceName>("deviceName"), base::JsonField<&T::MMDevices>("Devices"),
             base::JsonField<&T::IsConnected>("IsConnected")}};
  }
};
// {DeviceId:3 ProductId:5 DeviceName:x MMDevices:[] IsConnected:true} for %+v.
void FormatValue(base::FormatState& st, const WirelessDevConnStatusData& d);

// EVENT_SUB_APP_READY and EVENT_DREVON_SUB_APP_READY.
struct SubAppReadyData {
  std::string SubAppName;
  nlohmann::json Metadata;
  static base::JsonFields JsonDecl() { return {"SubAppReadyData", {base::JsonField<&SubAppReadyData::SubAppName>("subAppName"), base::JsonField<&SubAppReadyData::Metadata>("metadata")}}; }
};

// EVENT_SUB_APP_STARTING and EVENT_DREVON_SUB_APP_STARTING.
struct SubAppStartingData {
  std::string SubAppName;
  static base::JsonFields JsonDecl() { return {"SubAppStartingData", {base::JsonField<&SubAppStartingData::SubAppName>("subAppName")}}; }
};

// EVENT_SUB_APP_SHUTDOWN and EVENT_DREVON_SUB_APP_SHUTDOWN.
struct SubAppShutdownData {
  std::string SubAppName;
  static base::JsonFields JsonDecl() { return {"SubAppShutdownData", {base::JsonField<&SubAppShutdownData::SubAppName>("subAppName")}}; }
};

// EVENT_SUB_APP_CREATED.
struct SubAppCreatedData {
  std::string SubAppName;
  static base::JsonFields JsonDecl() { return {"SubAppCreatedData", {base::JsonField<&SubAppCreatedData::SubAppName>("subAppName")}}; }
};

// EVENT_SUB_APP_DISABLE.
struct DisableSubAppData {
  std::string SubAppName;
  static base::JsonFields JsonDecl() { return {"DisableSubAppData", {base::JsonField<&DisableSubAppData::SubAppName>("subAppName")}}; }
};

// EVENT_SUB_APP_ACTIONS_DATA_CHANGED.
struct SubAppActionData {
  std::string SubAppName;
  std::string ActionName;
  std::string Id;
  nlohmann::json Value;
  static base::JsonFields JsonDecl() { return {"SubAppActionData", {base::JsonField<&SubAppActionData::SubAppName>("subAppName"), base::JsonField<&SubAppActionData::ActionName>("actionName"), base::JsonField<&SubAppActionData::Id>("id"), base::JsonField<&SubAppActionData::Value>("value")}}; }
};

// EVENT_START_CLIENT.
struct StartClientData {
  std::vector<std::string> ClientArguments;
  static base::JsonFields JsonDecl() { return {"StartClientData", {base::JsonField<&StartClientData::ClientArguments>("clientArguments")}}; }
};

// EVENT_KVE_COMMAND_BINDING; the key is the field's name.
struct EventKveCommandBindingData {
  int64_t CommandId = 0;
  static base::JsonFields JsonDecl() { return {"EventKveCommandBindingData", {base::JsonField<&EventKveCommandBindingData::CommandId>("CommandId")}}; }
};

// EVENT_KEYBOARD_SHORTCUT; the key is the field's name.
struct EventKeyboardShortcutData {
  int64_t ShortcutId = 0;
  static base::JsonFields JsonDecl() { return {"EventKeyboardShortcutData", {base::JsonField<&EventKeyboardShortcutData::ShortcutId>("ShortcutId")}}; }
};

// EVENT_GAME_AUTOCLIP_DISPATCHED.
struct AutoclipData {
  std::string Game;
  std::string Key;
  static base::JsonFields JsonDecl() { return {"AutoclipData", {base::JsonField<&AutoclipData::Game>("game"), base::JsonField<&AutoclipData::Key>("key")}}; }
};

// EVENT_GAME_EVENT_DISPATCHED.
struct VyrelEvent {
  std::string Game;
  std::string Event;
  nlohmann::json Data;
  nlohmann::json DispatchId;
  std::string SystemTimestamp;
  static base::JsonFields JsonDecl() { return {"VyrelEvent", {base::JsonField<&VyrelEvent::Game>("game"), base::JsonField<&VyrelEvent::Event>("event"), base::JsonField<&VyrelEvent::Data>("data"), base::JsonField<&VyrelEvent::DispatchId>("dispatch_id"), base::JsonField<&VyrelEvent::SystemTimestamp>("system_timestamp")}}; }
};

// EVENT_LOADOUT_MODIFIED.
struct LoadoutModifiedV1 {
  int64_t Version = 0;
  std::vector<std::string> LoadoutIDs;
  static base::JsonFields JsonDecl() { return {"LoadoutModifiedV1", {base::JsonField<&LoadoutModifiedV1::Version>("version"), base::JsonField<&LoadoutModifiedV1::LoadoutIDs>("loadout_ids")}}; }
};

// EVENT_LOADOUTS_REMOVE_AUTO_CREATED_CONFIGS.
struct LoadoutAutoCreatedConfigRemovalV1 {
  int64_t Version = 0;
  std::vector<std::string> ConfigIds;
  static base::JsonFields JsonDecl() { return {"LoadoutAutoCreatedConfigRemovalV1", {base::JsonField<&LoadoutAutoCreatedConfigRemovalV1::Version>("version"), base::JsonField<&LoadoutAutoCreatedConfigRemovalV1::ConfigIds>("configIds")}}; }
};

// EVENT_AUDIO_CONFLICT_STATUS_CHANGE.
struct AudioConflictStatusChangeV1 {
  int64_t Version = 0;
  bool ShouldAutoFlatten = false;
  static base::JsonFields JsonDecl() { return {"AudioConflictStatusChangeV1", {base::JsonField<&AudioConflictStatusChangeV1::Version>("version"), base::JsonField<&AudioConflictStatusChangeV1::ShouldAutoFlatten>("shouldAutoFlatten")}}; }
};

// EVENT_DEVICE_CHATMIX; the core sends ChangeType "absolute".
struct ChatMixData {
  std::vector<std::string> Devices;
  std::string ChangeType;
  int64_t AbsoluteGameAttenuation = 0;
  int64_t AbsoluteChatAttenuation = 0;
  int64_t RelativeChange = 0;
  static base::JsonFields JsonDecl() { return {"ChatMixData", {base::JsonField<&ChatMixData::Devices>("devices"), base::JsonField<&ChatMixData::ChangeType>("changeType"), base::JsonField<&ChatMixData::AbsoluteGameAttenuation>("absoluteGameAttenuation"), base::JsonField<&ChatMixData::AbsoluteChatAttenuation>("absoluteChatAttenuation"), base::JsonField<&ChatMixData::RelativeChange>("relativeChange")}}; }
};

// EVENT_LINKED_ACCOUNT_UPLOAD_STATUS.
struct LinkedAccountUploadStatus {
  int64_t Version = 0;
  std::string Id;
  int64_t Step = 0;
  int64_t StepProgress = 0;
  bool StepProgressIndeterminate = false;
  static base::JsonFields JsonDecl() { return {"LinkedAccountUploadStatus", {base::JsonField<&LinkedAccountUploadStatus::Version>("version"), base::JsonField<&LinkedAccountUploadStatus::Id>("id"), base::JsonField<&LinkedAccountUploadStatus::Step>("step"), base::JsonField<&LinkedAccountUploadStatus::StepProgress>("stepProgress"), base::JsonField<&LinkedAccountUploadStatus::StepProgressIndeterminate>("stepProgressIndeterminate")}}; }
};

// EVENT_USER_LOGGED_IN and EVENT_USER_TOKEN_REFRESHED; CreatedAt is RFC 3339 text.
struct EventUserSessionData {
  int64_t UserId = 0;
  std::string Name;
  std::string Username;
  std::string Discriminator;
  bool IsUsernameChanged = false;
  std::string AvatarSmallURL;
  std::string Email;
  bool LoggedIn = false;
  std::string CreatedAt;
  bool LoginSkipped = false;
  std::vector<std::string> ApplicationAccess;
  std::string UUID;
  static base::JsonFields JsonDecl() { return {"EventUserSessionData", {base::JsonField<&EventUserSessionData::UserId>("userId"), base::JsonField<&EventUserSessionData::Name>("name"), base::JsonField<&EventUserSessionData::Username>("username"), base::JsonField<&EventUserSessionData::Discriminator>("discriminator"), base::JsonField<&EventUserSessionData::IsUsernameChanged>("isUsernameChanged"), base::JsonField<&EventUserSessionData::AvatarSmallURL>("avatarSmallURL"), base::JsonField<&EventUserSessionData::Email>("email"), base::JsonField<&EventUserSessionData::LoggedIn>("loggedIn"), base::JsonField<&EventUserSessionData::CreatedAt>("createdAt"), base::JsonField<&EventUserSessionData::LoginSkipped>("loginSkipped"), base::JsonField<&EventUserSessionData::ApplicationAccess>("applicationAccess"), base::JsonField<&EventUserSessionData::UUID>("uuid")}}; }
};

// EVENT_USER_LOGGED_OUT.
struct EventUserLogoutData {
  int64_t UserId = 0;
  std::string UserUuid;
  std::string Reason;
  static base::JsonFields JsonDecl() { return {"EventUserLogoutData", {base::JsonField<&EventUserLogoutData::UserId>("user_id"), base::JsonField<&EventUserLogoutData::UserUuid>("user_uuid"), base::JsonField<&EventUserLogoutData::Reason>("reason")}}; }
};

// Part of ForegroundAppOrLoadoutChangeDataV1.
struct ForegroundAppChangeDataV1 {
  std::string Path;
  uint32_t Pid = 0;
  uint32_t Hwnd = 0;
  static base::JsonFields JsonDecl() { return {"ForegroundAppChangeDataV1", {base::JsonField<&ForegroundAppChangeDataV1::Path>("path"), base::JsonField<&ForegroundAppChangeDataV1::Pid>("pid"), base::JsonField<&ForegroundAppChangeDataV1::Hwnd>("hwnd")}}; }
};

// EVENT_FOREGROUND_APP_CHANGE.
struct ForegroundApplicationChangeData {
  std::string Path;
  uint32_t Pid = 0;
  uint32_t Hwnd = 0;
  static base::JsonFields JsonDecl() { return {"ForegroundApplicationChangeData", {base::JsonField<&ForegroundApplicationChangeData::Path>("path"), base::JsonField<&ForegroundApplicationChangeData::Pid>("pid"), base::JsonField<&ForegroundApplicationChangeData::Hwnd>("hwnd")}}; }
};

// A configuration of a profile.
using LoadoutsConfig = ::loadouts::LoadoutsConfig;

// EVENT_FOREGROUND_APP_OR_LOADOUT_CHANGE: the configurations of the profile now in force.
struct ForegroundAppOrLoadoutChangeDataV1 {
  int64_t Version = 0;
  std::vector<LoadoutsConfig> Configs;
  bool HasForegroundAppChange = false;
  bool HasLoadoutChange = false;
  ::eventing::ForegroundAppChangeDataV1 ForegroundAppChangeData;
  std::string ProfileName;
  std::string ProfileType;
  static base::JsonFields JsonDecl() { return {"ForegroundAppOrLoadoutChangeDataV1", {base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::Version>("version"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::Configs>("configs"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::HasForegroundAppChange>("hasForegroundAppChange"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::HasLoadoutChange>("hasLoadoutChange"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::ForegroundAppChangeData>("foregroundAppChangeData"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::ProfileName>("profileName"), base::JsonField<&ForegroundAppOrLoadoutChangeDataV1::ProfileType>("profileType")}}; }
};

// A device of MurmelStatusData.
struct MurmelStatusDevice {
  std::string Id;
  std::string VirtualAudioDevice;
  std::string DefaultRole;
  std::string StreamRedirectionDevice;
  static base::JsonFields JsonDecl() { return {"MurmelStatusDevice", {base::JsonField<&MurmelStatusDevice::Id>("id"), base::JsonField<&MurmelStatusDevice::VirtualAudioDevice>("virtualAudioDevice"), base::JsonField<&MurmelStatusDevice::DefaultRole>("defaultRole"), base::JsonField<&MurmelStatusDevice::StreamRedirectionDevice>("streamRedirectionDevice")}}; }
};

// The audio-mixing sub-application's status answer (no event carries it).
struct MurmelStatusData {
  bool IsEnabled = false;
  bool IsOnboardingDone = false;
  std::string Mode;
  bool AreEndpointsConfigured = false;
  std::vector<MurmelStatusDevice> Devices;
  static base::JsonFields JsonDecl() { return {"MurmelStatusData", {base::JsonField<&MurmelStatusData::IsEnabled>("isEnabled"), base::JsonField<&MurmelStatusData::IsOnboardingDone>("isOnboardingDone"), base::JsonField<&MurmelStatusData::Mode>("mode"), base::JsonField<&MurmelStatusData::AreEndpointsConfigured>("areEndpointsConfigured"), base::JsonField<&MurmelStatusData::Devices>("devices")}}; }
};

// EVENT_APPLICATIONS_SCANNED: the whole library; null when the library could not be read.
struct ApplicationsScannedData {
  std::optional<std::vector<loadouts::CondensedLibraryGame>> Applications;
  static base::JsonFields JsonDecl() {
    return {"ApplicationsScannedData", {base::JsonField<&ApplicationsScannedData::Applications>("applications")}};
  }
};

// A model-independent device property's name ("cpi", "eq_bt", ...) and a map of such
// properties to their values, each written as its record (keys in declared order).
using GenericDeviceProperty = ::generic_device_settings::GenericDeviceProperty;
using GenericDevicePropertyValues = ::generic_device_settings::PropertyMap;

// EVENT_DEVICE_LOADOUT_CONFIGURATION_SETTINGS_CHANGED; "oldConfigId" is left out when empty.
struct DeviceLoadoutConfigurationSettingsChangeDataV1 {
  int64_t Version = 0;
  std::string DeviceName;
  std::string LoadoutID;
  std::string OldConfigID;
  std::string ConfigID;
  std::vector<GenericDeviceProperty> ChangedSettings;
  GenericDevicePropertyValues OldConfiguration;
  GenericDevicePropertyValues NewConfiguration;
  static base::JsonFields JsonDecl() {
    using T = DeviceLoadoutConfigurationSettingsChangeDataV1;
    return {"DeviceLoadoutConfigurationSettingsChangeDataV1",
            {base::JsonField<&T::Version>("version"), base::JsonField<&T::DeviceName>("device"),
             base::JsonField<&T::LoadoutID>("loadoutId"), base::JsonField<&T::OldConfigID>("oldConfigId,omitempty"),
             base::JsonField<&T::ConfigID>("configId"), base::JsonField<&T::ChangedSettings>("changedSettings"),
             base::JsonField<&T::OldConfiguration>("oldConfiguration"), base::JsonField<&T::NewConfiguration>("newConfiguration")}};
  }
};

// EVENT_GLOBAL_DEVICE_SETTINGS_CHANGED.
struct DeviceLoadoutGlobalSettingsChangeDataV1 {
  int64_t Version = 0;
  std::string DeviceName;
  std::vector<GenericDeviceProperty> ChangedSettings;
  GenericDevicePropertyValues OldGlobalSettings;
  GenericDevicePropertyValues NewGlobalSettings;
  static base::JsonFields JsonDecl() {
    using T = DeviceLoadoutGlobalSettingsChangeDataV1;
    return {"DeviceLoadoutGlobalSettingsChangeDataV1",
            {base::JsonField<&T::Version>("version"), base::JsonField<&T::DeviceName>("device"),
             base::JsonField<&T::ChangedSettings>("changedSettings"), base::JsonField<&T::OldGlobalSettings>("oldGlobalSettings"),
             base::JsonField<&T::NewGlobalSettings>("newGlobalSettings")}};
  }
};

// EVENT_DEVICE_STATUS_CHANGED.
struct DeviceLoadoutStatusChangeDataV1 {
  int64_t Version = 0;
  std::string DeviceName;
  std::vector<GenericDeviceProperty> ChangedStatuses;
  GenericDevicePropertyValues OldStatus;
  GenericDevicePropertyValues NewStatus;
  static base::JsonFields JsonDecl() {
    using T = DeviceLoadoutStatusChangeDataV1;
    return {"DeviceLoadoutStatusChangeDataV1",
            {base::JsonField<&T::Version>("version"), base::JsonField<&T::DeviceName>("device"),
             base::JsonField<&T::ChangedStatuses>("changedStatuses"), base::JsonField<&T::OldStatus>("oldStatus"),
             base::JsonField<&T::NewStatus>("newStatus")}};
  }
};

// Reads a wireless status by its exact keys only: a sender writing "devices" or "isConnected"
// fills nothing. Null or missing data gives an empty record.
base::Result<WirelessDevConnStatusData> DecodeWirelessDevConnStatusData(const nlohmann::json& data);

}  // namespace eventing
