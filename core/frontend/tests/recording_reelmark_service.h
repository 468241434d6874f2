// A recording fake of the clip service as the UI API sees it: every call is noted by name (with
// its main argument), the arguments of the editing calls are kept, and each answer is a field a
// test scripts before the call. Clips are looked up in `clips`; an unknown id fails with
// "clip not found". Safe from the server's request tasks.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/frontend/reelmark_service.h"

namespace core::frontend::testing {

// The methods first pass through note(), which records the call, and then return a scripted field
// or a fixed value. The answer fields are public and mostly read without the lock, so a test sets
// them before it sends requests and leaves them alone while one is running.
class RecordingReelmarkService : public reelmarkService {
 public:
  using Clip = reelmark_domains::ReelmarkClip;

  // Holds copies of the arguments of one SaveClip call, so they can still be checked after the
  // request that passed them is gone.
  struct SaveCall {
    Clip clip;
    bool manuallyTrimmed = false;
    bool userEdit = false;
    std::string source;
  };
  // Holds copies of the arguments of one export call. The stop token is not kept, so a test cannot
  // see from here whether a cancel was asked for.
  struct ExportCall {
    std::string session;
    Clip clip;
    reelmark_domains::ClipEncodingParams params;
    std::string outputPath;
    std::vector<reelmark_domains::ReelmarkTextEffectBase64> textEffects;
  };

  // ---- scripted answers ----
  std::map<std::string, Clip> clips;
  // Feeds the two list calls, while `clips` feeds the lookup by id. A clip placed in one is not
  // found through the other, so a test that needs both must fill both.
  std::vector<Clip> library;
  base::Status saveStatus;  // the clip written back is the one given, unless `savedClip` is set
  // When set, this clip is returned by every save, whichever clip was passed in. `saves` still
  // records the clip that was passed.
  std::optional<Clip> savedClip;
  // The results start out as successes with default values, so a test scripts only the ones it
  // cares about. Assigning an error makes the matching call fail.
  base::Result<Clip> exportResult = Clip{};
  base::Result<Clip> trimResult = Clip{};
  base::Result<Clip> montageResult = Clip{};
  base::Result<reelmark_domains::UploadResponse> uploadResult = reelmark_domains::UploadResponse{};
  base::Result<std::string> gifResult = std::string();
  base::Result<std::string> screenshotResult = std::string();
  base::Result<std::vector<reelmark_domains::ReelmarkGame>> games = std::vector<reelmark_domains::ReelmarkGame>{};
  // Returned for whatever id is asked for; the id itself shows up only in the call list.
  base::Result<reelmark_domains::ReelmarkGame> game = reelmark_domains::ReelmarkGame{};
  base::Result<reelmark_domains::ReelmarkMemoryStatus> memoryInfo = reelmark_domains::ReelmarkMemoryStatus{};
  base::Result<std::string> rsdkVersion = std::string("0.0.0.0");
  base::Result<std::vector<reelmark_domains::DesktopModeSettings>> desktopSettings =
      std::vector<reelmark_domains::DesktopModeSettings>{};
  base::Result<std::vector<reelmark_domains::Monitor>> monitors = std::vector<reelmark_domains::Monitor>{};
  base::Result<reelmark_domains::ReelmarkMultimediaDevices> multimediaDevices = reelmark_domains::ReelmarkMultimediaDevices{};
  base::Result<bool> contentViewed = false;
  // Setting an error here fails all of these calls at once. SaveClip is not among them: it answers
  // with saveStatus.
  base::Status statusResult;  // the answer of every call that only returns a status
  // Returned by GetAllSettings. UpdateSettings does not write to it, so a read after an update
  // still gives the scripted value.
  reelmark_domains::ReelmarkSettings settings;

  // ---- what was called ----
  std::vector<std::string> Calls() const {
    // The list is copied under the lock, so the caller gets a snapshot that later calls cannot
    // change. Entries stand in the order in which the calls took the lock.
    std::lock_guard lock(mu_);
    return calls_;
  }
  // These lists grow under the private lock but are read directly, so a test looks at them once
  // the request that fills them has been answered.
  std::vector<SaveCall> saves;
  std::vector<ExportCall> exports;
  std::vector<reelmark_domains::ReelmarkGame> capturedGames;
  std::vector<std::vector<Clip>> montages;

