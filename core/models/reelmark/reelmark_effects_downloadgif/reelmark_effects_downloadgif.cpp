// The GIF effect downloader.
#include "core/models/reelmark/reelmark_effects_downloadgif/reelmark_effects_downloadgif.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"

namespace core::models::reelmark::reelmark_effects_downloadgif {

namespace {

class ProcessLogger final : public Logger {
 public:
  void LogError(const std::string& line) override { base::LogError("%s", line); }
};

bool IsWebAddress(const std::string& url) {
  std::string lower = base::strings::ToLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

std::shared_ptr<Logger> DefaultLogger() { return std::make_shared<ProcessLogger>(); }

std::shared_ptr<web::HttpClient> NewDownloadClient() {
  web::HttpClientOptions opts;
  opts.timeout = kDownloadTimeout;
  opts.followRedirects = true;
  opts.protocols = "http,https";
  opts.redirectProtocols = "http,https";
  auto client = web::HttpClient::New(std::move(opts));
  return client ? *client : nullptr;
}

service::service(std::shared_ptr<Logger> logger, std::string staticFilesPath, std::shared_ptr<web::HttpClient> client)
    : logger_(std::move(logger)), staticFilesPath_(std::move(staticFilesPath)), client_(std::move(client)) {
  if (!client_) client_ = NewDownloadClient();
}

base::Status service::downloadFile(const std::string& url, const std::string& path) {
  if (!IsWebAddress(url)) return base::Fail(base::Sprintf("unsupported address %q: only http and https are fetched", url));
  if (!client_) return base::Fail("no HTTP client");
  int fd = -1;
  base::Status writeStatus;
  web::HttpRequest req;
  req.url = url;
  bool refused = false;  // an answer other than 200: its body is not read
  req.acceptStatus = [&refused](long status) {
    refused = status != 200;
    return !refused;
  };
  req.bodySink = [&](std::string_view piece) {
    if (fd < 0) {
      std::error_code ec;
      std::filesystem::create_directories(staticFilesPath_, ec);
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (fd < 0) {
        writeStatus = base::Fail(base::PathError("open", path, errno));
        return false;
      }
    }
    if (!base::WriteAll(fd, piece)) {
      writeStatus = base::Fail(base::PathError("write", path, errno));
      return false;
    }
    return true;
  };
  auto resp = client_->Do(req);
  if (fd >= 0) close(fd);
  if (!writeStatus) return writeStatus;
  if (refused || (resp && resp->status != 200)) return base::Fail("received non 200 response code");
  if (!resp) return base::Fail(resp.error());
  if (fd < 0) {
    // A 200 answer with an empty body: the file still exists, empty.
    std::error_code ec;
    std::filesystem::create_directories(staticFilesPath_, ec);
    int empty = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (empty < 0) return base::Fail(base::PathError("open", path, errno));
    close(empty);
  }
  return {};
}

base::Result<std::string> service::Download(const std::string& url) {
  auto id = base::UUID::NewRandom();
  if (!id) return base::Fail(id.error());
  std::string path = base::path::Join(staticFilesPath_, id->String() + ".mp4");
  if (auto st = downloadFile(url, path); !st) {
    logger_->LogError(base::Sprintf("Error downloading gif for clip effect: %v", st.error()));
    return base::Fail(st.error());
  }
  return path;
}

}  // namespace core::models::reelmark::reelmark_effects_downloadgif
