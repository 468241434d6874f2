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
  // The line goes in as an argument and not as the format, so a percent sign in it, for example
  // from an address, is printed as it stands.
  void LogError(const std::string& line) override { base::LogError("%s", line); }
};

bool IsWebAddress(const std::string& url) {
  std::string lower = base::strings::ToLower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

std::shared_ptr<Logger> DefaultLogger() { return std::make_shared<ProcessLogger>(); }

// Returns null when the client cannot be built; downloadFile then reports "no HTTP client" on each
// call.
std::shared_ptr<web::HttpClient> NewDownloadClient() {
  web::HttpClientOptions opts;
  opts.timeout = kDownloadTimeout;
  opts.followRedirects = true;
  opts.protocols = "http,https";
  opts.redirectProtocols = "http,https";
  auto client = web::HttpClient::New(std::move(opts));
  return client ? *client : nullptr;
}

service::service(std::shared_ptr<Logger> logger, std::string staticFilesPath, std::shared_ptr<web::HttpClient> client,
                 size_t maxBytes)
    : logger_(std::move(logger)), staticFilesPath_(std::move(staticFilesPath)), client_(std::move(client)),
      maxBytes_(maxBytes) {
  if (!client_) client_ = NewDownloadClient();
}

// The file is created only when the first piece of a 200 answer arrives, so a refused address,
// another status or a failed connection creates none. The callbacks keep their own failure in
// writeStatus, because returning false only tells the client to stop.
base::Status service::downloadFile(const std::string& url, const std::string& path) {
  if (!IsWebAddress(url)) return base::Fail(base::Sprintf("unsupported address %q: only http and https are fetched", url));
  if (!client_) return base::Fail("no HTTP client");
  int fd = -1;
  size_t written = 0;
  base::Status writeStatus;
  auto open = [&]() -> bool {
    std::error_code ec;
    std::filesystem::create_directories(staticFilesPath_, ec);
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a link, so a
    // file opened here is always new and may be removed on failure.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) writeStatus = base::Fail(base::PathError("open", path, errno));
    return fd >= 0;
  };
  web::HttpRequest req;
  req.url = url;
  bool refused = false;  // an answer other than 200: its body is not read
  req.acceptStatus = [&refused](long status) {
    refused = status != 200;
    return !refused;
  };
  req.bodySink = [&](std::string_view piece) {
    if (fd < 0 && !open()) return false;
    // Comparing with the room left cannot wrap, since written never exceeds maxBytes_. With a
    // bound of 65536 and 65000 written, a piece of 536 bytes fits and one of 537 is refused before
    // any of it is stored.
    if (piece.size() > maxBytes_ - written) {
      writeStatus = base::Fail(base::Sprintf("the effect is larger than %d bytes", maxBytes_));
      return false;
    }
    written += piece.size();
    if (!base::WriteAll(fd, piece)) {
      writeStatus = base::Fail(base::PathError("write", path, errno));
      return false;
    }
    return true;
  };
  auto resp = client_->Do(req);
  base::Status result;
  // The order matters: stopping the transfer from a callback can also make the request fail, so
  // the more exact cause, disk or size and then status, is taken before the client's own error.
  if (!writeStatus) {
    result = writeStatus;
  } else if (refused || (resp && resp->status != 200)) {
    result = base::Fail("received non 200 response code");
  } else if (!resp) {
    result = base::Fail(resp.error());
  } else if (fd < 0) {
    // A 200 answer with an empty body: the file still exists, empty.
    (void)open();
    result = writeStatus;
  }
  // Closing leaves the number in fd, and the next step uses it to tell whether this call created
  // the file. If the open failed, whatever stands at the path is left alone.
  if (fd >= 0) ::close(fd);
  // What a failed download wrote is not an effect.
  if (!result && fd >= 0) ::unlink(path.c_str());
  return result;
}

// A new random name per call keeps overlapping downloads apart. A download failure is both logged
// and returned; a failure to make the id is only returned.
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
