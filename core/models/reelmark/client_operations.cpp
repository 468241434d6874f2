// The clip service's operations for the client: edits, exports, screenshots, trims, montages,
// uploads, deletion, settings and the small forwarders to the other clip parts.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/db_reelmark/db_reelmark.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/reelmark/multimedia_devices/multimedia_devices.h"
#include "core/models/reelmark/reelmark.h"
#include "core/models/reelmark/reelmark_analytics/reelmark_analytics.h"
#include "core/models/reelmark/reelmark_config/reelmark_config.h"
#include "core/models/reelmark/reelmark_desktop_mode/reelmark_desktop_mode.h"
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"
#include "core/models/reelmark/reelmark_library_scanning/reelmark_library_scanning.h"
#include "core/models/reelmark/reelmark_montage/reelmark_montage.h"
#include "core/models/reelmark/reelmark_sentry/reelmark_sentry.h"
#include "core/models/reelmark/reelmark_subapp_actions_ws/reelmark_subapp_actions_ws.h"
#include "core/models/reelmark/upload/upload.h"
#include "core/reelmark_disk/reelmark_disk.h"
#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "core/reelmark_localization/reelmark_localization.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "platform/sysinfo/sysinfo.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/private_file.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"

namespace core::models::reelmark {

namespace {

namespace fs = std::filesystem;

// One error text for calls that come before the service is ready. UpdateSettings and SetEnabled
// also return it when the service is initialized but Config() yields no settings.
base::Error notInitialized() { return base::Errorf("reelmark service not initialized"); }

// Fractions of a second are dropped before formatting, so two stamps taken within the same second
// come out as equal texts. The text is in local time with its offset, as RFC 3339 has it.
std::string nowText(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return base::FormatRFC3339(base::Time::FromUnix(secs).Local());
}

// The size of the file at `path` with the two texts the clip service reports.
base::Result<int64_t> fileSize(const std::string& path) {
  // A blank path gets its own text here; otherwise it would surface as a file system error with no
  // path in it.
  if (path.empty()) return base::Fail(base::Errorf("Cannot get file size for blank path"));
  std::error_code ec;
  // The overload with an error code is used so that a missing or unreadable file comes back as a
  // Result and not as an exception.
  auto size = fs::file_size(path, ec);
  if (ec) return base::Fail(base::Errorf("Error reading file %s: %s", path, ec.message()));
  return static_cast<int64_t>(size);
}

// Down to the frame grid; a clip without a frame rate is not snapped.
double snap(double t, int64_t framerate) {
  // A framerate of 0 would make the division below 0 / 0, and the NaN would spread into every time
  // computed from it.
  if (framerate <= 0) return t;
  const double f = static_cast<double>(framerate);
  // Multiplying gives a frame number, floor drops the part of a frame, and dividing turns it back
  // into seconds. At 50 frames per second, 5.01 becomes 250.5, then 250, then 5.0.
  return std::floor(t * f) / f;
}

// Empty when no settings are loaded, so callers get a string in either case and need no null
// check.
std::string captureDirectory() {
  auto settings = reelmark_config::Config();
  return settings ? settings->CaptureDirectory() : std::string();
}

}  // namespace

// ---- Pure pieces ------------------------------------------------------------------------------

TrimWindow trimWindow(double start, double end, int64_t framerate) {
  // Both ends go down to the frame grid first and the length is taken from the snapped ends, not
  // from the raw ones. At 60 frames per second, 1.01 to 2.51 becomes 1.0 to 2.5 with a duration of
  // 1.5, where the raw ends are moved by different amounts in general.
  TrimWindow w;
  w.start = snap(start, framerate);
  w.end = snap(end, framerate);
  w.duration = snap(w.end - w.start, framerate);
  return w;
}

// Keeps the effects that overlap the window from s to e, cuts them to it and counts their times
// from s. With a window of 10 to 20, an effect at 8 to 12 becomes 0 to 2, one at 18 to 25 becomes
// 8 to 10, and one at 20 to 22 is dropped. The loop works on copies, so the caller's list stays as
// it was.
std::vector<rd::Effect> trimEffects(const std::vector<rd::Effect>& effects, double s, double e) {
  std::vector<rd::Effect> kept;
  for (auto effect : effects) {
    // Both comparisons are strict: an effect that merely touches an edge of the window would be
    // cut down to zero length, so it is left out.
    if (!(effect.Start < e && effect.End > s)) continue;
    effect.Start = std::max(effect.Start, s) - s;
    effect.End = std::min(effect.End, e) - s;
    kept.push_back(std::move(effect));
  }
  return kept;
}

// An event is a single point in time, so it is either kept whole or dropped, never cut. Both edges
// are excluded: with a window of 10 to 20, an event at 12.5 moves to 2.5, while events at exactly
// 10 or 20 are dropped.
std::vector<rd::ReelmarkVyrelEvent> trimEvents(const std::vector<rd::ReelmarkVyrelEvent>& events, double s, double e) {
  std::vector<rd::ReelmarkVyrelEvent> kept;
  for (auto event : events) {
    if (!(event.ClipTimestamp > s && event.ClipTimestamp < e)) continue;
    event.ClipTimestamp -= s;
    kept.push_back(std::move(event));
  }
  return kept;
}

// Picks up to one second of the clip around the wanted time, and where the still lies inside that
// stretch. For a 10 second clip at 50 frames per second, a time of 5.01 gives 4.5 to 5.5 with
// offset 0.5. A time of 10 gives 9.5 to 10, and the frame is pulled back to 9.98, so the offset is
// 0.48.
ScreenshotWindow screenshotWindow(double seconds, int64_t framerate, double fullLength) {
  const double c = snap(seconds, framerate);
  ScreenshotWindow w;
  // Near the start the window is shortened, not shifted: a time of 0.2 gives a start of 0 and an
  // offset of 0.2, so the offset is not a fixed half second.
  w.start = std::max(c - 0.5, 0.0);
  w.end = std::min(c + 0.5, fullLength);
  // A time at the clip's end names no frame (the last one starts a frame earlier), and a still
  // asked for there would be empty: it is the last frame's.
  double frame = c;
  if (framerate > 0) frame = std::min(c, fullLength - 1.0 / static_cast<double>(framerate));
  // The offset counts from the window's start and not from the clip's, because TakeScreenShot
  // makes this window the clip's bounds before encoding. The lower bound of 0 covers a clip
  // shorter than one frame, where the last frame's time computed above is negative.
  w.offset = std::max(frame - w.start, 0.0);
  return w;
}

// ---- Paths and names of the client's operations -------------------------------------------------

// The folder a writer writes into, made when missing: the clip service's own folders under the
// capture and data folders are made by the first writer, the user's alone (0700) as the rest of
// the data folder.
static base::Status makeFolderFor(const std::string& folder) {
  std::error_code ec;
  // An empty folder name counts as success, as there is nothing to make. A folder that already
  // exists is returned untouched, so its permissions are not changed here.
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  return base::MakePrivateFolders(folder);
}

// No id or time is added to the name, so the path follows from the settings and the clip's name
// alone. Exports without a chosen path and the temporary file of UploadClip both use it.
std::string reelmarkService::getDefaultClipPath(const rd::ReelmarkClip& clip) {
  auto settings = reelmark_config::Config();
  const std::string folder = settings ? settings->SharedClipDirectory() : std::string();
  return (fs::path(folder) / (removeSpecialCharsFromFilename(clip.Name) + ".mp4")).string();
}

std::string reelmarkService::getDefaultScreenshotFolder() {
  return (fs::path(captureDirectory()) / "Screenshots").string();
}

// The current time goes into the name together with the game's, so asking twice may give two
// different paths. Callers should ask once and keep the answer, as TakeScreenShot does.
std::string reelmarkService::getDefaultScreenshotPath(const rd::ReelmarkClip& clip) {
  return (fs::path(getDefaultScreenshotFolder()) / (convertGameNameForFilename(clip.LastGameName, wallNow()) + ".png"))
      .string();
}

std::string reelmarkService::formatTrimName(std::chrono::system_clock::time_point t) {
  auto title = reelmark_localization::GetLocalizedText("reelmark.defaultTrimClipTitle");
  // A missing title text leaves the trim without a name but does not stop it; CreateMontage treats
  // the same case as an error.
  if (!title) return "";
  return replaceDay(*title, t);
}

base::Status reelmarkService::exportReelmarkClip(std::stop_token cancel, const std::string& exportSession,
                                                 const std::string& outputPath, const rd::ReelmarkClip& clip,
                                                 const rd::ClipEncodingParams& params,
                                                 const std::vector<rd::ReelmarkTextEffectBase64>& textEffects) {
  auto settings = reelmark_config::Config();
  // A shared clip is branded whatever the setting says. For other clips the user's setting
  // decides, and without loaded settings there is no branding.
  const bool brand = params.IsShared || (settings && settings->BrandExportedClips());
  return reelmark_ffmpeg::EncodeReelmarkClip(cancel, exportSession, outputPath, brand, clip, params, textEffects);
}

// ---- Saving edits -------------------------------------------------------------------------------

std::pair<rd::ReelmarkClip, base::Status> reelmarkService::SaveClip(const rd::ReelmarkClip& clip, bool manuallyTrimmed,
                                                                    bool userEdit, const std::string& source) {
  // On failure the clip in the pair is an empty one, so callers have to look at the status before
  // using it.
  if (!initialized_) return {{}, base::Fail(notInitialized())};
  auto copy = clip;
  // The flag is only ever raised here. Passing false keeps the value the clip came with, so a clip
  // trimmed by hand earlier stays marked.
  if (manuallyTrimmed) copy.IsManuallyTrimmed = true;
  if (userEdit) copy.LastUserEditTimestamp = nowText(wallNow());
  // manuallyTrimmed serves twice: it marks the clip, and it asks the helper for a new thumbnail.
  // The general edit stamp is set for each save through here, unlike the user edit stamp above.
  return saveClipHelper(true, manuallyTrimmed, source, copy);
}

// Writes a clip to the database and to its info file, with the stored record read first as the
// base for comparison. The steps that can fail outright come before the database update, and the
// old thumbnail goes only after it, so a failed update never leaves the record naming a picture
// that was just removed. UploadClip uses it too, without a new thumbnail.
std::pair<rd::ReelmarkClip, base::Status> reelmarkService::saveClipHelper(bool stampEdit, bool regenerateThumbnail,
                                                                          const std::string& source,
                                                                          const rd::ReelmarkClip& given) {
  // 1.
  auto stored = db->GetReelmarkClipById(given.Id);
  // An unknown id ends the save before anything is written, so this updates existing clips and
  // does not create new ones.
  if (!stored) return {{}, base::Fail(base::Errorf("Could not find clip \"%s\": %w", given.Id, stored.error()))};
  const std::string oldThumbnail = stored->ThumbnailPath;
  auto clip = given;
  // 2.
  if (stampEdit) clip.LastEditTimestamp = nowText(wallNow());
  // 3.
  if (regenerateThumbnail) {
    auto thumbnail = generateThumbnail(clip);
    // Returning here leaves the stored record and its old thumbnail as they were.
    if (!thumbnail) return {{}, base::Fail(thumbnail.error())};
    clip.ThumbnailPath = *thumbnail;
  }
  // 4.
  if (auto st = db->UpdateReelmarkClip(clip); !st) return {{}, st};
  // 5. The new thumbnail is named after the same file and time as the old one: removing the old
  // path then would remove the new picture.
  // Only a picture of the thumbnails folder goes: a stored path elsewhere is left alone.
  if (regenerateThumbnail && !oldThumbnail.empty() && oldThumbnail != clip.ThumbnailPath) {
    auto settings = reelmark_config::Config();
    auto old = fileWithin(settings ? settings->ThumbsDirectory() : std::string(), oldThumbnail);
    std::error_code ec;
    if (!old) {
      // A refused or failed removal is only logged: the record already names the new picture, and
      // a leftover file is no reason to fail the save.
      base::LogWarn("Not removing old thumbnail file: %v", old.error());
    } else if (!fs::remove(*old, ec) || ec) {
      // fs::remove returns false without setting an error when the file is not there, so that case
      // gets the matching text by hand; otherwise the log would report success as the reason.
      base::LogWarn("Error removing old thumbnail file \"%s\": %s", oldThumbnail,
                    ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
  }
  // 6.
  base::Status result;
  if (auto st = saveClipInfoToFile(clip); !st) {
    // This one kind of error does not reach the caller, who sees a successful save because the
    // database already holds the clip.
    if (isRenameLinkError(st.error())) {
      base::LogInfo("save clip info failed, continue: %v", st.error());
    } else {
      // The error is kept and not returned at once, so that the analytics below still run for a
      // change the database has already taken.
      result = st;
    }
  }
  // 7.
  if (stored->LastViewTimestamp == clip.LastViewTimestamp) {
    (void)reelmark_analytics::Track(reelmark_analytics::ClipEdited(*stored, clip, source));
  } else {
    // A changed view stamp means that the save records a viewing, so it is reported as one and not
    // as an edit. Each save sends one of the two events, never both.
    trackAnalytics("Clip Viewed", {{"clip_id", stored->Id},
                                   {"clip_last_viewed_old", stored->LastViewTimestamp},
                                   {"clip_last_viewed_new", clip.LastViewTimestamp}});
  }
  // The clip is filled in even when the status is an error from step 6, because the database
  // update has gone through by then.
  return {clip, result};
}

// ---- Exports and screenshots ------------------------------------------------------------------

base::Result<rd::ReelmarkClip> reelmarkService::ExportClipAndSavePath(
    std::stop_token cancel, const std::string& exportSession, const rd::ReelmarkClip& clip,
    const rd::ClipEncodingParams& params, const std::string& outputPath,
    const std::vector<rd::ReelmarkTextEffectBase64>& textEffects) {
  if (!initialized_) return base::Fail(notInitialized());
  // The client names where the export goes: only an mp4 file at an absolute path, never a
  // relative one resolved against the core's working folder.
  if (!outputPath.empty()) {
    // The length is checked first because size() - 4 would wrap around for a shorter path and
    // substr would throw. Case does not matter, so a path ending in .MP4 is accepted.
    const bool mp4 = outputPath.size() >= 4 && base::strings::EqualFold(outputPath.substr(outputPath.size() - 4), ".mp4");
    // A NUL inside the path would end it early for C file functions: the check would see the .mp4
    // ending while the file opened had a shorter name.
    if (!fs::path(outputPath).is_absolute() || !mp4 || outputPath.find('\0') != std::string::npos) {
      return base::Fail(base::Errorf("Error exporting clip: invalid export path"));
    }
  }
  // 1.
  const std::string path = outputPath.empty() ? getDefaultClipPath(clip) : outputPath;
  // Only the service's own default folder is created. For a path chosen by the client, nothing is
  // made here.
  if (outputPath.empty()) {
    if (auto st = makeFolderFor(fs::path(path).parent_path().string()); !st) {
      return base::Fail(base::Errorf("Error exporting clip: %s", st.error().Text()));
    }
  }
  // 2-3.
  if (auto st = exportReelmarkClip(cancel, exportSession, path, clip, params, textEffects); !st) {
    // Cancellation is checked before the error is looked at, so a failure caused by stopping is
    // neither logged nor reported. The caller gets success with an empty clip and can tell it by
    // the blank Id.
    if (cancel.stop_requested()) return rd::ReelmarkClip{};
    if (const auto* big = st.error().As<reelmark_ffmpeg::FileTooBigErr>()) {
      base::LogError("Error exporting clip: file too big, grew larger than %d bytes", big->TargetSize);
      // This error is passed on as it is, not wrapped in new text, which keeps its type for the
      // caller to test. It is also not sent to sentry, unlike the other encoding errors.
      return base::Fail(st.error());
    }
    // Paths are taken out of the text before it is used, since the same error goes both to sentry
    // and to the client.
    auto err = base::Errorf("Error exporting clip: %s", pathsSanitizer->SanitizeAbsoluteClipFilePaths(st.error().Text()));
    sentry->LogReelmarkError(err);
    return base::Fail(err);
  }
  // 4.
  if (cancel.stop_requested()) {
    // The encoder can finish with success although a stop was requested. Returning here keeps the
    // cancelled export out of the database.
    base::LogInfo("Export canceled");
    return rd::ReelmarkClip{};
  }
  // 5.
  auto size = fileSize(path);
  if (!size) return base::Fail(base::Errorf("Could not get filesize for path %s: %s", path, size.error().Text()));
  // 6.
  if (auto st = db->UpdateReelmarkClipTrimmedClipInfo(clip.Id, path, *size); !st) {
    return base::Fail(base::Errorf("Error recording trimmed clip path (%s) and trimmed filesize (%d) for clip %s in DB: %s",
                                   path, *size, clip.Id, st.error().Text()));
  }
  // 7.
  auto exported = clip;
  // The two values just written to the database are set on the copy by hand, without reading the
  // record again. The other fields are those the client sent, not the stored ones.
  exported.TrimmedClipPath = path;
  exported.TrimmedFilesize = *size;
  return exported;
}

base::Result<std::string> reelmarkService::TakeScreenShot(std::stop_token cancel, const std::string& clipId,
                                                          double seconds, const std::vector<rd::Effect>& effects,
                                                          const std::vector<rd::ReelmarkTextEffectBase64>& textEffects) {
  if (!initialized_) return base::Fail(notInitialized());
  // 1.
  auto clip = db->GetReelmarkClipById(clipId);
  if (!clip) return base::Fail(clip.error());
  // 2-3.
  auto window = screenshotWindow(seconds, clip->Framerate, clip->FullLength);
  // The window replaces the clip's bounds on this loaded copy only. Nothing writes it back, so the
  // user's stored trim is not affected.
  clip->ClipStartPoint = window.start;
  clip->ClipEndPoint = window.end;
  // 4.
  const std::string folder = getDefaultScreenshotFolder();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // A folder that is merely missing sets no error and is created below. An error here means its
    // state could not be read at all, for instance for lack of permission.
    if (ec) return base::Fail(base::Errorf("stat %s: %s", folder, ec.message()));
    if (auto st = base::MakePrivateFolders(folder); !st) return base::Fail(st.error());
  }
  // 5-6.
  const std::string path = getDefaultScreenshotPath(*clip);
  if (auto st = reelmark_ffmpeg::EncodeReelmarkScreenshot(cancel, effects, path, window.offset, *clip, textEffects); !st) {
    return base::Fail(st.error());
  }
  return path;
}

// ---- Uploads ------------------------------------------------------------------------------------

base::Result<rd::UploadResponse> reelmarkService::UploadClip(const rd::ReelmarkUpload& request) {
  if (!initialized_) return base::Fail(notInitialized());
  // 1.
  auto clip = db->GetReelmarkClipById(request.ClipId);
  if (!clip) return base::Fail(clip.error());
  // 2. Whatever happens below: the queue closes (ending the forwarding task), then the shared
  // version goes.
  const std::string sharedPath = getDefaultClipPath(*clip);
  // The queue is shared because the forwarding task can still be holding it when this function has
  // returned.
  auto queue = std::make_shared<upload::ProgressQueue>(210);
  // Built before the first step that can fail from here on, so each return below runs its
  // destructor. A plain call at the end would be skipped by the early returns.
  struct Cleanup {
    std::shared_ptr<upload::ProgressQueue> queue;
    std::string path;
    ~Cleanup() {
      (void)queue->Close();
      std::error_code ec;
      // No file to remove is normal when the upload failed before the shared version was written,
      // so this is only noted in the log.
      if (!fs::remove(path, ec) || ec) base::LogInfo("error removing shared version of the clip after upload");
    }
  } cleanup{queue, sharedPath};
  if (auto st = makeFolderFor(fs::path(sharedPath).parent_path().string()); !st) return base::Fail(st.error());
  // 3.
  tasks_.CallWithPanicProtectionInNewTask(
      [queue, pushes = options_.pushes, clipId = request.ClipId, service = request.UploadService] {
        // The task works on its own copies of the queue, the push target and the two names. It may
        // run past the end of UploadClip, when the request it came from could be gone.
        for (;;) {
          auto status = queue->Receive({});
          if (!status) return;
          (void)pushes->UploadStatus(clipId, service,
                                     {.Step = static_cast<int64_t>(status->Step),
                                      .StepProgress = status->StepProgress,
                                      .StepProgressIndeterminate = status->StepProgressIndeterminate});
        }
      },
      std::string(reelmark_panic::kUploadClipTask), false);
  // 4.
  auto result = uploadService->UploadReelmarkClipToService(
      request.Session, request.UploadService, sharedPath, request.Title, *clip, request.Description,
      request.ExtraParameters, queue, request.TextBase64s.value_or(std::vector<rd::ReelmarkTextEffectBase64>{}));
  // 5.
  if (result.err) {
    (void)queue->Send(rd::UploadStatus{.Step = rd::UploadStep::kFailure});
    // The failure step has to be sent before this return, because leaving the function closes the
    // queue.
    return base::Fail(*result.err);
  }
  // 6.
  rd::ReelmarkSharedClip shared;
  shared.UploadService = request.UploadService;
  shared.URL = result.url;
  shared.URLCopied = false;
  shared.Timestamp = nowText(wallNow());
  if (auto st = db->SaveReelmarkSharedClip(request.ClipId, shared); !st) return base::Fail(st.error());
  // 7. The clip's files carry the new shared clip.
  auto again = db->GetReelmarkClipById(request.ClipId);
  // The record is read again because the clip loaded at the start does not hold the new shared
  // entry, and saving that older copy would write the outdated version to the database and to the
  // info file.
  if (!again) return base::Fail(again.error());
  // The edit stamp is renewed, but the thumbnail is kept, as sharing does not change the picture.
  // An empty source goes to the analytics.
  if (auto [saved, st] = saveClipHelper(true, false, "", *again); !st) return base::Fail(st.error());
  // 8.
  (void)queue->Send(rd::UploadStatus{.Step = rd::UploadStep::kSuccess});
  return rd::UploadResponse{.Url = result.url, .ReasonForError = result.reasonForError, .StatusCode = result.statusCode};
}

// The clip is loaded only to refuse an unknown id; its contents are not used. The service name is
// put in lower case before it is passed on.
base::Status reelmarkService::CancelUpload(const rd::ReelmarkUpload& request) {
  if (!initialized_) return base::Fail(notInitialized());
  auto clip = db->GetReelmarkClipById(request.ClipId);
  if (!clip) return base::Fail(clip.error());
  return uploadService->CancelUpload(request.ClipId, base::strings::ToLower(request.UploadService));
}

base::Status reelmarkService::ClearLocalData(const std::string& uploadService) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->ClearLocalUploadServiceData(uploadService);
}

base::Status reelmarkService::CopyURL(const std::string& url) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->CopyURL(url);
}

