// Saving a clip the recorder wrote: the save callback, processing, the file information, the
// thumbnail, the clip file metadata record written into the video file, and the deletion of a
// clip that failed.
#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "core/models/reelmark/reelmark_game_detector/reelmark_game_detector.h"
#include "core/models/reelmark/reelmark_game_events/reelmark_game_events.h"
#include "core/models/reelmark/reelmark_overlays/reelmark_overlays.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/private_file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"

namespace core::models::reelmark {

namespace {

namespace fs = std::filesystem;

// Whole seconds and the rest are converted apart, so the fraction is not lost to integer division:
// 61.5 s is 61 + 0.5. The cast truncates toward zero, so a negative difference works too: -1.5 s
// is -1 + -0.5.
double seconds(std::chrono::nanoseconds d) {
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

int64_t unixNanosOf(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Fractions of a second are dropped and the local offset is written. Parsing the text gives back
// the same Unix second, which generateThumbnail relies on for its file name.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return base::FormatRFC3339(base::Time::FromUnix(secs).Local());
}

// Whether a process other than this one has `target` open; only this user's processes can be
// read, which are the ones that could hold a file of ours.
bool heldByAnotherProcess(const fs::path& target) {
  std::error_code ec;
  // The links under /proc show resolved paths, so the target is resolved as well before the two
  // are compared.
  auto wanted = fs::weakly_canonical(target, ec);
  // A path that cannot be resolved counts as not held, so the caller does not wait for it.
  if (ec) return false;
  const std::string self = std::to_string(::getpid());
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // /proc also holds entries that are not processes; only names made of digits are pids.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // Each process and each link has an error code of its own: a process that has ended or may not
    // be read is passed over, and the scan goes on with the next.
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      auto link = fs::read_symlink(fd.path(), linkError);
      if (!linkError && link == wanted) return true;
    }
  }
  return false;
}

}  // namespace

base::JsonFields fileMetadata::JsonDecl() {
  using T = fileMetadata;
  // These keys are what stands in the video files. Changing one means that files written earlier
  // no longer match it, so a field can be renamed in C++ while its key stays, as with
  // VideoAudioDiff and SharedClips.
  return {"fileMetadata",
          {base::JsonField<&T::Name>("name"),
           base::JsonField<&T::Description>("description"),
           base::JsonField<&T::ClipStartPoint>("clip_start_point"),
           base::JsonField<&T::ClipEndPoint>("clip_end_point"),
           base::JsonField<&T::IsAutoclipped>("is_autoclipped"),
           base::JsonField<&T::AutoclipTrigger>("autoclip_trigger"),
           base::JsonField<&T::TriggerType>("trigger_type"),
           base::JsonField<&T::TriggerName>("trigger_name"),
           base::JsonField<&T::IsManuallyTrimmed>("is_manually_trimmed"),
           base::JsonField<&T::Framerate>("framerate"),
           base::JsonField<&T::AudioBitrate>("audio_bitrate"),
           base::JsonField<&T::AudioSampleRate>("audio_samplerate"),
           base::JsonField<&T::VideoBitrate>("video_bitrate"),
           base::JsonField<&T::ResolutionHeight>("resolution_height"),
           base::JsonField<&T::ResolutionWidth>("resolution_width"),
           base::JsonField<&T::RecordingTimestamp>("recording_timestamp"),
           base::JsonField<&T::LastEditTimestamp>("last_edit_timestamp"),
           base::JsonField<&T::LibraryGameUniqueId>("library_game_unique_id"),
           base::JsonField<&T::LastGameName>("last_game_name"),
           base::JsonField<&T::FullLength>("full_length"),
           base::JsonField<&T::VyrelEvents>("vyrel_events"),
           base::JsonField<&T::Tags>("tags"),
           base::JsonField<&T::Effects>("effects"),
           base::JsonField<&T::LastViewTimestamp>("last_view_timestamp"),
           base::JsonField<&T::LastUserEditTimestamp>("last_user_edit_timestamp"),
           base::JsonField<&T::EffectsSchemaVersion>("effects_schema_version"),
           base::JsonField<&T::FileResolutionHeight>("file_resolution_height"),
           base::JsonField<&T::FileResolutionWidth>("file_resolution_width"),
           base::JsonField<&T::ThumbnailPath>("thumbnail_path"),
           base::JsonField<&T::AudioTracksProps>("audio_tracks_props"),
           base::JsonField<&T::AudioDrop>("audio_drop"),
           base::JsonField<&T::VideoDrop>("video_drop"),
           base::JsonField<&T::VideoAudioDiff>("video_audio_last_ts_diff"),
           base::JsonField<&T::HdrEnabled>("hdr_enabled"),
           base::JsonField<&T::DuplicatedFramesCount>("duplicated_frames_count"),
           base::JsonField<&T::GameSessionId>("game_session_id"),
           base::JsonField<&T::RSDKVersion>("rsdk_version"),
           base::JsonField<&T::CaptureMode>("capture_mode"),
           base::JsonField<&T::CropFormat>("crop_format"),
           base::JsonField<&T::CropTopLeft>("crop_top_left"),
           base::JsonField<&T::SharedClips>("shared_clips_array")}};
}

