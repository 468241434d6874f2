// Clip upload to the linked YouTube account: the video's insert request with the file as its
// media, sent with the service's resumable upload. A POST of the video's description
// ("uploadType=resumable", parts "snippet,status") is answered with the upload's address in
// Location; PUTs of 262144-byte chunks with Content-Range are answered 308 with the Range the
// service holds, until the last one is answered with the new video. Errors the service answers
// carry {"error":{"code":…,"errors":[{"reason":…}]}}.
#pragma once

#include <memory>
#include <string>

#include "lib/base/time.h"
#include "tova/user/userservice/linked_accounts.h"
#include "tova/user/userservice/youtube_oauth.h"

namespace tova::user::userservice {

inline constexpr size_t kYoutubeUploadChunkSize = 262144;

class youtubeUploader final : public uploader {
 public:
  // `options` gives the web client (also the token endpoint's), the clock of token expiries and
  // the logger (may be null).
  youtubeUploader(youtubeSettings settings, webSignInOptions options)
      : settings_(std::move(settings)), options_(std::move(options)) {}

  // Only regular files are taken (a folder, FIFO or device is refused before any report); an
  // empty one fails with "file <path> is empty". Reports step 0 at 0, then after each chunk the
  // share the service holds, then step 2 (or step 3 on a failure). On success the token the
  // source ends with is returned to be kept; a failure to take or serialize it is only logged.
  uploadResult Upload(const std::string& serializedToken, const std::string& path, const std::string& title,
                      const std::string& description, const std::string& privacy,
                      uploadStatusQueue& statuses) override;

  // Each request of an upload gives up after this long.
  base::Duration requestTimeout = 120 * base::kSecond;

 private:
  youtubeSettings settings_;
  webSignInOptions options_;
};

}  // namespace tova::user::userservice