// ---- Trims and montages -------------------------------------------------------------------------

base::Result<rd::ReelmarkClip> reelmarkService::TrimReelmarkClip(std::stop_token cancel, const rd::ReelmarkClip& source) {
  // Makes a new clip out of the stretch between the source's start and end points. The source is
  // only read; the copy gets its own id, file, stamps and times.
  if (!initialized_) return base::Fail(notInitialized());
  // 1.
  auto clip = source;
  base::Error uuidError("");
  std::string id = base::NewUUIDString(&uuidError);
  // The id function reports trouble through the error passed to it, so a blank text means success.
  // Stopping here comes before any record or file exists.
  if (!uuidError.Text().empty()) {
    base::LogError("could not create UUID: %v", uuidError);
    return base::Fail(uuidError);
  }
  // 2.
  auto w = trimWindow(source.ClipStartPoint, source.ClipEndPoint, source.Framerate);
  // 3.
  auto now = wallNow();
  // One reading of the clock serves the stamp, the title and the file name, so they agree even
  // when the trim starts just before midnight.
  clip.Id = id;
  // Times now count from the start of the new file. A source window of 1.0 to 2.5 gives a start of
  // 0, an end and full length of 1.5, and keyframes at 0 and 1.5; the source's own keyframes would
  // point at wrong places in the shorter file.
  clip.ClipStartPoint = 0;
  clip.ClipEndPoint = w.duration;
  clip.FullLength = w.duration;
  clip.Keyframes = std::vector<double>{0, w.duration};
  clip.Tags = std::vector<rd::ReelmarkClipTag>{};
  clip.RecordingTimestamp = nowText(now);
  // These stamps describe what was done to the source, and the new clip has been neither edited
  // nor viewed yet.
  clip.LastEditTimestamp.clear();
  clip.LastViewTimestamp.clear();
  clip.LastUserEditTimestamp.clear();
  clip.TriggerType = "trimmed";
  clip.IsManuallyTrimmed = false;
  clip.Name = formatTrimName(now);
  clip.Path = (fs::path(captureDirectory()) / (convertGameNameForFilename(clip.LastGameName, now) + "_trim.mp4")).string();
  // 4-5.
  clip.Effects = trimEffects(source.Effects.value_or(std::vector<rd::Effect>{}), w.start, w.end);
  // A source without a list is treated as one with an empty list, so the trimmed clip always has
  // both lists set. They are cut with the same snapped window as the video and so stay in step
  // with it.
  clip.VyrelEvents = trimEvents(source.VyrelEvents.value_or(std::vector<rd::ReelmarkVyrelEvent>{}), w.start, w.end);
  // 6.
  if (auto st = db->CreateReelmarkClip(clip); !st) return base::Fail(st.error());
  // 7.
  if (auto st = reelmark_ffmpeg::TrimClip(cancel, clip.Path, w.start, w.duration, source); !st) {
    return base::Fail(st.error());
  }
  // 8.
  if (auto st = attachThumbnailPath(clip); !st) return base::Fail(st.error());
  if (auto st = attachFilesize(clip); !st) return base::Fail(st.error());
  // The thumbnail path and the file size must be attached before this line: the info file and the
  // database update after it both write the clip as it stands now, and the record created in step
  // 6 had neither value.
  if (auto st = saveClipInfoToFile(clip); !st) return base::Fail(st.error());
  if (auto st = db->UpdateReelmarkClip(clip); !st) return base::Fail(st.error());
  return clip;
}