// Copies what should travel with the video file. The clip's id, path, file size, keyframes and
// processing state are left out, as they describe the stored row or the file itself. A new field
// needs a line here and a key in JsonDecl, or it does not reach the file.
fileMetadata clipToFileMetadata(const std::vector<rd::ReelmarkSharedClip>& sharedClips, const rd::ReelmarkClip& c) {
  fileMetadata m;
  m.Name = c.Name;
  m.Description = c.Description;
  m.ClipStartPoint = c.ClipStartPoint;
  m.ClipEndPoint = c.ClipEndPoint;
  m.TriggerType = c.TriggerType;
  m.TriggerName = c.TriggerName;
  m.IsManuallyTrimmed = c.IsManuallyTrimmed;
  m.Framerate = c.Framerate;
  m.AudioBitrate = c.AudioBitrate;
  m.AudioSampleRate = c.AudioSampleRate;
  m.VideoBitrate = c.VideoBitrate;
  m.ResolutionHeight = c.ResolutionHeight;
  m.ResolutionWidth = c.ResolutionWidth;
  m.RecordingTimestamp = c.RecordingTimestamp;
  m.LastEditTimestamp = c.LastEditTimestamp;
  m.LibraryGameUniqueId = c.LibraryGameUniqueId;
  m.LastGameName = c.LastGameName;
  m.FullLength = c.FullLength;
  m.VyrelEvents = c.VyrelEvents;
  m.Tags = c.Tags;
  m.Effects = c.Effects;
  m.LastViewTimestamp = c.LastViewTimestamp;
  m.LastUserEditTimestamp = c.LastUserEditTimestamp;
  m.EffectsSchemaVersion = c.EffectsSchemaVersion;
  m.FileResolutionHeight = c.FileResolutionHeight;
  m.FileResolutionWidth = c.FileResolutionWidth;
  m.ThumbnailPath = c.ThumbnailPath;
  m.AudioTracksProps = c.AudioTracksProps;
  m.AudioDrop = c.AudioDrop;
  m.VideoDrop = c.VideoDrop;
  m.VideoAudioDiff = c.VideoAudioDiff;
  m.HdrEnabled = c.HdrEnabled;
  m.DuplicatedFramesCount = c.DuplicatedFramesCount;
  m.GameSessionId = c.SessionId;
  m.RSDKVersion = c.RSDKVersion;
  m.CaptureMode = c.CaptureMode;
  m.CropFormat = c.CropFormat;
  m.CropTopLeft = c.CropTopLeft;
  // Left unset when nothing was shared, so that "none" is not recorded as an empty list.
  if (!sharedClips.empty()) m.SharedClips = sharedClips;
  return m;
}

