/*
 * Runs a clip upload from encoding to the hub's answer, and routes the hub's progress events to
 * the caller's queue. The upload call resolves the target, records a stop source under target and
 * clip id, encodes the clip, then posts a request that names the encoded file and waits for the
 * answer. Meanwhile events look the clip up in a shared list and push steps into its queue.
 * Cancelling reaches the running encode through the recorded stop source, from another thread. The
 * last function stands apart and asks a web host about a video.
 */
#include "core/models/reelmark/upload/upload.h"

#include <algorithm>

#include "core/reelmark_ffmpeg/reelmark_ffmpeg.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "shared/eventing/payloads.h"

namespace core::models::reelmark::upload {

namespace {

constexpr const char* kUploadStatusEvent = "EVENT_LINKED_ACCOUNT_UPLOAD_STATUS";
constexpr int64_t kUploadStatusVersion = 1;

// Filled by position in YoutubeService::Upload. All six fields are strings, so reordering them
// here would still compile and send values under the wrong keys.
struct uploadClipPayload {
  std::string Id;
  std::string AccountKey;
  std::string Path;
  std::string Title;
  std::string Description;
  std::string Privacy;
  static base::JsonFields JsonDecl() {
    using T = uploadClipPayload;
    return {"uploadClipPayload",
            {base::JsonField<&T::Id>("id"), base::JsonField<&T::AccountKey>("accountKey"),
             base::JsonField<&T::Path>("path"), base::JsonField<&T::Title>("title"),
             base::JsonField<&T::Description>("description"), base::JsonField<&T::Privacy>("privacy")}};
  }
};

struct uploadClip {
  std::string ReasonForError;
  int64_t StatusCode = 0;
  std::string Url;
  static base::JsonFields JsonDecl() {
    using T = uploadClip;
    return {"uploadClip",
            {base::JsonField<&T::ReasonForError>("reasonForError"), base::JsonField<&T::StatusCode>("statusCode"),
             base::JsonField<&T::Url>("url")}};
  }
};

// The hub nests its answer one level down, under "uploadClip", so decoding needs this wrapper
// around the record.
struct tovaUploadResponse {
  uploadClip UploadClip;
  static base::JsonFields JsonDecl() {
    return {"tovaUploadResponse", {base::JsonField<&tovaUploadResponse::UploadClip>("uploadClip")}};
  }
};

// For exits before there is an answer: the url and reason stay empty and the status code stays 0,
// so only `err` carries information.
UploadResult Failure(base::Error err) {
  UploadResult r;
  r.err = std::move(err);
  return r;
}

}  // namespace

UploadEncoder FfmpegUploadEncoder() {
  return [](std::stop_token ctx, const std::string& session, const std::string& outputPath,
            const rd::ReelmarkClip& clip, const std::vector<rd::ReelmarkTextEffectBase64>& pictures) {
    return reelmark_ffmpeg::EncodeReelmarkClip(std::move(ctx), session, outputPath, true, clip, rd::ClipEncodingParams{},
                                               pictures);
  };
}

UploadResult YoutubeService::Upload(const std::string& clipId, const std::string& path, const std::string& title,
                                    const std::string& description, const std::shared_ptr<ProgressQueue>&,
                                    const nlohmann::json& extraParameters) {
  youtubeExtraParams extra;
  // Decoded before anything is sent, so unusable extra parameters end the upload without a request
  // to the hub.
  if (auto st = mapToStruct(extraParameters, extra); !st) return Failure(st.error());
  if (!tovaApi_) return Failure(base::Error("no hub to upload through"));
  uploadClipPayload payload{clipId, ServiceCanonicalKey(), path, title, description, extra.Privacy};
  auto answer = tovaApi_->PostJson("user/linkedAccount/upload", payload);
  // A failed request leaves no answer to decode. A refusal reported inside the answer takes the
  // other way out, through reasonForError and statusCode.
  if (answer.Err) return Failure(*answer.Err);
  tovaUploadResponse response;
  auto decoded = mapToStruct(answer.Value, response);
  // Whatever was decoded is returned even when decoding failed, with `err` added. When decoding
  // succeeds `err` stays empty even if the hub gave a reasonForError, so callers have to look at
  // both.
  UploadResult result{response.UploadClip.Url, response.UploadClip.ReasonForError, response.UploadClip.StatusCode,
                      std::nullopt};
  if (!decoded) result.err = decoded.error();
  return result;
}

std::shared_ptr<uploadService> uploadService::New(
    std::shared_ptr<ErrorReporter> sentry, std::shared_ptr<tova_api::ApiInstanceI> tovaApi,
    std::shared_ptr<const utils::platform_stubs::IFilePathSanitizer> pathsSanitizer,
    std::shared_ptr<reelmark_domains::eventing::ClipEventSocket> eventManager, UploadEncoder encoder) {
  std::shared_ptr<uploadService> s(new uploadService());
  s->uploadServices.push_back(std::make_shared<YoutubeService>(std::move(tovaApi)));
  // Indexing creates an empty clip map for the target, so each built-in target has its key before
  // the first upload.
  for (const auto& target : s->uploadServices) s->uploadContextsCancelCbs[target->ServiceCanonicalKey()];
  s->sentry_ = std::move(sentry);
  s->pathsSanitizer_ = std::move(pathsSanitizer);
  s->encoder_ = encoder ? std::move(encoder) : FfmpegUploadEncoder();
  if (eventManager) {
    // The handler holds a weak pointer: a strong one would let the event socket keep the service
    // alive. Once the service is gone, lock() gives null and the event is dropped.
    std::weak_ptr<uploadService> weak = s;
    eventManager->Register(kUploadStatusEvent, [weak](const nlohmann::json& data) {
      if (auto self = weak.lock()) self->handleEventUpload(data);
    });
  }
  return s;
}

base::Result<std::shared_ptr<upload>> uploadService::findService(const std::string& targetName) {
  for (const auto& target : uploadServices) {
    if (target->ServiceCanonicalKey() == targetName) return target;
  }
  return base::Fail(base::Sprintf("Could not find upload service with name %s", targetName));
}

// Blocks through both the encode and the hub's answer. Each failure comes back in `err`; past the
// registration, all branches run on to the common cleanup at the end, so a new early return there
// would leave the clip marked as running.
UploadResult uploadService::UploadReelmarkClipToService(const std::string& session, const std::string& targetName,
                                                        const std::string& uploadPath, const std::string& title,
                                                        const rd::ReelmarkClip& clip, const std::string& description,
                                                        const nlohmann::json& extraParameters,
                                                        const std::shared_ptr<ProgressQueue>& progress,
                                                        const std::vector<rd::ReelmarkTextEffectBase64>& pictures) {
  auto target = findService(targetName);
  if (!target) return Failure(target.error());

  std::stop_source context;
  {
    // Check and insert happen under one lock, so of two simultaneous calls for the same clip and
    // target just one goes on. The other gets the "already being uploaded" error and leaves the
    // first one's entry alone.
    std::lock_guard lock(uploadContextsCancelCbsLock);
    auto& running = uploadContextsCancelCbs[targetName];
    if (running.contains(clip.Id)) {
      return Failure(base::Error(base::Sprintf("File \"%s\" already being uploaded to %s", uploadPath, targetName)));
    }
    // Copies of a stop_source share one stop state, so a stop requested on the stored copy shows
    // up in the token given to the encoder and in `context` here.
    running.emplace(clip.Id, context);
  }

  UploadResult result;
  // Runs with neither lock held; otherwise CancelUpload would wait for the encode it is meant to
  // stop.
  auto encoded = encoder_(context.get_token(), session, uploadPath, clip, pictures);
  if (!encoded) {
    // This error is passed on unchanged, so the caller can still recognise its type, and it is
    // logged but not reported. Other encoder errors are rebuilt from their text after the file
    // paths in it are sanitized, which drops the type, and then go to the error reporter.
    if (const auto* tooBig = encoded.error().As<reelmark_ffmpeg::FileTooBigErr>()) {
      base::LogError("Error trimming clip: file too big, grew larger than %d bytes", tooBig->TargetSize);
      result.err = encoded.error();
    } else {
      std::string text = encoded.error().Text();
      if (pathsSanitizer_) text = pathsSanitizer_->SanitizeAbsoluteClipFilePaths(text);
      result.err = base::Error(base::Sprintf("Error trimming clip: %s", text));
      if (sentry_) sentry_->LogReelmarkError(*result.err);
    }
  } else if (context.stop_requested()) {
    // The encoder ends a cancelled export without a file: there is nothing to send.
    result.err = base::Error(base::Sprintf("Upload of clip \"%s\" to %s was cancelled", clip.Id, targetName));
  } else {
    {
      // Listed before the request goes out, because progress events arrive while Upload is still
      // waiting for the answer. The braces release the lock first; held across the call, it would
      // block the event handler.
      std::lock_guard lock(clipsMutex);
      uploadingClips.push_back({clip.Id, progress});
    }
    result = (*target)->Upload(clip.Id, uploadPath, title, description, progress, extraParameters);
    removePreserveOrder(clip.Id);
  }

  {
    std::lock_guard lock(uploadContextsCancelCbsLock);
    // Erasing by key does nothing if CancelUpload has already removed the entry.
    uploadContextsCancelCbs[targetName].erase(clip.Id);
  }
  context.request_stop();  // releases the context
  return result;
}

// Returns without waiting for the encoder to stop. Removing the entry means a second cancel for
// the same upload gets the "not being uploaded" error.
base::Status uploadService::CancelUpload(const std::string& clipId, const std::string& targetName) {
  std::lock_guard lock(uploadContextsCancelCbsLock);
  auto target = uploadContextsCancelCbs.find(targetName);
  if (target != uploadContextsCancelCbs.end()) {
    if (auto it = target->second.find(clipId); it != target->second.end()) {
      it->second.request_stop();
      target->second.erase(it);
      return {};
    }
  }
  return base::Fail(base::Sprintf("Clip \"%s\" is not being uploaded to %s", clipId, targetName));
}

void uploadService::removePreserveOrder(const std::string& clipId) {
  std::lock_guard lock(clipsMutex);
  // Drops every entry with this id and keeps the others in order.
  std::erase_if(uploadingClips, [&](const uploadingClip& c) { return c.id == clipId; });
}

void uploadService::handleEventUpload(const nlohmann::json& data) {
  eventing::LinkedAccountUploadStatus status;
  if (!data.is_object() || !mapToStruct(data, status)) return;
  // A different version is only logged; the event is still delivered as decoded. Events that are
  // not objects or do not decode are dropped before this point.
  if (status.Version != kUploadStatusVersion) {
    base::LogWarn("Expected version and data received version are not the same (%v != %v)", kUploadStatusVersion,
                  status.Version);
  }
  std::lock_guard lock(clipsMutex);
  for (const auto& c : uploadingClips) {
    // Clips uploaded without a queue are listed too, so a null queue is skipped here.
    if (c.id != status.Id || !c.progress) continue;
    (void)c.progress->Send(rd::UploadStatus{static_cast<rd::UploadStep>(status.Step), status.StepProgress,
                                            status.StepProgressIndeterminate});
  }
}

base::Result<bool> CheckYoutubeVideo(const std::string& host, const std::string& videoUrl,
                                     std::chrono::nanoseconds timeout) {
  web::HttpClientOptions options;
  options.timeout = std::chrono::duration_cast<base::Duration>(timeout);
  auto client = web::HttpClient::New(options);
  if (!client) return base::Fail(client.error());
  // Escaping keeps the video address a single query value: an "&" in it becomes "%26" instead of
  // starting a new parameter.
  const std::string url = host + "/oembed?format=json&url=" + base::url::QueryEscape(videoUrl);
  auto answer = (*client)->Get(url, {{"Content-Type", "application/json"}});
  if (!answer) {
    // Null when the failure is of another kind, so both parts of the test below are needed. Only a
    // timed-out connect counts as existing; other transfer errors are returned.
    const auto* transfer = answer.error().As<web::HttpTransferError>();
    // The video is taken to exist while the service cannot be reached.
    if (transfer && transfer->connectTimedOut) return true;
    return base::Fail(base::Errorf("Error getting YouTube video status: %w", answer.error()));
  }
  // Statuses such as 200, 401 or 500 all give true; just 404 gives false.
  return answer->status != 404;
}

}  // namespace core::models::reelmark::upload