base::Result<rd::ReelmarkClip> reelmarkService::CreateMontage(std::stop_token cancel,
                                                              const std::vector<rd::ReelmarkClip>& clips,
                                                              const std::string& montageSession) {
  if (!initialized_) return base::Fail(notInitialized());
  // This part can be absent even when the service is initialized, so it has a check and an error
  // text of its own.
  if (!montageService) return base::Fail(base::Errorf("no montage service"));
  // The first clip names the montage file: without one there is nothing to name it after.
  if (clips.empty()) return base::Fail(base::Errorf("Cannot create a montage without clips"));
  // 1.
  auto props = montageService->ExtractMontageProperties(clips);
  // 2.
  auto now = wallNow();
  const std::string path =
      (fs::path(captureDirectory()) / (convertGameNameForFilename(clips.front().LastGameName, now) + "_montage.mp4"))
          .string();
  // 3.
  auto title = reelmark_localization::GetLocalizedText("reelmark.defaultMontageClipTitle");
  if (!title) {
    // The title is fetched before the output file is opened, so a missing text leaves nothing
    // behind on disk.
    base::LogError("could not get Localized title for montage: %v", title.error());
    return base::Fail(title.error());
  }
  // 4. A pending record without its own id would still name the first clip's file, which the
  // next step truncates: it is refused before any file is touched.
  auto pending = montageService->CreatePendingMontageClip(clips, path, replaceDay(*title, now), props);
  if (!pending) return base::Fail(pending.error());
  auto montage = std::move(*pending);
  // 5.
  int fd = ::open(montage.Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // The open serves to put an empty file at the path and to find out early whether it can be
  // written. The descriptor is not handed on and is closed a few lines below.
  if (fd < 0) return base::Fail(base::Errorf("open %s: %s", montage.Path, std::error_code(errno, std::generic_category()).message()));
  (void)initializeClipProcessing(montage);
  ::close(fd);
  // 6.
  if (auto st = montageService->CreateMontage(cancel, clips, montage, props); !st) {
    std::error_code ec;
    // The file made in step 5 would otherwise remain as an empty or partial clip. The result of
    // the removal is ignored, so the caller gets the montage's own error.
    fs::remove(montage.Path, ec);
    return base::Fail(st.error());
  }
  // 7.
  if (auto st = saveClipInfoToFile(montage); !st) return base::Fail(st.error());
  if (auto st = attachThumbnailPath(montage); !st) return base::Fail(st.error());
  // 8.
  (void)completeClipProcessing(montage, montage.Id);
  trackAnalytics("Montage Created",
                 {{"montage_session", montageSession}, {"selected_clips_count", static_cast<int64_t>(clips.size())}});
  return montage;
}

// Extracts the chosen tracks of a clip into separate files and draws a waveform picture for each.
// Clip id abc with track 2 gives abc-2.m4a and the picture abc-2.m4a.png.
base::Result<std::vector<rd::ReelmarkExtractedAudioTrack>> reelmarkService::ExtractAudioTracks(
    const std::string& clipPath, const std::string& clipId, const std::vector<rd::ReelmarkAudioTrackIndexes>& tracks) {
  if (!initialized_) return base::Fail(notInitialized());
  auto settings = reelmark_config::Config();
  const std::string folder = settings ? settings->AudioTracksDirectory() : std::string();
  // 1. The clip id comes from the client: each name must stay a file of the tracks folder.
  std::vector<rd::ReelmarkExtractedAudioTrack> extracted;
  for (const auto& track : tracks) {
    auto path = base::path::JoinWithin(folder, base::Sprintf("%s-%d.m4a", clipId, track.Index),
                                       base::path::NameRule::kSingleElement);
    // All names are checked before the folder is made or a file is written, so one bad name stops
    // the whole request with nothing done.
    if (!path) return base::Fail(path.error());
    extracted.push_back({.Path = *path, .AudioTrackIndex = track.Index, .WaveFormPath = *path + ".png"});
  }
  // 2.
  if (auto st = makeFolderFor(folder); !st) return base::Fail(st.error());
  if (auto st = ffmpegService->ExtractAudioTracks(clipPath, extracted); !st) return base::Fail(st.error());
  // 3.
  for (const auto& track : extracted) {
    if (auto st = ffmpegService->ExtractAudioWave(track.Path, track.WaveFormPath); !st) {
      // A failed waveform does not fail the request, as the audio itself is there. Its
      // WaveFormPath stays set in the result, so a caller has to allow for a picture that does not
      // exist.
      base::LogError("Audio wave (%v) extraction failed: %v", track.AudioTrackIndex, st.error());
    }
  }
  return extracted;
}

// ---- Storage and devices ------------------------------------------------------------------------

base::Result<rd::ReelmarkStorageInfo> reelmarkService::GetStorageInfo() {
  // There is no check for initialization here, nor in GetMemoryInfo: both read from the system and
  // the settings and need none of the service's parts.
  core::reelmark_disk::macDiskModel disk;
  const std::string folder = captureDirectory();
  // A new user's capture folder is made with the first clip; until then it holds nothing.
  std::error_code ec;
  int64_t size = 0;
  // An error from the check also leads into the measuring, so that an unreadable folder is
  // reported as a failure and not as a size of 0.
  if (fs::exists(folder, ec) || ec) {
    auto [summed, sizeStatus] = disk.PathSize(folder);
    if (!sizeStatus) return base::Fail(sizeStatus.error());
    size = summed;
  }
  auto [drive, driveStatus] = disk.DriveCapacity(folder);
  if (!driveStatus) return base::Fail(driveStatus.error());
  return rd::ReelmarkStorageInfo{.FolderSize = size, .DriveAvailable = drive.free, .TotalDriveCapacity = drive.total};
}

base::Result<rd::ReelmarkMemoryStatus> reelmarkService::GetMemoryInfo() {
  auto total = ::platform::sysinfo::Reader(options_.systemRoot).MemTotalBytes();
  if (!total) return base::Fail(total.error());
  return rd::ReelmarkMemoryStatus{.TotalRam = *total};
}

base::Result<rd::ReelmarkMultimediaDevices> reelmarkService::GetAllMultimediaDevices() {
  if (!initialized_) return base::Fail(notInitialized());
  auto devices = mmDevicesService->GetMultimediaDevices();
  if (!devices) return base::Fail(devices.error());
  rd::ReelmarkMultimediaDevices out;
  out.RenderDevices = devices->render;
  out.CaptureDevices = devices->capture;
  return out;
}

base::Result<std::vector<rd::Monitor>> reelmarkService::GetAvailableMonitors() {
  if (!initialized_) return base::Fail(notInitialized());
  return monitorManagerService->GetMonitors();
}

// ---- Clips and games in the database ---------------------------------------------------------------

base::Status reelmarkService::AddReelmarkGame(const rd::CondensedReelmarkGame& game) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->AddReelmarkGame(game);
}