// Sleeps only between checks, so 5 attempts at 200 ms wait at most 4 times, 800 ms plus the time
// of the scans. A file that is free at the first look costs no sleep; with 0 attempts the call
// fails without looking.
base::Status waitForFileRelease(const std::string& path, int attempts, std::chrono::milliseconds interval) {
  for (int i = 0; i < attempts; ++i) {
    if (i > 0) std::this_thread::sleep_for(interval);
    if (!heldByAnotherProcess(path)) return {};
  }
  return base::Fail(base::Errorf(".meta file remains locked after %d attempts", attempts));
}

// Picks the events that fall inside a clip of L seconds ending at endNanos and gives copies of
// them a position in the clip. The input is not changed; cut tells the caller how far the list has
// become too old.
ClipEventWindow clipEventsInWindow(const std::vector<rd::ReelmarkVyrelEvent>& recent, double L, int64_t endNanos) {
  ClipEventWindow window;
  // The window reaches back 720 s from the clip's end. The 64-bit operand is needed, as 720 times
  // 1000000000 does not fit in 32 bits.
  const int64_t windowStart = endNanos - int64_t{720} * 1000000000;
  for (size_t i = 0; i < recent.size(); ++i) {
    const auto& event = recent[i];
    if (event.InternalTimestamp < windowStart) {
      // Overwritten for each old event, so it ends as the index of the last one; it keeps its
      // initial value if there is none.
      window.cut = i;
      continue;
    }
    // Counts back from the end of the clip: with L = 60, an event 10 s before the end lies at 50,
    // and one 75 s before it at -15, which is outside. Positions of exactly 0 or L are outside
    // too.
    double p = L - static_cast<double>(endNanos - event.InternalTimestamp) / 1e9;
    if (p > 0 && p < L) {
      auto copy = event;
      copy.ClipTimestamp = p;
      window.events.push_back(std::move(copy));
    }
  }
  return window;
}

// An untrimmed clip is pictured at its middle, a trimmed one at its start: 0 to 60 of 60 s gives
// 30, 12 to 60 gives 12. A clip trimmed only at the end, 0 to 40 of 60, gives 0. Start, end and
// full length must therefore be set before the thumbnail is made.
double thumbnailTime(const rd::ReelmarkClip& clip) {
  if (clip.ClipStartPoint == 0 && clip.ClipEndPoint == clip.FullLength) return clip.FullLength / 2;
  return clip.ClipStartPoint;
}

// Only a first stream with the generic handler name is shown as "Game": "SoundHandler", "Mic"
// gives "Game", "Mic", while a "SoundHandler" in second place keeps its name. Every track starts
// at full volume and unmuted.
std::vector<rd::ReelmarkAudioTrackProps> audioTracksFromStreams(const std::vector<std::string>& names) {
  std::vector<rd::ReelmarkAudioTrackProps> tracks;
  for (size_t i = 0; i < names.size(); ++i) {
    tracks.push_back({.Name = (i == 0 && names[i] == "SoundHandler") ? std::string("Game") : names[i],
                      .Volume = 1.0,
                      .Muted = false});
  }
  return tracks;
}