  // note() returns statusResult, so a method that has only a status to give can record and answer
  // in one expression.
  base::Status AddReelmarkGame(const reelmark_domains::CondensedReelmarkGame& g) override { return note("AddReelmarkGame", g.Name); }
  base::Status CancelUpload(const reelmark_domains::ReelmarkUpload& u) override { return note("CancelUpload", u.ClipId); }
  base::Status ClearLocalData(const std::string& uploadService) override { return note("ClearLocalData", uploadService); }
  base::Status CopyURL(const std::string& url) override { return note("CopyURL", url); }
  base::Result<Clip> CreateMontage(std::stop_token, const std::vector<Clip>& c, const std::string& session) override {
    (void)note("CreateMontage", session);
    // The lock is taken only after note() has released it. The mutex is not recursive, so calling
    // note() while holding it would block for good.
    std::lock_guard lock(mu_);
    montages.push_back(c);
    return montageResult;
  }
  base::Status DeleteClip(const std::string& clipId, bool removeFiles, const std::string& reason,
                          const std::string& source) override {
    // All four arguments go into one entry, with the flag spelled out: id "c1", true, "old" and
    // "ui" give "DeleteClip c1 true old ui".
    return note("DeleteClip", clipId + " " + (removeFiles ? "true" : "false") + " " + reason + " " + source);
  }
  base::Result<std::string> DownloadGifEffect(const std::string& url) override {
    (void)note("DownloadGifEffect", url);
    return gifResult;
  }
  base::Result<Clip> ExportClipAndSavePath(std::stop_token, const std::string& session, const Clip& clip,
                                           const reelmark_domains::ClipEncodingParams& params, const std::string& outputPath,
                                           const std::vector<reelmark_domains::ReelmarkTextEffectBase64>& text) override {
    (void)note("ExportClipAndSavePath", clip.Id);
    std::lock_guard lock(mu_);
    // The call list holds just the clip id, so the session, parameters, path and text effects have
    // to be checked here.
    exports.push_back({session, clip, params, outputPath, text});
    return exportResult;
  }
  base::Result<std::vector<reelmark_domains::ReelmarkExtractedAudioTrack>> ExtractAudioTracks(
      const std::string& clipPath, const std::string& clipId,
      const std::vector<reelmark_domains::ReelmarkAudioTrackIndexes>& tracks) override {
    (void)note("ExtractAudioTracks", clipPath + " " + clipId);
    std::vector<reelmark_domains::ReelmarkExtractedAudioTrack> out;
    // The answer is worked out from the request and not scripted: path "a.mp4" with track index 2
    // gives "a.mp4.2", index 2 and "wave.png". No tracks give an empty list, which is still a
    // success.
    for (const auto& t : tracks) out.push_back({clipPath + "." + std::to_string(t.Index), t.Index, "wave.png"});
    return out;
  }
  // The status from note() is dropped, here and in the other methods with an answer of their own,
  // so an error in statusResult does not make them fail.
  base::Result<std::vector<reelmark_domains::DesktopModeSettings>> GetAllDesktopModeSettings() override {
    (void)note("GetAllDesktopModeSettings", "");
    return desktopSettings;
  }
  base::Result<reelmark_domains::ReelmarkMultimediaDevices> GetAllMultimediaDevices() override {
    (void)note("GetAllMultimediaDevices", "");
    return multimediaDevices;
  }
  reelmark_domains::ReelmarkSettings GetAllSettings() override {
    (void)note("GetAllSettings", "");
    return settings;
  }
  base::Result<std::vector<reelmark_domains::Monitor>> GetAvailableMonitors() override {
    (void)note("GetAvailableMonitors", "");
    return monitors;
  }
  base::Result<Clip> GetClipById(const std::string& clipId) override {
    (void)note("GetClipById", clipId);
    std::lock_guard lock(mu_);
    // The lookup and the copy of the clip both happen under the lock. The caller gets its own
    // copy, so changing it leaves the map as it was.
    auto it = clips.find(clipId);
    if (it == clips.end()) return base::Fail("clip not found");
    return it->second;
  }
  base::Result<std::vector<Clip>> GetClips() override {
    (void)note("GetClips", "");
    return library;
  }
  base::Result<std::vector<Clip>> GetClipsBySessionId(const std::string& sessionId) override {
    (void)note("GetClipsBySessionId", sessionId);
    std::vector<Clip> out;
    // Matches keep their order from `library`. A session without clips gives an empty list and not
    // an error.
    for (const Clip& c : library)
      if (c.SessionId == sessionId) out.push_back(c);
    return out;
  }
  reelmark_domains::ReelmarkSettings GetDefaultSettings() override {
    (void)note("GetDefaultSettings", "");
    // Gives default-built settings and not the `settings` field, so a test can tell the two calls
    // apart by scripting that field.
    return {};
  }
  base::Result<std::string> GetRsdkLongVersion() override {
    (void)note("GetRsdkLongVersion", "");
    return rsdkVersion;
  }
  reelmark_domains::ReelmarkStatus GetLastStatus() override {
    (void)note("GetLastStatus", "");
    reelmark_domains::ReelmarkStatus status;
    // Only this field is filled in; the rest of the status keeps its defaults, and a test cannot
    // script it.
    status.Status = "disabled";
    return status;
  }
  base::Result<reelmark_domains::ReelmarkMemoryStatus> GetMemoryInfo() override {
    (void)note("GetMemoryInfo", "");
    return memoryInfo;
  }
  base::Result<std::vector<reelmark_domains::ReelmarkDisabledGameRecordingMode>> GetReelmarkDisabledGameRecordingModes()
      override {
    (void)note("GetReelmarkDisabledGameRecordingModes", "");
    return std::vector<reelmark_domains::ReelmarkDisabledGameRecordingMode>{};
  }
  base::Result<reelmark_domains::ReelmarkGame> GetReelmarkGame(int64_t gameId) override {
    (void)note("GetReelmarkGame", std::to_string(gameId));
    return game;
  }
  base::Result<std::vector<reelmark_domains::ReelmarkGame>> GetReelmarkGames() override {
    (void)note("GetReelmarkGames", "");
    return games;
  }
  base::Result<std::vector<reelmark_domains::ReelmarkLibraryIDToVyrelGameNameMap>> GetReelmarkVyrelGameNames() override {
    (void)note("GetReelmarkVyrelGameNames", "");
    return std::vector<reelmark_domains::ReelmarkLibraryIDToVyrelGameNameMap>{};
  }
  base::Result<reelmark_domains::ReelmarkStorageInfo> GetStorageInfo() override {
    (void)note("GetStorageInfo", "");
    // The three values differ, so a handler that mixed up the fields would give a visibly
    // different answer.
    return reelmark_domains::ReelmarkStorageInfo{1024, 2048, 4096};
  }
  base::Result<bool> HasContentBeenViewed(const std::string& name) override {
    (void)note("HasContentBeenViewed", name);
    return contentViewed;
  }
  bool IsContentfulPreview() override {
    (void)note("IsContentfulPreview", "");
    return true;
  }
  // Nothing is returned, so the entry in the call list, such as "PlayClipSaveSound 50", is the one
  // trace of this call.
  void PlayClipSaveSound(int64_t volume) override { (void)note("PlayClipSaveSound", std::to_string(volume)); }
  std::pair<Clip, base::Status> SaveClip(const Clip& clip, bool manuallyTrimmed, bool userEdit,
                                         const std::string& source) override {
    (void)note("SaveClip", clip.Id);
    std::lock_guard lock(mu_);
    saves.push_back({clip, manuallyTrimmed, userEdit, source});
    // The clip and the status are independent: a failing saveStatus still comes with a clip, so a
    // handler's choice between the two can be tested.
    return {savedClip.value_or(clip), saveStatus};
  }
  base::Status ScanGameLibraryForReelmark() override { return note("ScanGameLibraryForReelmark", ""); }
  base::Status SetContentViewed(const std::string& name) override { return note("SetContentViewed", name); }
  base::Status SetDesktopModeSetting(const std::string& key, const std::string& value) override {
    // The pair is joined with an equals sign, so key "fps" and value "60" are noted as
    // "SetDesktopModeSetting fps=60".
    return note("SetDesktopModeSetting", key + "=" + value);
  }
  base::Status SetEnabled(bool enabled) override { return note("SetEnabled", enabled ? "true" : "false"); }
  void StartDesktopModeFromFrontEnd() override { (void)note("StartDesktopModeFromFrontEnd", ""); }
  void StopDesktopModeFromFrontEnd() override { (void)note("StopDesktopModeFromFrontEnd", ""); }
  // The time is noted with the six decimals of std::to_string, so 1.5 seconds on clip "c1" reads
  // "TakeScreenShot c1 1.500000". The effects are not recorded.
  base::Result<std::string> TakeScreenShot(std::stop_token, const std::string& clipId, double seconds,
                                           const std::vector<reelmark_domains::Effect>&,
                                           const std::vector<reelmark_domains::ReelmarkTextEffectBase64>&) override {
    (void)note("TakeScreenShot", clipId + " " + std::to_string(seconds));
    return screenshotResult;
  }
  base::Result<Clip> TrimReelmarkClip(std::stop_token, const Clip& clip) override {
    (void)note("TrimReelmarkClip", clip.Id);
    // The scripted result is returned whatever clip came in; of that clip only the id is noted.
    return trimResult;
  }
  base::Status UpdateReelmarkCaptureEnabled(const reelmark_domains::ReelmarkGame& g) override {
    (void)note("UpdateReelmarkCaptureEnabled", std::to_string(g.Id));
    std::lock_guard lock(mu_);
    // The game is stored even when statusResult holds an error, so a test can check what was
    // passed to a call that failed.
    capturedGames.push_back(g);
    return statusResult;
  }
  // Only the capture directory is noted, so changes to other settings leave no trace in the call
  // list.
  base::Status UpdateSettings(const reelmark_domains::ReelmarkSettings& s) override {
    (void)note("UpdateSettings", s.CaptureDirectory);
    return statusResult;
  }
  base::Result<reelmark_domains::UploadResponse> UploadClip(const reelmark_domains::ReelmarkUpload& u) override {
    (void)note("UploadClip", u.ClipId);
    return uploadResult;
  }

 private:
  // Adds one entry and returns the shared status. An empty argument leaves no trailing space:
  // GetClips is noted as "GetClips", CopyURL with "u" as "CopyURL u". A call with an empty id
  // therefore looks like one without an argument.
  base::Status note(const std::string& name, const std::string& arg) {
    std::lock_guard lock(mu_);
    calls_.push_back(arg.empty() ? name : name + " " + arg);
    return statusResult;
  }

  // Mutable so that the const Calls() can lock it. It guards the call list and the public lists
  // that the methods append to.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace core::frontend::testing