base::Status reelmarkService::ScanGameLibraryForReelmark() {
  if (!initialized_) return base::Fail(notInitialized());
  return libScanSvc->RunLibraryScanAndReelmarkHandler(false);
}

base::Result<rd::ReelmarkClip> reelmarkService::GetClipById(const std::string& clipId) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->GetReelmarkClipById(clipId);
}

base::Result<std::vector<rd::ReelmarkClip>> reelmarkService::GetClips() {
  if (!initialized_) return base::Fail(notInitialized());
  return getAndUpdateClipsHelper(true);
}

base::Result<std::vector<rd::ReelmarkClip>> reelmarkService::GetClipsBySessionId(const std::string& sessionId) {
  if (!initialized_) return base::Fail(notInitialized());
  return getAndUpdateClipsHelperForSession(true, sessionId);
}

base::Result<std::vector<rd::ReelmarkDisabledGameRecordingMode>> reelmarkService::GetReelmarkDisabledGameRecordingModes() {
  if (!initialized_) return base::Fail(notInitialized());
  return db->GetReelmarkDisabledGameRecordingModes();
}

base::Result<rd::ReelmarkGame> reelmarkService::GetReelmarkGame(int64_t gameId) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->GetReelmarkGameById(gameId);
}

base::Result<std::vector<rd::ReelmarkGame>> reelmarkService::GetReelmarkGames() {
  if (!initialized_) return base::Fail(notInitialized());
  return db->GetReelmarkGames();
}

