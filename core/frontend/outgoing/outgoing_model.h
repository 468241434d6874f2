// The named push events of the client push socket: each operation builds its event's data and
// broadcasts it through the push server. Data objects are written with sorted keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/frontend/outgoing/websocket_server.h"
#include "lib/base/error.h"
#include "lib/base/json_any.h"

namespace core::frontend::outgoing {

// The clip service's progress report of one upload.
struct UploadStatusInfo {
  int64_t Step = 0;  // 0 uploading, 1 processing, 2 success, 3 failure
  int64_t StepProgress = 0;
  bool StepProgressIndeterminate = false;
};

class IOutgoingModel {
 public:
  virtual ~IOutgoingModel() = default;
  virtual base::Status FirmwareUpdateProgress(const std::string& status, uint64_t progress) = 0;
  virtual base::Status StartCloudSync() = 0;
  virtual base::Status StopCloudSync(const base::JsonAny& syncInfo) = 0;
  virtual base::Status DeviceEvent(const base::JsonAny& event) = 0;
  virtual base::Status SwitchConfigEvent(int64_t deviceId, const std::string& configId) = 0;
  virtual base::Status ReloadDeviceConfig(int64_t deviceId, const std::string& configId) = 0;
  virtual base::Status ReloadDeviceConfigs(int64_t deviceId) = 0;
  virtual base::Status MultimediaDeviceRefresh(const base::JsonAny& endpoints) = 0;
  virtual base::Status BackgroundInstallationInstallError(int64_t deviceId, const std::string& errorText) = 0;
  virtual base::Status DeviceLibRet(const std::string& command, uint32_t data, const std::string& generic) = 0;
  virtual base::Status LaunchableDrevonAppLaunchedChanged(const std::string& name, bool launched) = 0;
  virtual base::Status VyrelGameInitializationChanged(const std::string& game, bool initialized) = 0;
  virtual base::Status GlimSyncEnabledChanged(bool enabled) = 0;
  virtual base::Status ImageSyncEnabledChanged(bool enabled) = 0;
  virtual base::Status MouseSettingsChanged(int64_t speed, int64_t acceleration) = 0;
  virtual base::Status ConfigSettingsChanged(const base::JsonAny& change) = 0;
  virtual base::Status ConfigSettingsOutOfSync(const base::JsonAny& value) = 0;
  virtual base::Status MouseTrackEvent(const base::JsonAny& tracking) = 0;
  virtual base::Status NewClipCreated(const std::string& clipId) = 0;
  virtual base::Status ClipDeleted(const std::string& clipId) = 0;
  // Any other step is the error "Unknown upload state %d" and sends nothing.
  virtual base::Status UploadStatus(const std::string& clipId, const std::string& service, const UploadStatusInfo& status) = 0;
  virtual base::Status ReelmarkStatus(const std::string& status, const std::string& gameId, const std::string& gameName,
                                      int64_t recordingMode, bool desktopModeRunning) = 0;
  virtual base::Status ReelmarkSettings() = 0;
  virtual base::Status VoiceclipSettings() = 0;
  virtual base::Status ReelmarkMultimediaDeviceRefresh(const base::JsonAny& devices) = 0;
  virtual base::Status SpotifyAuthStatus(bool authenticated) = 0;
  virtual base::Status ReelmarkNewClipsScanned(int64_t toScan, int64_t scanned) = 0;
  virtual base::Status ReelmarkClipScanFinished() = 0;
  virtual base::Status AutoClipRulesChanged() = 0;
  virtual base::Status EncodingFeedback(const std::string& session, double percent, double secsRemaining) = 0;
  virtual base::Status LinkedServices() = 0;
  virtual base::Status SubAppReady(const std::string& name, const base::JsonAny& metadata) = 0;
  virtual base::Status SubAppStarting(const std::string& name) = 0;
  virtual base::Status SubAppShutdown(const std::string& name) = 0;
  virtual base::Status SubAppActionsChangeV2(int64_t deviceId, const base::JsonAny& actions) = 0;
  virtual base::Status EqPresetsChange(int64_t deviceId) = 0;
};

// Broadcasts through `server` (the process-wide push server when null).
class OutgoingModel final : public IOutgoingModel {
 public:
  explicit OutgoingModel(std::shared_ptr<IWebsocketServer> server = nullptr);
  base::Status FirmwareUpdateProgress(const std::string& status, uint64_t progress) override;
  base::Status StartCloudSync() override;
  base::Status StopCloudSync(const base::JsonAny& syncInfo) override;
  base::Status DeviceEvent(const base::JsonAny& event) override;
  base::Status SwitchConfigEvent(int64_t deviceId, const std::string& configId) override;
  base::Status ReloadDeviceConfig(int64_t deviceId, const std::string& configId) override;
  base::Status ReloadDeviceConfigs(int64_t deviceId) override;
  base::Status MultimediaDeviceRefresh(const base::JsonAny& endpoints) override;
  base::Status BackgroundInstallationInstallError(int64_t deviceId, const std::string& errorText) override;
  base::Status DeviceLibRet(const std::string& command, uint32_t data, const std::string& generic) override;
  base::Status LaunchableDrevonAppLaunchedChanged(const std::string& name, bool launched) override;
  base::Status VyrelGameInitializationChanged(const std::string& game, bool initialized) override;
  base::Status GlimSyncEnabledChanged(bool enabled) override;
  base::Status ImageSyncEnabledChanged(bool enabled) override;
  base::Status MouseSettingsChanged(int64_t speed, int64_t acceleration) override;
  base::Status ConfigSettingsChanged(const base::JsonAny& change) override;
  base::Status ConfigSettingsOutOfSync(const base::JsonAny& value) override;
  base::Status MouseTrackEvent(const base::JsonAny& tracking) override;
  base::Status NewClipCreated(const std::string& clipId) override;
  base::Status ClipDeleted(const std::string& clipId) override;
  base::Status UploadStatus(const std::string& clipId, const std::string& service, const UploadStatusInfo& status) override;
  base::Status ReelmarkStatus(const std::string& status, const std::string& gameId, const std::string& gameName,
                              int64_t recordingMode, bool desktopModeRunning) override;
  base::Status ReelmarkSettings() override;
  base::Status VoiceclipSettings() override;
  base::Status ReelmarkMultimediaDeviceRefresh(const base::JsonAny& devices) override;
  base::Status SpotifyAuthStatus(bool authenticated) override;
  base::Status ReelmarkNewClipsScanned(int64_t toScan, int64_t scanned) override;
  base::Status ReelmarkClipScanFinished() override;
  base::Status AutoClipRulesChanged() override;
  base::Status EncodingFeedback(const std::string& session, double percent, double secsRemaining) override;
  base::Status LinkedServices() override;
  base::Status SubAppReady(const std::string& name, const base::JsonAny& metadata) override;
  base::Status SubAppStarting(const std::string& name) override;
  base::Status SubAppShutdown(const std::string& name) override;
  base::Status SubAppActionsChangeV2(int64_t deviceId, const base::JsonAny& actions) override;
  base::Status EqPresetsChange(int64_t deviceId) override;

 private:
  base::Status send(std::string_view event, const base::JsonAny& data);
  std::shared_ptr<IWebsocketServer> server_;
};

}  // namespace core::frontend::outgoing