// Turns the pending record of createClip into a stored clip. The row is created early and marked
// as processing, then events, file information and thumbnail are added, the row is completed, and
// last the metadata is written into the video. A failure before the row exists just drops the
// pending record; a missing file size or failed metadata write after it deletes the clip again.
void reelmarkService::reelmarkClipSaveCallback(const std::string& clipId, std::chrono::nanoseconds length,
                                               std::chrono::system_clock::time_point end,
                                               std::chrono::nanoseconds audioDropped,
                                               std::chrono::nanoseconds videoDropped,
                                               std::chrono::nanoseconds videoAudioDiff, int64_t duplicatedFrames,
                                               const std::optional<base::Error>& err) {
  base::LogDebug("reelmarkClipSaveCallback duplicatedframes copy %d", duplicatedFrames);
  base::LogInfo("CLIP: %v", clipId);
  // Lock order: pendingClipsMutex, then gameSessionMutex, both for the whole callback.
  std::unique_lock pending(pendingClipsMutex);
  std::unique_lock session(gameSessionMutex);
  std::string outcome;  // the failure that deletes the clip; empty while none
  bool rowCreated = false;
  // Each way out goes through here, so the pending entry goes on failure as well as on success.
  // The entry is erased while pendingClipsMutex is still held, and the deletion starts after both
  // locks are released. The reference clip points into that entry and must not be used after this
  // call.
  auto finish = [&] {
    session.unlock();
    pendingClips.erase(clipId);
    pending.unlock();
    if (rowCreated && !outcome.empty()) deleteAfterCreationFailure(clipId, true);
  };
  // 3.
  if (err) {
    // The recorder's message may contain full clip paths, so it passes the sanitizer before it
    // reaches the log.
    auto e = base::Errorf("Clip callback error: %s", pathsSanitizer->SanitizeAbsoluteClipFilePaths(err->Text()));
    base::LogError("%s", e.Text());
    return finish();
  }
  // 4.
  if (!gameSession) {
    auto e = base::Errorf("clip %s was saved without a game session", clipId);
    base::LogError("%s", e.Text());
    sentry->LogReelmarkError(e);
    return finish();
  }
  // A callback for an id that is not pending has no record to save.
  auto found = pendingClips.find(clipId);
  if (found == pendingClips.end()) {
    base::LogError("Clip callback for %s, which is not pending: ignored", clipId);
    return finish();
  }
  // 5.
  rd::ReelmarkClip& clip = found->second;
  // The time of this callback, not of the trigger; the file name made in createClip carries the
  // earlier time.
  clip.RecordingTimestamp = rfc3339(wallNow());
  clip.LastEditTimestamp = clip.RecordingTimestamp;
  // The length really recorded, which need not be the length asked for. Event positions, the end
  // point and the thumbnail time are computed from it.
  clip.FullLength = seconds(length);
  clip.AudioDrop = seconds(audioDropped);
  clip.VideoDrop = seconds(videoDropped);
  clip.VideoAudioDiff = seconds(videoAudioDiff);
  // Replaces the id set when the clip was requested with that of the session now open.
  clip.SessionId = gameSession->Id;
  clip.DuplicatedFramesCount = duplicatedFrames;
  // No game means the clip was asked for by hand, "VOICE_DETECT" stands for the voice trigger, and
  // any other game name is an automatic clip.
  clip.TriggerType = clip.VyrelGame.empty() ? "shortcut" : clip.VyrelGame == "VOICE_DETECT" ? "voice" : "auto";
  // 6.
  if (!initializeClipProcessing(clip)) return finish();
  // From here on a failure has to remove the row and the files, which finish does once outcome is
  // set.
  rowCreated = true;
  // 7. The clip-saved sound: none on this platform.
  if (auto settings = reelmark_config::Config(); settings && settings->ClipSaveSoundEnabled()) {
    (void)settings->ClipSaveSoundVolume();
  }
  // 8.
  if (reelmarkDesktopModeService->IsInDesktopMode()) {
    (void)reelmarkOverlayService->ShowDesktopModeClipCapturedOverlay();
  } else if (auto current = reelmarkGameDetector->GetCurrentReelmarkGame(); current.Game.Id != 0) {
    (void)reelmarkOverlayService->ShowClipCapturedOverlay(current.Hwnd, clip.VyrelGame == "VOICE_DETECT", clip.Game);
  }
  // 10. The clip's game events; reelmarkVyrelEventsMutex comes after gameSessionMutex.
  {
    std::lock_guard events(reelmarkVyrelEventsMutex);
    // Uses the recorder's own end time, so positions match the footage even though this callback
    // runs later.
    auto window = clipEventsInWindow(reelmarkVyrelEvents, clip.FullLength, unixNanosOf(end));
    // The filter may give back no list at all, which is why VyrelEvents is tested before the
    // search below.
    clip.VyrelEvents = options_.rules->FilterEvents(window.events);
    clip.ClipStartPoint = 0;
    const auto& options = gameSession->Game.Options;
    // Unlike hard_start_point_event in createClip, which moves the start of the recording, this
    // option only moves the start point inside a file that keeps its full length.
    if (options && options->contains("soft_start_point_event") && options->at("soft_start_point_event").is_string()) {
      const std::string wanted = options->at("soft_start_point_event").get<std::string>();
      if (!wanted.empty() && clip.VyrelEvents) {
        // The newest match counts: with the wanted event at 20 and 45 s the clip starts at 45.
        // Without a match the start stays at 0.
        for (auto it = clip.VyrelEvents->rbegin(); it != clip.VyrelEvents->rend(); ++it) {
          if (it->Trigger == wanted) {
            clip.ClipStartPoint = it->ClipTimestamp;
            break;
          }
        }
      }
    }
    clip.ClipEndPoint = clip.FullLength;
    // The range is half open: events before index cut go, the one at cut stays. Later events are
    // kept, because another clip may overlap the same stretch of time.
    reelmarkVyrelEvents.erase(reelmarkVyrelEvents.begin(),
                              reelmarkVyrelEvents.begin() + static_cast<std::ptrdiff_t>(window.cut));
  }
  // 11.
  if (auto st = attachFileInfoToClip(clip); !st) {
    // Only an unreadable file size leads here, since the other file details just log their
    // failures. Setting outcome makes finish delete the clip.
    outcome = st.error().Text();
    return finish();
  }
  // 12. systemInfoMutex comes last.
  {
    std::lock_guard info(systemInfoMutex);
    auto settings = reelmark_config::Config();
    (void)reelmark_analytics::Track(reelmark_analytics::ClipCaptured(clip, systemInfoError, systemInfo,
                                                                     settings ? settings->GetTovaAppVersion() : ""));
  }
  // 13-14.
  ++gameSession->ClipCapturedCount;
  (void)completeClipProcessing(clip, clipId);
  // 15.
  if (auto st = saveClipInfoToFile(clip); !st) {
    // The row is already complete at this point, yet the clip is still removed: a file without its
    // record is not kept.
    base::LogError("Error writing metadata to clip: %v", st.error());
    outcome = st.error().Text();
  }
  finish();
}