base::Result<std::vector<rd::ReelmarkLibraryIDToVyrelGameNameMap>> reelmarkService::GetReelmarkVyrelGameNames() {
  if (!initialized_) return base::Fail(notInitialized());
  return db->GetReelmarkVyrelGameNames();
}

base::Result<bool> reelmarkService::HasContentBeenViewed(const std::string& name) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->HasContentBeenViewed(name);
}

base::Status reelmarkService::SetContentViewed(const std::string& name) {
  if (!initialized_) return base::Fail(notInitialized());
  return db->SetContentViewed(name);
}

base::Status reelmarkService::UpdateReelmarkCaptureEnabled(const rd::ReelmarkGame& game) {
  if (!initialized_) return base::Fail(notInitialized());
  // The database comes first. If it refuses the change, the running capture is not told, and the
  // two do not drift apart.
  if (auto st = db->UpdateReelmarkCaptureEnabled(game); !st) return st;
  reelmarkCapture->UpdateReelmarkCaptureEnabled(game);
  return {};
}

// ---- Settings, status and the small forwarders -----------------------------------------------------

rd::ReelmarkSettings reelmarkService::GetAllSettings() {
  auto settings = reelmark_config::Config();
  // Without loaded settings this gives a blank value, not the defaults; those come from
  // GetDefaultSettings, which itself needs the settings object.
  return settings ? settings->AllSettings() : rd::ReelmarkSettings{};
}

