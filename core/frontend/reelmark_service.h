// The core UI API's view of the clip service: the operations the "/reelmark/" routes call, in
// slot order. The clip service record implements every one but AddReelmarkGame and
// ScanGameLibraryForReelmark, which no route calls. Each operation runs on the UI API's request
// task and returns to it; the routes turn the results into their answers. Operations that take
// a std::stop_token stop early when the request is cancelled.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/reelmark_domains/reelmark_domains.h"
#include "lib/base/error.h"

namespace core::frontend {

class reelmarkService {
 public:
  using ReelmarkClip = reelmark_domains::ReelmarkClip;

  virtual ~reelmarkService() = default;

  virtual base::Status AddReelmarkGame(const reelmark_domains::CondensedReelmarkGame& game) = 0;
  virtual base::Status CancelUpload(const reelmark_domains::ReelmarkUpload& upload) = 0;
  // Forgets every upload to that service.
  virtual base::Status ClearLocalData(const std::string& uploadService) = 0;
  virtual base::Status CopyURL(const std::string& url) = 0;
  virtual base::Result<ReelmarkClip> CreateMontage(std::stop_token cancel, const std::vector<ReelmarkClip>& clips,
                                                   const std::string& montageSession) = 0;
  virtual base::Status DeleteClip(const std::string& clipId, bool removeFiles, const std::string& reason,
                                  const std::string& source) = 0;
  // The local copy's path.
  virtual base::Result<std::string> DownloadGifEffect(const std::string& url) = 0;
  // An empty output path exports to the clip's default path; a cancelled export gives an empty
  // clip and no error.
  virtual base::Result<ReelmarkClip> ExportClipAndSavePath(
      std::stop_token cancel, const std::string& exportSession, const ReelmarkClip& clip,
      const reelmark_domains::ClipEncodingParams& params, const std::string& outputPath,
      const std::vector<reelmark_domains::ReelmarkTextEffectBase64>& textEffects) = 0;
  virtual base::Result<std::vector<reelmark_domains::ReelmarkExtractedAudioTrack>> ExtractAudioTracks(
      const std::string& clipPath, const std::string& clipId,
      const std::vector<reelmark_domains::ReelmarkAudioTrackIndexes>& tracks) = 0;
  virtual base::Result<std::vector<reelmark_domains::DesktopModeSettings>> GetAllDesktopModeSettings() = 0;
  virtual base::Result<reelmark_domains::ReelmarkMultimediaDevices> GetAllMultimediaDevices() = 0;
  virtual reelmark_domains::ReelmarkSettings GetAllSettings() = 0;
  virtual base::Result<std::vector<reelmark_domains::Monitor>> GetAvailableMonitors() = 0;
  // The stored record, without a refresh.
  virtual base::Result<ReelmarkClip> GetClipById(const std::string& clipId) = 0;
  // The library refresh with the folder scan.
  virtual base::Result<std::vector<ReelmarkClip>> GetClips() = 0;
  virtual base::Result<std::vector<ReelmarkClip>> GetClipsBySessionId(const std::string& sessionId) = 0;
  virtual reelmark_domains::ReelmarkSettings GetDefaultSettings() = 0;
  virtual base::Result<std::string> GetRsdkLongVersion() = 0;
  virtual reelmark_domains::ReelmarkStatus GetLastStatus() = 0;
  virtual base::Result<reelmark_domains::ReelmarkMemoryStatus> GetMemoryInfo() = 0;
  virtual base::Result<std::vector<reelmark_domains::ReelmarkDisabledGameRecordingMode>>
  GetReelmarkDisabledGameRecordingModes() = 0;
  virtual base::Result<reelmark_domains::ReelmarkGame> GetReelmarkGame(int64_t gameId) = 0;
  virtual base::Result<std::vector<reelmark_domains::ReelmarkGame>> GetReelmarkGames() = 0;
  virtual base::Result<std::vector<reelmark_domains::ReelmarkLibraryIDToVyrelGameNameMap>>
  GetReelmarkVyrelGameNames() = 0;
  virtual base::Result<reelmark_domains::ReelmarkStorageInfo> GetStorageInfo() = 0;
  virtual base::Result<bool> HasContentBeenViewed(const std::string& name) = 0;
  virtual bool IsContentfulPreview() = 0;
  virtual void PlayClipSaveSound(int64_t volume) = 0;
  // The stored clip, with the error of writing its information into its files when that failed
  // (the clip is stored all the same).
  virtual std::pair<ReelmarkClip, base::Status> SaveClip(const ReelmarkClip& clip, bool manuallyTrimmed,
                                                         bool userEdit, const std::string& source) = 0;
  virtual base::Status ScanGameLibraryForReelmark() = 0;
  virtual base::Status SetContentViewed(const std::string& name) = 0;
  virtual base::Status SetDesktopModeSetting(const std::string& key, const std::string& value) = 0;
  virtual base::Status SetEnabled(bool enabled) = 0;
  virtual void StartDesktopModeFromFrontEnd() = 0;
  virtual void StopDesktopModeFromFrontEnd() = 0;
  // The image's path.
  virtual base::Result<std::string> TakeScreenShot(
      std::stop_token cancel, const std::string& clipId, double seconds,
      const std::vector<reelmark_domains::Effect>& effects,
      const std::vector<reelmark_domains::ReelmarkTextEffectBase64>& textEffects) = 0;
  virtual base::Result<ReelmarkClip> TrimReelmarkClip(std::stop_token cancel, const ReelmarkClip& clip) = 0;
  virtual base::Status UpdateReelmarkCaptureEnabled(const reelmark_domains::ReelmarkGame& game) = 0;
  virtual base::Status UpdateSettings(const reelmark_domains::ReelmarkSettings& settings) = 0;
  virtual base::Result<reelmark_domains::UploadResponse> UploadClip(const reelmark_domains::ReelmarkUpload& upload) = 0;
};

}  // namespace core::frontend