// Runs as a task of its own, so the recorder's callback does not wait for the deletion.
void reelmarkService::deleteAfterCreationFailure(const std::string& clipId, bool removeFiles) {
  std::weak_ptr<reelmarkService> weak = weak_from_this();
  // The weak pointer keeps a waiting task from prolonging the life of the service; if the service
  // has gone by then, nothing is deleted.
  tasks_.CallWithPanicProtectionInNewTask(
      [weak, clipId, removeFiles] {
        auto self = weak.lock();
        if (!self) return;
        // The two fixed words are the reason and source reported to analytics. A failed deletion
        // is only logged, and the ClipDeleted push goes out either way.
        if (auto st = self->DeleteClip(clipId, removeFiles, "create_failure", "internal"); !st) {
          base::LogError("Error deleting Reelmark clip in DB for clip id %#v: %s", clipId, st.error().Text());
        }
        (void)self->options_.pushes->ClipDeleted(clipId);
      },
      std::string(reelmark_panic::kDeleteAfterCreationFailureTask), false);
}

base::Status reelmarkService::initializeClipProcessing(rd::ReelmarkClip& clip) {
  // Set before the row is written, so a reader of the database can tell an unfinished clip from a
  // finished one.
  clip.IsProcessing = true;
  if (auto st = db->CreateReelmarkClip(clip); !st) {
    base::LogError("Error creating Reelmark clip in DB for clip info %s: %s", base::JsonMarshal(clip).value_or(clip.Id),
                   st.error().Text());
    // Returns before the push, so a clip that has no row is not announced.
    return st;
  }
  (void)options_.pushes->NewClipCreated(clip.Id);
  return {};
}