rd::ReelmarkSettings reelmarkService::GetDefaultSettings() {
  auto settings = reelmark_config::Config();
  return settings ? settings->AllDefaultSettings() : rd::ReelmarkSettings{};
}

base::Status reelmarkService::UpdateSettings(const rd::ReelmarkSettings& changed) {
  if (!initialized_) return base::Fail(notInitialized());
  auto settings = reelmark_config::Config();
  if (!settings) return base::Fail(notInitialized());
  auto [result, st] = settings->UpdateSettings(changed);
  if (!st) return st;
  // The capture is told only after the settings were accepted, and gets just the two facts it has
  // to act on: whether a restart is needed and whether the audio devices changed.
  reelmarkCapture->UpdateSettings(result.restartNeeded, result.audioDevicesChanged);
  return {};
}

base::Status reelmarkService::SetEnabled(bool enabled) {
  if (!initialized_) return base::Fail(notInitialized());
  auto settings = reelmark_config::Config();
  if (!settings) return base::Fail(notInitialized());
  if (auto st = settings->SetEnabled(enabled); !st) return st;
  // Reached only when the new value was stored, so a failed write leaves the capture in its
  // present state.
  reelmarkCapture->SetEnabled(enabled);
  return {};
}

rd::ReelmarkStatus reelmarkService::GetLastStatus() {
  // The status part is tested as well, since this call returns a plain value and has no way to
  // report an error.
  if (initialized_ && status) return status->GetLastStatus();
  // A clip service that never started records nothing.
  rd::ReelmarkStatus off;
  off.Status = "disabled";
  return off;
}

