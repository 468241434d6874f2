// Clip uploads: a clip is encoded with its effects (and the brand watermark) into an upload file,
// which the hub's linked-account route "user/linkedAccount/upload" sends to the user's video
// account; the hub's EVENT_LINKED_ACCOUNT_UPLOAD_STATUS progress reaches the clip's progress
// queue. One target is built in, the video service "youtube". A clip is uploaded to a target once
// at a time and can be cancelled while it is being encoded; a cancelled upload is not sent.
//
// Locks: `uploadContextsCancelCbsLock` guards the cancel functions, `clipsMutex` the uploading
// clips and the delivery of progress to their queues (so no queue is written after its upload
// has left the list). The two are never held together. An upload blocks its caller's task until
// the hub answers; uploads of different clips or targets run side by side.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models/reelmark/tova_api/tova_api.h"
#include "core/reelmark_domains/eventing/eventing.h"
#include "core/reelmark_domains/reelmark_domains.h"
#include "core/utils/platform_stubs/platform_stubs.h"
#include "lib/base/channel.h"
#include "lib/base/error.h"

namespace core::models::reelmark::upload {

namespace rd = ::core::reelmark_domains;
using ProgressQueue = base::Channel<rd::UploadStatus>;

// What an upload hands to the clip service's error reports.
class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  virtual void LogReelmarkError(const base::Error& err) = 0;
};

// Encodes the clip into the upload file (the brand watermark on); stopping the token stops it.
using UploadEncoder = std::function<base::Status(std::stop_token ctx, const std::string& session,
                                                 const std::string& outputPath, const rd::ReelmarkClip& clip,
                                                 const std::vector<rd::ReelmarkTextEffectBase64>& pictures)>;
// The FFmpeg driver's clip export with the watermark and no target size.
UploadEncoder FfmpegUploadEncoder();

struct UploadResult {
  std::string url;
  std::string reasonForError;
  int64_t statusCode = 0;
  std::optional<base::Error> err;
};

class upload {
 public:
  virtual ~upload() = default;
  virtual std::string ServiceCanonicalKey() const = 0;
  virtual UploadResult Upload(const std::string& clipId, const std::string& path, const std::string& title,
                              const std::string& description, const std::shared_ptr<ProgressQueue>& progress,
                              const nlohmann::json& extraParameters) = 0;
};

struct youtubeExtraParams {
  std::string Privacy;
  static base::JsonFields JsonDecl() {
    return {"youtubeExtraParams", {base::JsonField<&youtubeExtraParams::Privacy>("privacy")}};
  }
};

class YoutubeService final : public upload {
 public:
  explicit YoutubeService(std::shared_ptr<tova_api::ApiInstanceI> tovaApi) : tovaApi_(std::move(tovaApi)) {}
  std::string ServiceCanonicalKey() const override { return "youtube"; }
  // Posts the upload to the hub and returns its answer; progress comes from the hub's events.
  UploadResult Upload(const std::string& clipId, const std::string& path, const std::string& title,
                      const std::string& description, const std::shared_ptr<ProgressQueue>& progress,
                      const nlohmann::json& extraParameters) override;

 private:
  std::shared_ptr<tova_api::ApiInstanceI> tovaApi_;
};

// Decodes a value into a record by the record's JSON keys.
template <class T>
base::Status mapToStruct(const nlohmann::json& value, T& out) {
  return base::JsonFromValue(value, out);
}

class uploadService {
 public:
  // Registers the progress handler on `eventManager` (when given). `encoder` null: the FFmpeg one.
  static std::shared_ptr<uploadService> New(std::shared_ptr<ErrorReporter> sentry,
                                            std::shared_ptr<tova_api::ApiInstanceI> tovaApi,
                                            std::shared_ptr<const utils::platform_stubs::IFilePathSanitizer> pathsSanitizer,
                                            std::shared_ptr<reelmark_domains::eventing::ClipEventSocket> eventManager,
                                            UploadEncoder encoder = nullptr);

  UploadResult UploadReelmarkClipToService(const std::string& session, const std::string& targetName,
                                           const std::string& uploadPath, const std::string& title,
                                           const rd::ReelmarkClip& clip, const std::string& description,
                                           const nlohmann::json& extraParameters,
                                           const std::shared_ptr<ProgressQueue>& progress,
                                           const std::vector<rd::ReelmarkTextEffectBase64>& pictures);
  base::Status CancelUpload(const std::string& clipId, const std::string& targetName);
  void handleEventUpload(const nlohmann::json& data);

 private:
  uploadService() = default;
  base::Result<std::shared_ptr<upload>> findService(const std::string& targetName);
  void removePreserveOrder(const std::string& clipId);

  struct uploadingClip {
    std::string id;
    std::shared_ptr<ProgressQueue> progress;
  };

  std::vector<std::shared_ptr<upload>> uploadServices;
  std::mutex uploadContextsCancelCbsLock;
  // target key -> clip id -> the running upload's stop source
  std::map<std::string, std::map<std::string, std::stop_source>> uploadContextsCancelCbs;  // guarded by uploadContextsCancelCbsLock
  std::mutex clipsMutex;
  std::vector<uploadingClip> uploadingClips;  // guarded by clipsMutex
  std::shared_ptr<ErrorReporter> sentry_;
  std::shared_ptr<const utils::platform_stubs::IFilePathSanitizer> pathsSanitizer_;
  UploadEncoder encoder_;
};

inline constexpr std::chrono::seconds kVideoCheckTimeout{10};

// Whether the uploaded video still exists, asked from `host`'s /oembed: true unless the answer is
// 404, and true when the host cannot be reached in time (a dial time-out); other failures are
// "Error getting YouTube video status: %w".
base::Result<bool> CheckYoutubeVideo(const std::string& host, const std::string& videoUrl,
                                     std::chrono::nanoseconds timeout = kVideoCheckTimeout);

}  // namespace core::models::reelmark::upload