base::Status reelmarkService::completeClipProcessing(rd::ReelmarkClip& clip, const std::string& id) {
  // Second half of initializeClipProcessing: the same row is updated with what was gathered since,
  // and the same push is sent again so that listeners read it afresh.
  clip.IsProcessing = false;
  if (auto st = db->UpdateReelmarkClip(clip); !st) {
    base::LogError("Error creating Reelmark clip in DB for clip info %s: %s", base::JsonMarshal(clip).value_or(clip.Id),
                   st.error().Text());
    return st;
  }
  (void)options_.pushes->NewClipCreated(id);
  return {};
}

// Resolution, thumbnail and audio tracks are optional, and their failures are only logged. The
// file size is the one detail that fails the call, because without it the file is missing or
// cannot be read.
base::Status reelmarkService::attachFileInfoToClip(rd::ReelmarkClip& clip) {
  attachClipResolution(clip);
  // The first list holds just the two ends, so a clip of 60 s starts with 0 and 60.
  clip.Keyframes = std::vector<double>{0, clip.FullLength};
  (void)attachThumbnailPath(clip);
  if (auto st = attachFilesize(clip); !st) return st;
  attachClipAudioTrack(clip);
  return {};
}

void reelmarkService::attachClipResolution(rd::ReelmarkClip& clip) {
  // Zero stands for unknown: when the resolution cannot be read, both fields are stored as 0 and
  // the clip is kept.
  int64_t width = 0, height = 0;
  if (auto size = reelmark_ffmpeg::GetClipResolution(clip)) {
    width = size->first;
    height = size->second;
  } else {
    base::LogInfo("Error getting resolution of clip %s: %s", clip.Id, size.error().Text());
  }
  clip.FileResolutionWidth = width;
  clip.FileResolutionHeight = height;
}

void reelmarkService::attachClipAudioTrack(rd::ReelmarkClip& clip) {
  auto names = ffmpegService->GetAudioTrackIds(clip.Path);
  if (!names) {
    base::LogInfo("Error getting the audio tracks of clip %s: %s", clip.Id, names.error().Text());
    // AudioTracksProps keeps the value it had, so an error is not recorded as a list without
    // tracks.
    return;
  }
  clip.AudioTracksProps = audioTracksFromStreams(*names);
}

// Reports success even when no picture could be made; an empty ThumbnailPath is the sign of that,
// and the clip goes on without one.
base::Status reelmarkService::attachThumbnailPath(rd::ReelmarkClip& clip) {
  auto path = generateThumbnail(clip);
  if (!path) {
    base::LogError("Could not create thumbnail for clip: %s Error: %s", clip.Id, path.error().Text());
    clip.ThumbnailPath.clear();
  } else {
    clip.ThumbnailPath = *path;
  }
  return {};
}

base::Status reelmarkService::attachFilesize(rd::ReelmarkClip& clip) {
  // A default status is a success, so only the two failing branches assign it.
  base::Status st;
  if (clip.Path.empty()) {
    st = base::Fail(base::Errorf("Cannot get file size for blank path"));
  } else {
    // The error code form reports a missing file as a status instead of throwing through the
    // callback, which holds two locks.
    std::error_code ec;
    auto size = fs::file_size(clip.Path, ec);
    if (ec) {
      st = base::Fail(base::Errorf("Error reading file %s: %s", clip.Path, ec.message()));
    } else {
      clip.Filesize = static_cast<int64_t>(size);
    }
  }
  if (!st) base::LogError("Could not get filesize for path %s: %s", clip.Path, st.error().Text());
  return st;
}