// A fixed text with no lookup behind it, so it succeeds before initialization too.
base::Result<std::string> reelmarkService::GetRsdkLongVersion() { return std::string("0.0.0.0"); }

bool reelmarkService::IsContentfulPreview() { return isContentFulPreview; }

void reelmarkService::PlayClipSaveSound(int64_t volume) { base::LogInfo("playClipSaveSound: %v", volume); }

base::Result<std::string> reelmarkService::DownloadGifEffect(const std::string& url) {
  if (!initialized_) return base::Fail(notInitialized());
  return downloadHandler->Download(url);
}

base::Result<std::vector<rd::DesktopModeSettings>> reelmarkService::GetAllDesktopModeSettings() {
  if (!initialized_) return base::Fail(notInitialized());
  return reelmarkDesktopModeService->GetAllDesktopModeSettings();
}

base::Status reelmarkService::SetDesktopModeSetting(const std::string& key, const std::string& value) {
  if (!initialized_) return base::Fail(notInitialized());
  return reelmarkDesktopModeService->SetDesktopModeSetting(key, value);
}

void reelmarkService::StartDesktopModeFromFrontEnd() {
  // There is no status to return, so a call that comes too early is dropped without a sign to the
  // caller.
  if (!initialized_) return;
  reelmarkDesktopModeService->StartDesktopModeFromFrontEnd();
  // The sub-apps are told after the start was requested from the desktop mode service;
  // StopDesktopModeFromFrontEnd keeps the same order with false.
  subAppActionsWsService->DesktopModeToggle(true);
}

void reelmarkService::StopDesktopModeFromFrontEnd() {
  if (!initialized_) return;
  reelmarkDesktopModeService->StopDesktopModeFromFrontEnd();
  subAppActionsWsService->DesktopModeToggle(false);
}

}  // namespace core::models::reelmark
