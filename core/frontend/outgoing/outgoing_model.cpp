// The push events' names and data.
#include "core/frontend/outgoing/outgoing_model.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"

namespace core::frontend::outgoing {

namespace {
using J = nlohmann::json;
// An object of already-encoded members: keys sorted (std::map), values as written.
base::JsonAny object(std::map<std::string, base::JsonAny> members) {
  std::string out = "{";
  bool first = true;
  for (auto& [k, v] : members) {
    if (!v.HasValue()) continue;
    if (!v.Encoded()) return base::JsonAny::FromError(v.Encoded().error());
    if (!first) out += ",";
    first = false;
    out += base::JsonQuote(k) + ":" + *v.Encoded();
  }
  return base::JsonAny::FromEncoded(out + "}");
}
}  // namespace

OutgoingModel::OutgoingModel(std::shared_ptr<IWebsocketServer> server)
    : server_(server ? std::move(server) : PushServer()) {}

base::Status OutgoingModel::send(std::string_view event, const base::JsonAny& data) {
  server_->sendMessage(event, data);
  return {};
}

base::Status OutgoingModel::FirmwareUpdateProgress(const std::string& status, uint64_t progress) {
  return send("firmwareUpdateProgress", object({{"status", status}, {"progress", progress}}));
}
base::Status OutgoingModel::StartCloudSync() { return send("cloud_sync_started", object({})); }
base::Status OutgoingModel::StopCloudSync(const base::JsonAny& syncInfo) { return send("cloud_sync_completed", syncInfo); }
base::Status OutgoingModel::DeviceEvent(const base::JsonAny& event) { return send("device_event", event); }
base::Status OutgoingModel::SwitchConfigEvent(int64_t deviceId, const std::string& configId) {
  return send("switchConfig", object({{"deviceId", deviceId}, {"configId", configId}}));
}
base::Status OutgoingModel::ReloadDeviceConfig(int64_t deviceId, const std::string& configId) {
  return send("reloadConfig", object({{"deviceId", deviceId}, {"configId", configId}}));
}
base::Status OutgoingModel::ReloadDeviceConfigs(int64_t deviceId) {
  return send("reloadConfigs", object({{"id", deviceId}}));
}
base::Status OutgoingModel::MultimediaDeviceRefresh(const base::JsonAny& endpoints) {
  return send("multimediaDeviceRefresh", object({{"multimediaDevices", endpoints}}));
}
base::Status OutgoingModel::BackgroundInstallationInstallError(int64_t deviceId, const std::string& errorText) {
  return send("backgroundInstallationInstallError", object({{"deviceId", deviceId}, {"errorText", errorText}}));
}
base::Status OutgoingModel::DeviceLibRet(const std::string& command, uint32_t data, const std::string& generic) {
  return send("deviceLibRet", object({{"kvecmd", command}, {"data", data}, {"generic", generic}}));
}
base::Status OutgoingModel::LaunchableDrevonAppLaunchedChanged(const std::string& name, bool launched) {
  return send("launchableDrevonAppLaunchedChanged", object({{"name", name}, {"launched", launched}}));
}
base::Status OutgoingModel::VyrelGameInitializationChanged(const std::string& game, bool initialized) {
  return send("vyrelGameInitializationChanged", object({{"name", game}, {"initialized", initialized}}));
}
base::Status OutgoingModel::GlimSyncEnabledChanged(bool enabled) {
  return send("glimSyncEnabledChanged", object({{"enabled", enabled}}));
}
base::Status OutgoingModel::ImageSyncEnabledChanged(bool enabled) {
  return send("imageSyncEnabledChanged", object({{"enabled", enabled}}));
}
base::Status OutgoingModel::MouseSettingsChanged(int64_t speed, int64_t acceleration) {
  return send("mouseSettingsChanged", object({{"cpi_value", speed}, {"acceleration", acceleration}}));
}
base::Status OutgoingModel::ConfigSettingsChanged(const base::JsonAny& change) { return send("configSettingsChanged", change); }
base::Status OutgoingModel::ConfigSettingsOutOfSync(const base::JsonAny& value) {
  return send("configSettingsOutOfSync", value);
}
base::Status OutgoingModel::MouseTrackEvent(const base::JsonAny& tracking) { return send("EVENT_MOUSE_TRACKER", tracking); }
base::Status OutgoingModel::NewClipCreated(const std::string& clipId) { return send("newClipCreated", object({{"id", clipId}})); }
base::Status OutgoingModel::ClipDeleted(const std::string& clipId) { return send("clipDeleted", object({{"id", clipId}})); }
base::Status OutgoingModel::UploadStatus(const std::string& clipId, const std::string& service,
                                         const UploadStatusInfo& status) {
  static constexpr std::string_view kSteps[] = {"uploading", "processing", "success", "failure"};
  if (status.Step < 0 || status.Step > 3) return std::unexpected(base::Errorf("Unknown upload state %d", status.Step));
  base::JsonAny progress = status.StepProgressIndeterminate ? base::JsonAny("indeterminate") : base::JsonAny(status.StepProgress);
  return send("uploadStatus", object({{"id", clipId},
                                      {"service", service},
                                      {"step", kSteps[status.Step]},
                                      {"progress", progress}}));
}
base::Status OutgoingModel::ReelmarkStatus(const std::string& status, const std::string& gameId, const std::string& gameName,
                                           int64_t recordingMode, bool desktopModeRunning) {
  return send("reelmarkStatus", object({{"status", status},
                                        {"gameID", gameId},
                                        {"gameName", gameName},
                                        {"recordingMode", recordingMode},
                                        {"desktopModeRunning", desktopModeRunning}}));
}
base::Status OutgoingModel::ReelmarkSettings() { return send("reelmarkSettings", object({})); }
base::Status OutgoingModel::VoiceclipSettings() { return send("voiceclipSettings", object({})); }
base::Status OutgoingModel::ReelmarkMultimediaDeviceRefresh(const base::JsonAny& devices) {
  return send("reelmarkMultimediaDeviceRefresh", object({{"multimediaDevices", devices}}));
}
base::Status OutgoingModel::SpotifyAuthStatus(bool authenticated) {
  return send("spotifyAuthStatus", object({{"authenticated", authenticated}}));
}
base::Status OutgoingModel::ReelmarkNewClipsScanned(int64_t toScan, int64_t scanned) {
  return send("reelmarkNewClipsScanned", object({{"numClipsToScan", toScan}, {"numClipsScanned", scanned}}));
}
base::Status OutgoingModel::ReelmarkClipScanFinished() { return send("reelmarkClipScanFinished", object({})); }
base::Status OutgoingModel::AutoClipRulesChanged() { return send("EVENT_AUTOCLIP_RULES_CHANGED", object({})); }
base::Status OutgoingModel::EncodingFeedback(const std::string& session, double percent, double secsRemaining) {
  return send("encodingFeedback", object({{"session", session}, {"percent", percent}, {"secsRemaining", secsRemaining}}));
}
base::Status OutgoingModel::LinkedServices() { return send("linkedServices", object({})); }
base::Status OutgoingModel::SubAppReady(const std::string& name, const base::JsonAny& metadata) {
  return send("EVENT_DREVON_SUB_APP_READY", object({{"subAppName", name}, {"metadata", metadata}}));
}
base::Status OutgoingModel::SubAppStarting(const std::string& name) {
  return send("EVENT_DREVON_SUB_APP_STARTING", object({{"subAppName", name}}));
}
base::Status OutgoingModel::SubAppShutdown(const std::string& name) {
  return send("EVENT_DREVON_SUB_APP_SHUTDOWN", object({{"subAppName", name}}));
}
base::Status OutgoingModel::SubAppActionsChangeV2(int64_t deviceId, const base::JsonAny& actions) {
  return send("EVENT_SUB_APP_ACTIONS_V2_CHANGE", object({{"deviceId", deviceId}, {"bindableActions", actions}}));
}
base::Status OutgoingModel::EqPresetsChange(int64_t deviceId) {
  return send("EVENT_EQ_PRESETS_CHANGE", object({{"deviceId", deviceId}}));
}

}  // namespace core::frontend::outgoing