// Returns the path only when the picture was written. The name joins the clip's file name with the
// recording second: clip.mp4 recorded at 1700000000 gives clip-1700000000-thumb.jpg.
base::Result<std::string> reelmarkService::generateThumbnail(const rd::ReelmarkClip& clip) {
  int64_t when = 0;
  if (auto t = base::ParseRFC3339(clip.RecordingTimestamp)) {
    when = t->Unix();
  } else {
    // An unreadable timestamp does not cost the clip its picture; the current time takes its place
    // in the name.
    base::LogWarn("Error parsing \"%s\" timestamp: %v", clip.RecordingTimestamp, t.error());
    when = std::chrono::duration_cast<std::chrono::seconds>(wallNow().time_since_epoch()).count();
  }
  std::string stem = fs::path(clip.Path).filename().string();
  // Only the last extension is cut, so "a.b.mp4" keeps "a.b".
  if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  auto settings = reelmark_config::Config();
  std::string thumbs = settings ? settings->ThumbsDirectory() : std::string();
  // Made by its first writer: a file adopted before anything was recorded has its picture too.
  // The clip folders and files are the user's alone.
  if (!thumbs.empty()) (void)base::MakePrivateFolders(thumbs);
  std::string path = (fs::path(thumbs) / base::Sprintf("%s-%d-thumb.jpg", stem, when)).string();
  // The clip's start and end points decide which frame is taken, so they have to be settled before
  // this call.
  auto st = reelmark_ffmpeg::GetThumbnailFromFile(clip.Path, path, thumbnailTime(clip));
  if (!st) return base::Fail(st.error());
  (void)base::KeepPrivate(path);
  return path;
}

// Writes a second copy of the video with the record in it, then puts that copy in place of the
// original. Until the rename the original is untouched, so a failure on the way leaves the
// recorded file as it was.
base::Status reelmarkService::saveClipInfoToFile(const rd::ReelmarkClip& clip) {
  // 1.
  auto shared = db->GetReelmarkSharedClipsByClipId(clip.Id);
  // Shared clips are part of the record, so a failed query stops here instead of writing a record
  // that seems to say there are none.
  if (!shared) return base::Fail(shared.error());
  // 2.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  // Five random names are tried, and one that is already taken is skipped. The copy lies beside
  // the clip, which keeps the rename within one file system; a rename across two would fail.
  for (int i = 0; i < 5 && temp.empty(); ++i) {
    std::string candidate = clip.Path + ".meta" + std::to_string(random() % 1000000000);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) temp = candidate;
  }
  if (temp.empty()) {
    base::LogError("could not make a temp file for %s", clip.Path);
    return base::Fail(base::Errorf("could not make a temp file for %s", clip.Path));
  }
  // 3-5. The temporary copy goes on every path; after the rename nothing is left of it. It is
  // made 0600 before ffmpeg writes into it, so that the clip stays the user's alone.
  (void)base::KeepPrivate(temp, true);
  base::Status st = reelmark_ffmpeg::WriteMetadataToFile(clip.Path, temp, clipToFileMetadata(*shared, clip));
  // Reached only after a successful write. A copy that another process still holds open after the
  // last check is not moved into place, and the call fails.
  if (st) st = waitForFileRelease(temp, 5, std::chrono::milliseconds(200));
  if (st) {
    std::error_code ec;
    // On Linux the rename replaces the target in one step, so someone opening the clip finds
    // either the old file or the new one, not a half-written one.
    fs::rename(temp, clip.Path, ec);
    if (ec) {
      // The payload keeps the operation and both paths as fields, so a caller can examine the
      // failure without parsing the message.
      st = base::Fail(base::Error::WithPayload(base::Sprintf("rename %s %s: %s", temp, clip.Path, ec.message()),
                                               LinkError{.Op = "rename", .Old = temp, .New = clip.Path}));
    }
  }
  std::error_code ignored;
  fs::remove(temp, ignored);
  return st;
}

