// The resumable upload of a clip to YouTube.
#include "tova/user/userservice/youtube_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "lib/base/escape.h"
#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "tova/logger/logger.h"

namespace tova::user::userservice {

namespace {

// Closes the clip's descriptor on every way out.
struct uploadFileHandle {
  int fd = -1;
  ~uploadFileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Where resumable uploads of videos start.
base::Result<std::string> uploadVideosAddress(const youtubeSettings& settings) {
  std::string base = settings.uploadURL;
  if (base.empty()) {
    if (settings.videoAPIURL.empty()) return base::Fail("youtube: the video service's address is not set");
    const size_t scheme = settings.videoAPIURL.find("://");
    if (scheme == std::string::npos)
      return base::Fail(base::Sprintf("youtube: the video service's address %q is not absolute", settings.videoAPIURL));
    const size_t path = settings.videoAPIURL.find('/', scheme + 3);
    base = path == std::string::npos ? settings.videoAPIURL + "/upload"
                                     : settings.videoAPIURL.substr(0, path) + "/upload" + settings.videoAPIURL.substr(path);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/videos";
}

// A Location relative to the request's host is taken on that host.
std::string uploadResolveLocation(const std::string& requestURL, const std::string& location) {
  if (!base::strings::HasPrefix(location, "/")) return location;
  const size_t scheme = requestURL.find("://");
  if (scheme == std::string::npos) return location;
  const size_t path = requestURL.find('/', scheme + 3);
  return (path == std::string::npos ? requestURL : requestURL.substr(0, path)) + location;
}

// The status and first listed reason of an error the service answered; the answer's status
// when its record carries no code.
std::pair<int64_t, std::string> uploadServiceError(const web::HttpResponse& answer) {
  std::pair<int64_t, std::string> out{answer.status, ""};
  auto tree = base::JsonParse(answer.body, base::JsonNumbers::kExact);
  if (!tree || !tree->is_object() || !tree->contains("error") || !(*tree)["error"].is_object()) return out;
  const nlohmann::json& error = (*tree)["error"];
  if (error.contains("code") && error["code"].is_number_integer() && error["code"].get<int64_t>() > 0)
    out.first = error["code"].get<int64_t>();
  if (error.contains("errors") && error["errors"].is_array() && !error["errors"].empty()) {
    const nlohmann::json& first = error["errors"][0];
    if (first.is_object() && first.contains("reason") && first["reason"].is_string())
      out.second = first["reason"].get<std::string>();
  }
  return out;
}

// The first byte the service does not hold yet, from a 308's "Range: bytes=0-<last>"; none
// held without the header.
base::Result<int64_t> uploadHeldBytes(const web::HttpResponse& answer) {
  const std::string range = answer.Header("Range");
  if (range.empty()) return int64_t{0};
  const size_t dash = range.find('-');
  if (!base::strings::HasPrefix(range, "bytes=0-") || dash + 1 >= range.size())
    return base::Fail(base::Sprintf("youtube: the service holds an unexpected range %q", range));
  int64_t last = 0;
  for (size_t i = dash + 1; i < range.size(); ++i) {
    if (range[i] < '0' || range[i] > '9' || last > (INT64_MAX - 9) / 10)
      return base::Fail(base::Sprintf("youtube: the service holds an unexpected range %q", range));
    last = last * 10 + (range[i] - '0');
  }
  return last + 1;
}

}  // namespace

uploadResult youtubeUploader::Upload(const std::string& serializedToken, const std::string& path, const std::string& title,
                                     const std::string& description, const std::string& privacy,
                                     uploadStatusQueue& statuses) {
  auto failed = [](base::Error err) {
    uploadResult r;
    r.error = std::move(err);
    return r;
  };

  // Never blocks on a FIFO: only a regular file is read.
  uploadFileHandle file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return failed(base::PathError("open", path, errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failed(base::PathError("stat", path, errno));
  if (!S_ISREG(info.st_mode)) return failed(base::Error(base::Sprintf("file %s is not a regular file", path)));
  const int64_t size = info.st_size;
  if (size == 0) return failed(base::Error(base::Sprintf("file %s is empty", path)));

  auto authorised = youtubeGetClient(settings_, options_, serializedToken);
  if (!authorised) return failed(authorised.error());
  auto videos = uploadVideosAddress(settings_);
  if (!videos) return failed(videos.error());

  nlohmann::json snippet = {{"categoryId", "20"}};
  if (!title.empty()) snippet["title"] = title;
  if (!description.empty()) snippet["description"] = description;
  const nlohmann::json video = {{"snippet", snippet}, {"status", {{"privacyStatus", privacy.empty() ? "unlisted" : privacy}}}};

  auto report = [&statuses](uploadStep step, int64_t progress) {
    (void)statuses.Send(uploadStatus{"", step, progress, false});
  };
  // A failure after the first report: step 3, and what the service said when it said it.
  auto fail = [&](std::optional<base::Error> err, int64_t statusCode = 0, std::string reason = {}) {
    report(uploadStep::failure, 0);
    uploadResult r;
    r.statusCode = statusCode;
    r.reason = std::move(reason);
    r.error = std::move(err);
    return r;
  };
  auto serviceFailure = [&](const web::HttpResponse& answer) {
    auto [code, reason] = uploadServiceError(answer);
    return fail(std::nullopt, code, std::move(reason));
  };

  report(uploadStep::uploading, 0);

  const std::string start =
      *videos + "?" + base::url::Encode({{"part", {"snippet,status"}}, {"uploadType", {"resumable"}}});
  web::HttpRequest describe;
  describe.method = "POST";
  describe.url = start;
  describe.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                      {"X-Upload-Content-Length", std::to_string(size)},
                      {"X-Upload-Content-Type", "application/octet-stream"}};
  describe.body = base::NlohmannDump(video);
  describe.timeout = requestTimeout;
  auto opened = authorised->client->Do(std::move(describe));
  if (!opened) return fail(opened.error());
  if (opened->status < 200 || opened->status > 299) return serviceFailure(*opened);
  const std::string session = opened->Header("Location");
  if (session.empty()) return fail(base::Error("youtube: the service gave the upload no address"));
  const std::string sessionURL = uploadResolveLocation(start, session);

  std::string chunk;
  int64_t offset = 0;
  int stalled = 0;  // chunks in a row that the service took nothing of
  std::optional<web::HttpResponse> done;
  while (!done) {
    const int64_t length = std::min<int64_t>(static_cast<int64_t>(kYoutubeUploadChunkSize), size - offset);
    chunk.resize(static_cast<size_t>(length));
    int64_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(file.fd, chunk.data() + got, static_cast<size_t>(length - got), offset + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(base::PathError("read", path, errno));
      if (n == 0) return fail(base::Error(base::Sprintf("read %s: unexpected end of file", path)));
      got += n;
    }
    // All of it held but not yet answered with the video: an empty chunk asks for the answer.
    const std::string range = length == 0 ? base::Sprintf("bytes */%d", size)
                                          : base::Sprintf("bytes %d-%d/%d", offset, offset + length - 1, size);
    web::HttpRequest put;
    put.method = "PUT";
    put.url = sessionURL;
    put.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Range", range}};
    put.body = chunk;
    put.timeout = requestTimeout;
    auto sent = authorised->client->Do(std::move(put));
    if (!sent) return fail(sent.error());
    if (sent->status == 200 || sent->status == 201) {
      offset = size;
      done = std::move(*sent);
    } else if (sent->status == 308) {
      auto held = uploadHeldBytes(*sent);
      if (!held) return fail(held.error());
      if (*held > offset + length)
        return fail(base::Error(base::Sprintf("youtube: the service holds more than was sent (%d bytes)", *held)));
      stalled = *held > offset ? 0 : stalled + 1;
      if (stalled >= 3) return fail(base::Error("youtube: the service takes no more of the upload"));
      offset = *held;
    } else {
      return serviceFailure(*sent);
    }
    report(uploadStep::uploading, offset * 100 / size);
  }

  std::string id;
  auto answer = base::JsonParse(done->body);
  if (answer && answer->is_object() && answer->contains("id") && (*answer)["id"].is_string())
    id = (*answer)["id"].get<std::string>();
  if (id.empty()) return fail(base::Error("youtube: the service's answer names no video"));

  uploadResult result;
  result.url = settings_.watchURL + "/watch?v=" + id;
  result.statusCode = 200;
  report(uploadStep::success, 100);

  auto token = authorised->source->Token();
  if (!token) {
    if (options_.logger) options_.logger->Error("Error refreshing token: %v", token.error());
    return result;
  }
  auto serialized = oauth2SerializeToken(*token);
  if (!serialized) {
    if (options_.logger) options_.logger->Error("Error serializing refreshed token: %v", serialized.error());
    return result;
  }
  result.renewedToken = std::move(*serialized);
  return result;
}

}  // namespace tova::user::userservice