// Accepts only a file lying directly in the folder: for "/clips", "/clips/a.mp4" passes and
// "/clips/x/a.mp4" is refused. An empty folder, as DeleteClip passes without settings, is refused
// before any comparison.
base::Result<std::string> fileWithin(const std::string& folder, const std::string& path) {
  if (folder.empty()) return base::Fail(base::Errorf("no folder of the clip service for %s", base::strings::Excerpt(path)));
  if (base::path::Dir(path) != base::path::Clean(folder)) {
    return base::Fail(base::Errorf("%s is not a file of %s", base::strings::Excerpt(path), folder));
  }
  // The result is built anew from the folder and the last element of the path, so what gets
  // removed is a single name inside that folder.
  return base::path::JoinWithin(folder, base::path::Base(path), base::path::NameRule::kSingleElement);
}

// The row is read first because it holds the paths of the files, which could not be found once it
// is deleted. Then it is marked, the files are listed, the row is deleted and the files are
// removed. Without removeFiles only the database changes.
base::Status reelmarkService::DeleteClip(const std::string& clipId, bool removeFiles, const std::string& reason,
                                         const std::string& source) {
  if (!db) return base::Fail(base::Errorf("reelmark service not initialized"));
  auto clip = db->GetReelmarkClipById(clipId);
  if (!clip) return base::Fail(clip.error());
  // If marking fails the call ends here, with the row and the files still in place.
  if (auto st = db->MarkClipForDeletion(clipId); !st) return st;
  std::vector<std::string> files;
  if (removeFiles) {
    auto settings = reelmark_config::Config();
    // Only files of the service's own folders: a stored path elsewhere is left alone.
    auto own = [&](const std::string& folder, const std::string& path) {
      if (path.empty()) return;
      auto file = fileWithin(folder, path);
      if (!file) {
        base::LogError("Not removing %s of clip %s: %v", base::strings::Excerpt(path), clipId, file.error());
        return;
      }
      // Paths are only collected at this stage; removal waits until the row has been dealt with.
      files.push_back(*file);
    };
    // Without settings both folders are empty, so fileWithin refuses the paths, the refusal is
    // logged and the files stay.
    own(settings ? settings->CaptureDirectory() : std::string(), clip->Path);
    own(settings ? settings->ThumbsDirectory() : std::string(), clip->ThumbnailPath);
    // The extracted tracks and their pictures, named as ExtractAudioTracks names them.
    if (settings && clip->AudioTracksProps) {
      // The files are named by track position: clip "abc" with two tracks gives abc-0.m4a and
      // abc-1.m4a, each with a picture such as abc-0.m4a.png. A track that was never extracted has
      // no file, which the removal below tolerates.
      for (size_t i = 0; i < clip->AudioTracksProps->size(); ++i) {
        auto track = base::path::JoinWithin(settings->AudioTracksDirectory(), base::Sprintf("%s-%d.m4a", clipId, i),
                                            base::path::NameRule::kSingleElement);
        if (!track) continue;
        files.push_back(*track);
        files.push_back(*track + ".png");
      }
    }
  }
  // The result is kept, not acted on at once: the files are removed and the deletion is reported
  // in either case, and the caller learns of a database error at the end.
  auto st = db->DeleteReelmarkClipById(clipId);
  // Kept files would be adopted again by the next folder scan; a missing one is no error.
  for (const auto& file : files) {
    std::error_code ec;
    fs::remove(file, ec);
    // A file that could not be removed is logged and the rest are still tried; it does not change
    // the returned status.
    if (ec) base::LogError("Error removing %s of clip %s: %s", file, clipId, ec.message());
  }
  (void)reelmark_analytics::Track(reelmark_analytics::ClipDeleted(*clip, reason, source));
  return st;
}

}  // namespace core::models::reelmark
